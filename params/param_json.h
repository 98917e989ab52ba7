// JSON binding of the parameter tree, its blocks and the preset.
//
// Every operation returns a CJsonResult and takes the flag word BindFlags;
// the rules are those of params/json_record.h, with the tables of
// params/param_fields.h. Storage members are bound only with
// BindStorageMembers (also named ExtendedMembers).
#pragma once

#include "core/json.h"
#include "core/json_result.h"
#include "params/bind.h"
#include "params/param_tree.h"
#include "params/preset_data.h"

namespace brelvox {

// --- the tree -----------------------------------------------------------------------------

// The nineteen blocks as the members of target (null becomes an object), in
// tree order. Stops at the first failed block.
CJsonResult WriteJsonParamTree(JsonValue& target, const ParamTree& tree, BindFlags flags);
// The member key of object into the preset (see the value form).
CJsonResult ReadJsonParamTree(const JsonValue& object, BindFlags flags, const char* key, PresetData& preset);
// Value form: the blocks from value into preset.tree, then, only when they
// all succeeded and flags hold BindFileForm, the member plugins into
// preset.plugins (replaced, or merged into an object with BindMergeRaw).
// With BindContinueOnError every block is read and failures become details.
CJsonResult ReadJsonParamTree(const JsonValue& value, PresetData& preset, BindFlags flags);
inline CJsonResult ReadJsonParamTreeStored(const JsonValue& value, PresetData& preset, BindFlags flags) {
  return ReadJsonParamTree(value, preset, flags);
}
// Writes the members of current that differ from previous and brings
// previous up to date in every field it reports; no change gives null.
CJsonResult DiffJsonParamTree(JsonValue& target, const ParamTree& current, ParamTree& previous, BindFlags flags);
// A destination that differs from source in every field: bools negated,
// numbers + 1 (integers wrapping), enumerations the last value for the first
// and the first for any other.
void MakeAllDifferentParamTree(const ParamTree& source, ParamTree& destination);

// --- the preset and free-form members ----------------------------------------------------------

// The preset as the member key: its tree and, with BindFileForm, a last
// member plugins.
CJsonResult WriteJsonPreset(JsonValue& object, BindFlags flags, const char* key, const PresetData& preset);
// The same, but the tree alone whatever the flags (the preset member of the
// stored state; a preset file gets its plugins from WriteJsonPlugins).
CJsonResult WriteJsonPresetStored(JsonValue& object, BindFlags flags, const char* key, const PresetData& preset);
CJsonResult DiffJsonPreset(JsonValue& object, BindFlags flags, const char* key, const PresetData& current,
                           PresetData& previous);
// A copy of value as the member key.
CJsonResult WriteJsonPlugins(JsonValue& object, BindFlags flags, const char* key, const JsonValue& value);
// What changed from previous to current, objects member by member; previous
// then equals current.
CJsonResult DiffJsonPlugins(JsonValue& object, BindFlags flags, const char* key, const JsonValue& current,
                            JsonValue& previous);

// --- the front blocks: the value of the block's member -------------------------------------------
// Writer and change report: a null target becomes an object; readers take
// the member's value (null: nothing read). The tree adds the block's key.

CJsonResult WriteJsonSetupParams(JsonValue& target, const SetupParams& params, BindFlags flags);
CJsonResult ReadJsonSetupParams(const JsonValue& source, SetupParams& params, BindFlags flags);
CJsonResult DiffJsonSetupParams(JsonValue& target, const SetupParams& current, SetupParams& previous, BindFlags flags);

CJsonResult WriteJsonAgcParams(JsonValue& target, const AgcParams& params, BindFlags flags);
CJsonResult ReadJsonAgcParams(const JsonValue& source, AgcParams& params, BindFlags flags);
CJsonResult DiffJsonAgcParams(JsonValue& target, const AgcParams& current, AgcParams& previous, BindFlags flags);

CJsonResult WriteJsonAgcwideParams(JsonValue& target, const AgcwideParams& params, BindFlags flags);
CJsonResult ReadJsonAgcwideParams(const JsonValue& source, AgcwideParams& params, BindFlags flags);
CJsonResult DiffJsonAgcwideParams(JsonValue& target, const AgcwideParams& current, AgcwideParams& previous,
                                  BindFlags flags);

CJsonResult WriteJsonTonefxParams(JsonValue& target, const TonefxParams& params, BindFlags flags);
CJsonResult ReadJsonTonefxParams(const JsonValue& source, TonefxParams& params, BindFlags flags);
CJsonResult DiffJsonTonefxParams(JsonValue& target, const TonefxParams& current, TonefxParams& previous,
                                 BindFlags flags);

CJsonResult WriteJsonStereofxParams(JsonValue& target, const StereofxParams& params, BindFlags flags);
CJsonResult ReadJsonStereofxParams(const JsonValue& source, StereofxParams& params, BindFlags flags);
CJsonResult DiffJsonStereofxParams(JsonValue& target, const StereofxParams& current, StereofxParams& previous,
                                   BindFlags flags);

CJsonResult WriteJsonBandexpParams(JsonValue& target, const BandexpParams& params, BindFlags flags);
CJsonResult ReadJsonBandexpParams(const JsonValue& source, BandexpParams& params, BindFlags flags);
CJsonResult DiffJsonBandexpParams(JsonValue& target, const BandexpParams& current, BandexpParams& previous,
                                  BindFlags flags);

CJsonResult WriteJsonBandprocessParams(JsonValue& target, const BandprocessParams& params, BindFlags flags);
CJsonResult ReadJsonBandprocessParams(const JsonValue& source, BandprocessParams& params, BindFlags flags);
CJsonResult DiffJsonBandprocessParams(JsonValue& target, const BandprocessParams& current, BandprocessParams& previous,
                                      BindFlags flags);

CJsonResult WriteJsonBandlookParams(JsonValue& target, const BandlookParams& params, BindFlags flags);
CJsonResult ReadJsonBandlookParams(const JsonValue& source, BandlookParams& params, BindFlags flags);
CJsonResult DiffJsonBandlookParams(JsonValue& target, const BandlookParams& current, BandlookParams& previous,
                                   BindFlags flags);

// The enumeration autoatt_mode of agc and agcwide as the member key.
CJsonResult WriteJsonAutoattMode(JsonValue& object, BindFlags flags, const char* key, int32_t value);
CJsonResult ReadJsonAutoattMode(const JsonValue& object, BindFlags flags, const char* key, int32_t& field);
CJsonResult DiffJsonAutoattMode(JsonValue& object, BindFlags flags, const char* key, int32_t current,
                                int32_t& previous);

// --- the back blocks: the member key of the tree's object ---------------------------------------
// Each operation finds, adds, replaces or removes the member key itself and
// adds the key to the path of a failure.

CJsonResult WriteJsonBandlimParams(JsonValue& target, BindFlags flags, const char* key, const BandlimParams& block);
// The value of the member: the tree has looked it up and adds the key.
CJsonResult ReadJsonBandlimParams(const JsonValue& value, BandlimParams& block, BindFlags flags);
CJsonResult DiffJsonBandlimParams(JsonValue& target, BindFlags flags, const char* key, const BandlimParams& current,
                                  BandlimParams& previous);

CJsonResult WriteJsonOptidriveParams(JsonValue& target, BindFlags flags, const char* key, const OptidriveParams& block);
// The value of the member: the tree has looked it up and adds the key.
CJsonResult ReadJsonOptidriveParams(const JsonValue& value, OptidriveParams& block, BindFlags flags);
CJsonResult DiffJsonOptidriveParams(JsonValue& target, BindFlags flags, const char* key, const OptidriveParams& current,
                                    OptidriveParams& previous);

CJsonResult WriteJsonParameqParams(JsonValue& target, BindFlags flags, const char* key, const ParameqParams& block);
CJsonResult ReadJsonParameqParams(const JsonValue& object, BindFlags flags, const char* key, ParameqParams& block);
CJsonResult DiffJsonParameqParams(JsonValue& target, BindFlags flags, const char* key, const ParameqParams& current,
                                  ParameqParams& previous);

CJsonResult WriteJsonBassclipParams(JsonValue& target, BindFlags flags, const char* key, const BassclipParams& block);
CJsonResult ReadJsonBassclipParams(const JsonValue& object, BindFlags flags, const char* key, BassclipParams& block);
CJsonResult DiffJsonBassclipParams(JsonValue& target, BindFlags flags, const char* key, const BassclipParams& current,
                                   BassclipParams& previous);

CJsonResult WriteJsonHflimiterParams(JsonValue& target, BindFlags flags, const char* key, const HflimiterParams& block);
CJsonResult ReadJsonHflimiterParams(const JsonValue& object, BindFlags flags, const char* key, HflimiterParams& block);
CJsonResult DiffJsonHflimiterParams(JsonValue& target, BindFlags flags, const char* key, const HflimiterParams& current,
                                    HflimiterParams& previous);

CJsonResult WriteJsonClipperHpParams(JsonValue& target, BindFlags flags, const char* key, const ClipperHpParams& block);
CJsonResult ReadJsonClipperHpParams(const JsonValue& object, BindFlags flags, const char* key, ClipperHpParams& block);
CJsonResult DiffJsonClipperHpParams(JsonValue& target, BindFlags flags, const char* key, const ClipperHpParams& current,
                                    ClipperHpParams& previous);

CJsonResult WriteJsonClipperParams(JsonValue& target, BindFlags flags, const char* key, const ClipperParams& block);
// The value of the member: the tree has looked it up and adds the key.
CJsonResult ReadJsonClipperParams(const JsonValue& value, ClipperParams& block, BindFlags flags);
CJsonResult DiffJsonClipperParams(JsonValue& target, BindFlags flags, const char* key, const ClipperParams& current,
                                  ClipperParams& previous);

CJsonResult WriteJsonLimiterParams(JsonValue& target, BindFlags flags, const char* key, const LimiterParams& block);
CJsonResult ReadJsonLimiterParams(const JsonValue& object, BindFlags flags, const char* key, LimiterParams& block);
CJsonResult DiffJsonLimiterParams(JsonValue& target, BindFlags flags, const char* key, const LimiterParams& current,
                                  LimiterParams& previous);

CJsonResult WriteJsonMpxParams(JsonValue& target, BindFlags flags, const char* key, const MpxParams& block);
CJsonResult ReadJsonMpxParams(const JsonValue& object, BindFlags flags, const char* key, MpxParams& block);
CJsonResult DiffJsonMpxParams(JsonValue& target, BindFlags flags, const char* key, const MpxParams& current,
                              MpxParams& previous);

CJsonResult WriteJsonMpxpwrParams(JsonValue& target, BindFlags flags, const char* key, const MpxpwrParams& block);
CJsonResult ReadJsonMpxpwrParams(const JsonValue& object, BindFlags flags, const char* key, MpxpwrParams& block);
CJsonResult DiffJsonMpxpwrParams(JsonValue& target, BindFlags flags, const char* key, const MpxpwrParams& current,
                                 MpxpwrParams& previous);

CJsonResult WriteJsonR128Params(JsonValue& target, BindFlags flags, const char* key, const R128Params& block);
CJsonResult ReadJsonR128Params(const JsonValue& object, BindFlags flags, const char* key, R128Params& block);
CJsonResult DiffJsonR128Params(JsonValue& target, BindFlags flags, const char* key, const R128Params& current,
                               R128Params& previous);

}  // namespace brelvox
