// The named operations of the blocks: each is its field table bound by the
// record operations.
#include "params/param_fields.h"
#include "params/param_json.h"

namespace brelvox {

// Blocks bound through the value of their member.
#define BRELVOX_VALUE_BLOCK(Name, Type)                                                                   \
  CJsonResult WriteJson##Name##Params(JsonValue& target, const Type& params, BindFlags flags) {          \
    return WriteJsonRecord(target, params, flags);                                                        \
  }                                                                                                       \
  CJsonResult ReadJson##Name##Params(const JsonValue& source, Type& params, BindFlags flags) {            \
    return ReadJsonRecord(source, params, flags);                                                         \
  }                                                                                                       \
  CJsonResult DiffJson##Name##Params(JsonValue& target, const Type& current, Type& previous, BindFlags flags) { \
    return DiffJsonRecord(target, current, previous, flags);                                              \
  }

// Blocks bound as the member key of the tree's object; the readers of
// bandlim, optidrive and clipper take the member's value.
#define BRELVOX_MEMBER_BLOCK_WRITERS(Name, Type)                                                            \
  CJsonResult WriteJson##Name##Params(JsonValue& target, BindFlags flags, const char* key, const Type& block) { \
    return WriteJsonRecordMember(target, flags, key, block);                                                \
  }                                                                                                         \
  CJsonResult DiffJson##Name##Params(JsonValue& target, BindFlags flags, const char* key, const Type& current, \
                                     Type& previous) {                                                      \
    return DiffJsonRecordMember(target, flags, key, current, previous);                                     \
  }
// Adds a reader that takes the surrounding object and the key, so all three operations address the
// block in the same way. For Mpx the names become WriteJsonMpxParams, DiffJsonMpxParams and
// ReadJsonMpxParams.
#define BRELVOX_MEMBER_BLOCK(Name, Type)                                                                    \
  BRELVOX_MEMBER_BLOCK_WRITERS(Name, Type)                                                                  \
  CJsonResult ReadJson##Name##Params(const JsonValue& object, BindFlags flags, const char* key, Type& block) { \
    return ReadJsonRecordMember(object, flags, key, block);                                                 \
  }
// Here the directions differ: the writers take the object and a key, but the reader takes the
// member's value, with the flags last. A caller of ReadJsonBandlimParams therefore has to look the
// member up first, while WriteJsonBandlimParams gets the key.
#define BRELVOX_VALUE_READ_BLOCK(Name, Type)                                                  \
  BRELVOX_MEMBER_BLOCK_WRITERS(Name, Type)                                                    \
  CJsonResult ReadJson##Name##Params(const JsonValue& value, Type& block, BindFlags flags) { \
    return ReadJsonRecord(value, block, flags);                                               \
  }

// Each line defines a write, a read and a diff function, and the macro chosen fixes their
// parameter lists. Moving a block to another macro changes signatures and breaks its callers. The
// type named second needs a JsonFields table, as the record operations take the members from
// there. The expansions are complete function definitions, so no semicolon follows.
BRELVOX_VALUE_BLOCK(Setup, SetupParams)
BRELVOX_VALUE_BLOCK(Agc, AgcParams)
BRELVOX_VALUE_BLOCK(Agcwide, AgcwideParams)
BRELVOX_VALUE_BLOCK(Tonefx, TonefxParams)
BRELVOX_VALUE_BLOCK(Stereofx, StereofxParams)
BRELVOX_VALUE_BLOCK(Bandexp, BandexpParams)
BRELVOX_VALUE_BLOCK(Bandprocess, BandprocessParams)
BRELVOX_VALUE_BLOCK(Bandlook, BandlookParams)
BRELVOX_VALUE_READ_BLOCK(Bandlim, BandlimParams)
BRELVOX_VALUE_READ_BLOCK(Optidrive, OptidriveParams)
BRELVOX_MEMBER_BLOCK(Parameq, ParameqParams)
BRELVOX_MEMBER_BLOCK(Bassclip, BassclipParams)
BRELVOX_MEMBER_BLOCK(Hflimiter, HflimiterParams)
BRELVOX_MEMBER_BLOCK(ClipperHp, ClipperHpParams)
BRELVOX_VALUE_READ_BLOCK(Clipper, ClipperParams)
BRELVOX_MEMBER_BLOCK(Limiter, LimiterParams)
BRELVOX_MEMBER_BLOCK(Mpx, MpxParams)
BRELVOX_MEMBER_BLOCK(Mpxpwr, MpxpwrParams)
BRELVOX_MEMBER_BLOCK(R128, R128Params)

#undef BRELVOX_VALUE_READ_BLOCK
#undef BRELVOX_MEMBER_BLOCK
#undef BRELVOX_MEMBER_BLOCK_WRITERS
#undef BRELVOX_VALUE_BLOCK

CJsonResult WriteJsonAutoattMode(JsonValue& object, BindFlags flags, const char* key, int32_t value) {
  // The mode is kept as a number but goes out as a text. The table is the one used by the
  // autoatt_mode fields of AgcParams and AgcwideParams, so a mode added there appears here as
  // well.
  return WriteJsonEnum(object, flags, key, value, kAutoattModeEnum);
}

CJsonResult ReadJsonAutoattMode(const JsonValue& object, BindFlags flags, const char* key, int32_t& field) {
  // Reads with the table that the writer uses, so a text written above maps back to the same
  // number.
  return ReadJsonEnum(object, flags, key, field, kAutoattModeEnum);
}

CJsonResult DiffJsonAutoattMode(JsonValue& object, BindFlags flags, const char* key, int32_t current,
                                int32_t& previous) {
  // The current mode comes by value, the previous one by reference, so that the comparison can
  // bring it up to date for the next report.
  return DiffJsonEnum(object, flags, key, current, previous, kAutoattModeEnum);
}

}  // namespace brelvox
