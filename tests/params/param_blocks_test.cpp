/*
 * Checks the reading, writing and change reports of the parameter blocks field by field. Most
 * tests run tables of small JSON documents through the whole-tree functions and compare the
 * outcome with an exact failure text, the resulting tree or the written JSON. Flags decide which
 * members take part: without the storage flag, storage members are passed over even when their
 * values are bad. A failure text ends with the path to the field, which grows with the document
 * around the block. The last test calls the functions of single blocks directly, in their value
 * form and their member form.
 */
#include <gtest/gtest.h>

#include <string>

#include "params/param_json.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::Json;
using test::Text;

// Adds the storage members to a call. Tests that pass BindNone instead see what a client sees.
constexpr BindFlags kStorage = BindStorageMembers;

// The tree written with the storage members, for looking at single fields.
JsonValue Written(const ParamTree& tree) {
  JsonValue json;
  WriteJsonParamTree(json, tree, kStorage);
  return json;
}

// A text is matched without regard to case, and may run on after a known key: "vd12" is read as VD
// and "clippers" as Clipper. A text shorter than a key is refused, as "clip" is, and so is one
// that begins with two keys. Since several texts can lead to one value, the result is checked by
// writing the tree again and looking at the text that comes out, so "Vd5" must come back as "VD
// V".
TEST(ParamBlocks, EnumerationTexts) {
  const struct {
    const char* block;
    const char* key;
    const char* text;
    const char* reads;  // the text the value read is written as; nullptr: refused
    // This can differ from the key: optidrive.release reports its failures under lim_release_3.
    const char* name;   // the enumeration's name
  } cases[] = {
      {"setup", "preset_mode", "vd iii", "VD III", "preset_mode"},
      {"setup", "preset_mode", "VD II/IV", "VD II", "preset_mode"},
      {"setup", "preset_mode", "KALM", "Kalmeric", "preset_mode"},
      {"setup", "preset_mode", "Vd5", "VD V", "preset_mode"},
      {"setup", "preset_mode", "vd", "VD", "preset_mode"},
      {"setup", "preset_mode", "vd12", "VD", "preset_mode"},
      {"setup", "preset_mode", "VD IV", nullptr, "preset_mode"},
      {"agc", "autoatt_mode", "GAIN", "Gain", "autoatt_mode"},
      {"agc", "autoatt_mode", "Inputs", "Input", "autoatt_mode"},
      {"agc", "autoatt_mode", "OFFSET", "Off", "autoatt_mode"},
      {"agc", "autoatt_mode", "inp", nullptr, "autoatt_mode"},
      {"agc", "autoatt_mode", "Auto", nullptr, "autoatt_mode"},
      {"agcwide", "autoatt_mode", "INPUT", "Input", "autoatt_mode"},
      {"agcwide", "autoatt_mode", "Dizoror", nullptr, "autoatt_mode"},
      {"optidrive", "release", "FAST", "Fast", "lim_release_3"},
      {"optidrive", "release", "fast mode", "Fast", "lim_release_3"},
      {"optidrive", "release", "Mediumish", "Medium", "lim_release_3"},
      {"optidrive", "release", "Med", nullptr, "lim_release_3"},
      {"optidrive", "release", " Slow", nullptr, "lim_release_3"},
      {"hflimiter", "kind", "LOOKAHEAD", "Lookahead", "hflim_kind"},
      {"hflimiter", "kind", "clippers", "Clipper", "hflim_kind"},
      {"hflimiter", "kind", "clip", nullptr, "hflim_kind"},
      {"hflimiter", "hfsect", "IN O2 OUT O2", "mode2", "hfsect"},
      {"hflimiter", "hfsect", "Mode4", "mode2", "hfsect"},
      {"hflimiter", "hfsect", "in o4", "mode1", "hfsect"},
      {"hflimiter", "hfsect", "mode1 low", "mode1", "hfsect"},
      {"hflimiter", "hfsect", "mode3 low", nullptr, "hfsect"},
      {"hflimiter", "lk_release", "FastLow", "Medium Fast+", "lim_release"},
      {"hflimiter", "lk_release", "medium fast+", "Medium Fast+", "lim_release"},
      {"hflimiter", "lk_release", "fast", "Super Fast", "lim_release"},
      {"hflimiter", "lk_release", "Fastest", "Super Fast", "lim_release"},
      {"hflimiter", "lk_release", "FastLower", nullptr, "lim_release"},  // begins with two keys
      {"hflimiter", "lk_release", "Medium", nullptr, "lim_release"},
      {"clipper_hp", "mode", "VANDRELLE II", "Vandrelle II", "highpowermode"},
      {"clipper_hp", "mode", "vd2 x", "Vandrelle II", "highpowermode"},
      {"clipper_hp", "mode", "Vandrelle II ", nullptr, "highpowermode"},
      {"clipper_hp", "filt", "1K1 KAYSER 6.0", "FIR4", "highpowerfilt"},
      {"clipper_hp", "filt", "FIR4b", "FIR4", "highpowerfilt"},
      {"clipper_hp", "filt", "FIR2", nullptr, "highpowerfilt"},
      {"limiter", "clippermode", "low power", "Low Power", "clippermode"},
      {"limiter", "clippermode", "HighPowerMode", "High Power", "clippermode"},
      {"limiter", "clippermode", "high", nullptr, "clippermode"},
      {"limiter", "bandwidth", "16 KHZ", "16 kHz", "bandwidth"},
      {"limiter", "bandwidth", "15khz", "15 kHz", "bandwidth"},
      {"limiter", "bandwidth", "16kHz wide", "16 kHz", "bandwidth"},
      {"limiter", "bandwidth", "1 5k", nullptr, "bandwidth"},
      {"limiter", "bandwidth", "", nullptr, "bandwidth"},
  };
  // Refused texts must leave the field at its default, which is looked up here by block and key.
  const JsonValue defaults = Written(ParamTree());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.block) + "." + c.key + " '" + c.text + "'");
    JsonValue tree(rapidjson::kObjectType);
    JsonValue block(rapidjson::kObjectType);
    // StringRef stores pointers without copying. That is enough here because the table's literals
    // outlive the document.
    block.AddMember(rapidjson::StringRef(c.key), rapidjson::StringRef(c.text), JsonAlloc());
    // AddMember moves the block into the tree and leaves the local value null, so the field has to
    // be added first.
    tree.AddMember(rapidjson::StringRef(c.block), block, JsonAlloc());
    // The capture has to exist before the read, since the warning is logged during it.
    test::LogCapture capture;
    PresetData preset;
    CJsonResult result = ReadJsonParamTree(tree, preset, kStorage);
    const std::string warning = std::string("Failed to convert '") + c.text + "' to enum " + c.name;
    // Written even after a refusal, because the check below needs the value the field was left
    // with.
    const JsonValue written = Written(preset.tree);
    const JsonValue& field = written[c.block][c.key];
    if (c.reads) {
      EXPECT_TRUE(result.ok) << result.ToString();
      EXPECT_STREQ(field.GetString(), c.reads);
      EXPECT_EQ(capture.Count(kWarn, "Failed to convert"), 0);
    } else {
      // The result carries just the path, with an empty message before " in "; the refused text
      // itself is found in the log warning.
      EXPECT_EQ(result.ToString(), std::string(" in ") + c.block + "." + c.key);
      EXPECT_EQ(Text(field), Text(defaults[c.block][c.key]));
      EXPECT_EQ(capture.Count(kWarn, warning), 1);
    }
  }

  // Codes outside an enumeration are written as the empty text; a client's
  // request does not see or change the storage enumerations.
  ParamTree tree;
  tree.setup.preset_mode = 7;
  tree.limiter.bandwidth = -1;
  const JsonValue written = Written(tree);
  EXPECT_EQ(Text(written["setup"]["preset_mode"]), R"("")");
  EXPECT_EQ(Text(written["limiter"]["bandwidth"]), R"("")");
  PresetData preset;
  // Both values are bad, a number and an unknown text, yet the read succeeds because these members
  // are passed over without the storage flag.
  EXPECT_TRUE(ReadJsonParamTree(Json(R"({"setup":{"preset_mode":3},"hflimiter":{"kind":"x"}})"), preset, BindNone).ok);
  // With the flag the same number is refused by its JSON type, before any text could be matched.
  EXPECT_EQ(ReadJsonParamTree(Json(R"({"setup":{"preset_mode":3}})"), preset, kStorage).ToString(),
            " JSON is not a String but Number (3) in setup.preset_mode");
}

// A number is first rounded to the decimals of its field, and the rounded number is what gets
// checked, stored and shown in the message. With one decimal, -100.06 becomes -100.1 and is
// refused by [-100,0], while -100.04 becomes -100 and passes. A field without rounding keeps its
// value, as hp_freq keeps 120.7, so 200.4 is refused as it stands. The refused field keeps its
// earlier value, and reading stops there unless the flags say otherwise.
TEST(ParamBlocks, ValuesAreRoundedAndCheckedAgainstTheirRanges) {
  const struct {
    BindFlags flags;
    const char* json;
    const char* failure;  // "" for success
    // Run after failures too, to see which fields changed before the read stopped. A lambda
    // without captures converts to this pointer; nullptr skips the check.
    bool (*holds)(const ParamTree&);
  } cases[] = {
      {BindNone, R"({"setup":{"gate":-100.06}})", "JSON value -100.1: out of range [-100,0] in setup.gate",
       [](const ParamTree& t) { return t.setup.gate == -80; }},
      {BindNone, R"({"setup":{"gate":-100.04}})", "", [](const ParamTree& t) { return t.setup.gate == -100; }},
      {BindNone, R"({"setup":{"gate":-20.04,"changespeed":0.04,"smoothagc_on":true}})",
       "JSON value 0: out of range [0.1,4] in setup.changespeed",
       [](const ParamTree& t) { return t.setup.gate == -20 && t.setup.changespeed == 1 && !t.setup.smoothagc_on; }},
      {BindNone, R"({"setup":{"hp_freq":200.4}})", "JSON value 200.4: out of range [10,200] in setup.hp_freq",
       [](const ParamTree& t) { return t.setup.hp_freq == 30; }},
      {BindNone, R"({"setup":{"hp_freq":120.7}})", "", [](const ParamTree& t) { return t.setup.hp_freq == 120.7; }},
      {kStorage, R"({"agc":{"fidelity_speed":0.0004}})", "JSON value 0: out of range [0.001,60] in agc.fidelity_speed",
       nullptr},
      {kStorage, R"({"bandprocess":{"fidelity_speed":0.0006,"releasesustain":[1.234,0,0,0,0,0]}})", "",
       [](const ParamTree& t) {
         // At three decimals 0.0006 rounds up to 0.001, the lowest value allowed, whereas the
         // 0.0004 of the row before rounds to 0 and is refused. The array rounds to two decimals,
         // so 1.234 becomes 1.23.
         return t.bandprocess.fidelity_speed == 0.001 && t.bandprocess.releasesustain[0] == 1.23;
       }},
      {kStorage, R"({"agc":{"nbperiod":11}})", "JSON value 11: out of range[1,10] in agc.nbperiod", nullptr},
      {kStorage, R"({"bandlim":{"listen":2.0}})", " JSON is not a Int but Number (2.0) in bandlim.listen", nullptr},
      {BindNone, R"({"agc":{"threshold":[1,1],"nbperiod":0},"bandlim":{"listen":9}})", "",
       [](const ParamTree& t) { return t == ParamTree(); }},  // storage members: not a client's
      {BindNone, R"({"agcwide":{"release":0.96}})", "", [](const ParamTree& t) { return t.agcwide.release == 1; }},
      {BindNone, R"({"agcwide":{"release":0.94}})", "JSON value 0.9: out of range [1,320] in agcwide.release",
       nullptr},
      {BindNone, R"({"agcwide":{"gate":[-40]}})", " JSON is not a Number but Array ([-40]) in agcwide.gate", nullptr},
      {BindNone, R"({"agc":{"gate":[-40.04,-39.96]}})", "",
       [](const ParamTree& t) { return t.agc.gate == Doubles<2>{-40, -40}; }},
      {BindNone, R"({"agc":{"gate":[-10,5]}})", "JSON value 5: out of range [-100,0] in agc.gate[1]",
       [](const ParamTree& t) { return t.agc.gate == Doubles<2>{-10, -70}; }},
      {BindNone, R"({"bandprocess":{"freq":[100,200,300,400,500,600]}})",
       "JSON array has 6 elements instead of 5 in bandprocess.freq", nullptr},
      {BindNone, R"({"tonefx":{"eq_Q":[0.006,1,1,59.996],"bass_gain":20.04}})", "",
       [](const ParamTree& t) { return t.tonefx.eq_Q == Doubles<4>{0.01, 1, 1, 60} && t.tonefx.bass_gain == 20; }},
      {BindNone, R"({"bandlook":{"attack":[1.5,1.5,1.5,1.5,1.5,0.9]}})",
       "JSON value 0.9: out of range [1,32000] in bandlook.attack[5]",
       [](const ParamTree& t) { return t.bandlook.attack[4] == 1.5 && t.bandlook.attack[5] == 50; }},
      {kStorage, R"({"bassclip":{"freq":19.99}})", "JSON value 19.99: out of range [20,22000] in bassclip.freq",
       nullptr},
      {BindNone, R"({"mpx":{"drive":2.04}})", "", [](const ParamTree& t) { return t.mpx.drive == 2; }},
      {BindNone, R"({"mpxpwr":{"target":12.006}})", "JSON value 12.01: out of range [-3,12] in mpxpwr.target",
       nullptr},
      {BindNone, R"({"mpxpwr":{"standby":-9.96}})", "", [](const ParamTree& t) { return t.mpxpwr.standby == -10; }},
      {BindNone, R"({"r128":{"target":-70.06}})", "JSON value -70.1: out of range [-70,0] in r128.target", nullptr},
      {kStorage, R"({"r128":{"attack":0.125}})", "", [](const ParamTree& t) { return t.r128.attack == 0.12; }},
      {kStorage, R"({"hflimiter":{"on":false,"freq":30,"threshold":2}})",
       "JSON value 30: out of range [0.1,22] in hflimiter.freq",
       [](const ParamTree& t) { return !t.hflimiter.on && t.hflimiter.threshold == 0; }},
      {kStorage, R"({"optidrive":{"eq_on":[true,1,false]}})",
       " JSON is not a Bool but Number (1) in optidrive.eq_on[1]",
       [](const ParamTree& t) { return t.optidrive.eq_on == Bools<3>{true, false, false}; }},
      {BindNone, R"({"limiter":{"bandwidth":16}})", " JSON is not a String but Number (16) in limiter.bandwidth",
       nullptr},
      {BindNone, R"({"clipper":{"on":"yes"}})", "", [](const ParamTree& t) { return t.clipper.on; }},
      {kStorage, R"({"clipper":{"on":false}})", "", [](const ParamTree& t) { return !t.clipper.on; }},
      {kStorage, R"({"clipper":{"on":1}})", " JSON is not a Bool but Number (1) in clipper.on", nullptr},
      {BindNone, R"({"clipper":[]})", " JSON is not an object but Array ([]) in clipper", nullptr},
      {BindNone, R"({"setup":5,"agc":{"on":false}})", " JSON is not an object but Number (5) in setup",
       [](const ParamTree& t) { return t.agc.on; }},
      {BindNone, R"({"agc":{"on":false}})", "", [](const ParamTree& t) { return !t.agc.on; }},
      {BindNone, "[]", " JSON is not an object but Array ([])", nullptr},
  };
  for (const auto& c : cases) {
    // A new preset for each row makes the defaults the starting point. Arrays are filled in place,
    // element by element: reading [-10,5] into agc.gate leaves {-10,-70}, the first element new
    // and the second still at its default. An array of the wrong length is refused with both sizes
    // in the message.
    PresetData preset;
    CJsonResult result = ReadJsonParamTree(Json(c.json), preset, c.flags);
    // An empty failure text starts with the terminator, so this expects success exactly for the
    // rows without a message.
    EXPECT_EQ(result.ok, *c.failure == 0) << c.json;
    EXPECT_EQ(result.ToString(), c.failure) << c.json;
    if (c.holds) {
      EXPECT_TRUE(c.holds(preset.tree)) << c.json;
    }
  }

  // The path grows with the document that holds the tree.
  PresetData preset;
  const JsonValue request = Json(R"({"preset":{"setup":{"gate":-100.06}}})");
  EXPECT_EQ(ReadJsonParamTree(request, BindNone, "preset", preset).ToString(),
            "JSON value -100.1: out of range [-100,0] in preset.setup.gate");
  // A required null document fails with an empty text, so the ok flag is the only sign of it and
  // is checked on its own below.
  EXPECT_EQ(ReadJsonParamTree(Json("null"), BindRequired, "preset", preset).ToString(), "");
  EXPECT_FALSE(ReadJsonParamTree(Json("null"), BindRequired, "preset", preset).ok);
  // BindRequired asks for a document that is not null; the "preset" member itself may be absent.
  EXPECT_TRUE(ReadJsonParamTree(Json("{}"), BindRequired, "preset", preset).ok);
  EXPECT_EQ(ReadJsonParamTree(Json(R"({"preset":4})"), BindNone, "preset", preset).ToString(),
            " JSON is not an object but Number (4) in preset");
}

// A member named like "gate[1]" addresses one element of an array field, counting from 0. The
// other elements stay as they are, and the range check is the same as for a whole array. An index
// equal to the size is already refused, with the path ending at the array. A field that is a
// single number has no such form, so "gate[0]" in agcwide is just an unknown member and is passed
// over.
TEST(ParamBlocks, OneElementAddressedByIndex) {
  // Reads.
  const struct {
    BindFlags flags;
    const char* json;
    const char* failure;
    bool (*holds)(const ParamTree&);
  } reads[] = {
      {BindNone, R"({"agc":{"gate[1]":-4}})", "",
       [](const ParamTree& t) {
         // Comparing with a complete default tree also shows that no other field was changed.
         ParamTree expected;
         expected.agc.gate[1] = -4;
         return t == expected;
       }},
      {BindNone, R"({"agc":{"gate[1]":4}})", "JSON value 4: out of range [-100,0] in agc.gate[1]",
       [](const ParamTree& t) { return t.agc.gate == Doubles<2>{-70, -70}; }},
      {BindNone, R"({"agc":{"gate[2]":-4}})", "JSON bad index 2 in a array of size 2 in agc.gate", nullptr},
      {BindNone, R"({"tonefx":{"eq_gain[2]":3,"eq_gain[0]":5}})", "",  // the first such member only
       [](const ParamTree& t) { return t.tonefx.eq_gain == Doubles<4>{0, 0, 3, 0}; }},
      {kStorage, R"({"optidrive":{"eq_on[2]":true}})", "",
       [](const ParamTree& t) { return t.optidrive.eq_on == Bools<3>{false, false, true}; }},
      {kStorage, R"({"optidrive":{"eq_on[3]":true}})", "JSON bad index 3 in a array of size 3 in optidrive.eq_on",
       nullptr},
      {BindNone, R"({"agcwide":{"gate[0]":-4}})", "",  // no element form: another member
       [](const ParamTree& t) { return t.agcwide.gate == -70; }},
  };
  for (const auto& c : reads) {
    PresetData preset;
    CJsonResult result = ReadJsonParamTree(Json(c.json), preset, c.flags);
    EXPECT_EQ(result.ToString(), c.failure) << c.json;
    if (c.holds) {
      EXPECT_TRUE(c.holds(preset.tree)) << c.json;
    }
  }

  // Writes of the elements a request names, and the change report's refusal.
  ParamTree tree;
  // These differ from the defaults, so a filled-in element can be told from one that was merely
  // left at its default.
  tree.agc.gate[1] = -4;
  tree.tonefx.eq_gain[3] = 2.5;
  const struct {
    // Selects the change report instead of the plain write; the two take their arguments
    // differently.
    bool diff;
    BindFlags flags;
    const char* request;
    const char* expected;  // the request filled in, or the failure
  } writes[] = {
      {false, BindExistingOnly, R"({"agc":{"gate[1]":null},"tonefx":{"eq_gain[3]":null}})",
       R"({"agc":{"gate[1]":-4.0},"tonefx":{"eq_gain[3]":2.5}})"},
      {false, BindExistingOnly | kStorage, R"({"hflimiter":{"kind":null,"lk_rel_tab[1]":null}})",
       R"({"hflimiter":{"kind":"Hilbert","lk_rel_tab[1]":50.0}})"},
      {false, BindExistingOnly, R"({"bandexp":{"drive[6]":null}})",
       "JSON bad index 6 in an array of size 6 in bandexp.drive"},
      {false, BindExistingOnly | kStorage, R"({"optidrive":{"eq_on[5]":null}})",
       "JSON bad index 5 in an array of size 3 in optidrive.eq_on"},
      {true, BindExistingOnly, R"({"parameq":{"eq_gain[1]":null}})",
       "Indexing is not possible for checking changes in parameq"},
  };
  for (const auto& c : writes) {
    JsonValue request = Json(c.request);
    // Used just by the change report. It differs from the tree in two fields, but the indexed
    // member in the request makes the call fail.
    ParamTree previous;
    CJsonResult result =
        c.diff ? DiffJsonParamTree(request, tree, previous, c.flags) : WriteJsonParamTree(request, tree, c.flags);
    // One column serves both outcomes: the filled request after success, the failure text
    // otherwise. An index into an array that is too short for it must fail rather than leave the
    // null in place.
    EXPECT_EQ(result.ok ? Text(request) : result.ToString(), c.expected) << c.request;
  }
}

TEST(ParamBlocks, NamedBlockOperations) {
  // The value form of the front blocks: null and empty objects change
  // nothing; other values are refused without a path.
  TonefxParams tonefx;
  // In this form null is accepted even with BindRequired, unlike the read of a whole tree, which
  // refuses a null document.
  EXPECT_TRUE(ReadJsonTonefxParams(Json("null"), tonefx, BindRequired).ok);
  EXPECT_TRUE(ReadJsonTonefxParams(Json("{}"), tonefx, BindNone).ok);
  EXPECT_EQ(ReadJsonTonefxParams(Json("[]"), tonefx, BindNone).ToString(), " JSON is not an object but Array ([])");
  EXPECT_EQ(tonefx, TonefxParams());
  // The null is a placeholder: with BindExistingOnly the writer fills the members the target
  // already names and adds no others.
  JsonValue target = Json(R"({"treble_value":null})");
  ASSERT_TRUE(WriteJsonTonefxParams(target, tonefx, BindExistingOnly).ok);
  EXPECT_EQ(Text(target), R"({"treble_value":4.0})");
  // Taken before the gain changes, so that the report has exactly one difference to find.
  TonefxParams previous = tonefx;
  tonefx.bass2_gain = 5;
  // Cleared so that the report starts from nothing and the treble_value written above cannot
  // appear in it.
  target.SetNull();
  ASSERT_TRUE(DiffJsonTonefxParams(target, tonefx, previous, BindNone).ok);
  EXPECT_EQ(Text(target), R"({"bass2_gain":5.0})");

  // The member form of the back blocks.
  JsonValue tree = Json(R"({"bassclip":{"freq":null}})");
  ASSERT_TRUE(WriteJsonBassclipParams(tree, BindExistingOnly, "bassclip", BassclipParams()).ok);
  // The request still holds its null because freq is a storage member and the flags leave those
  // out.
  EXPECT_EQ(Text(tree), R"({"bassclip":{"freq":null}})");
  tree.SetNull();
  ASSERT_TRUE(WriteJsonClipperParams(tree, BindPresetTagsOnly, "clipper", ClipperParams()).ok);
  // Without the storage flag this block has nothing to write, so its member is added as null
  // instead of an empty object.
  EXPECT_EQ(Text(tree), R"({"clipper":null})");
  MpxParams mpx;
  // The value 5 is out of range, but stlim_ratio is a storage member and is not looked at here.
  EXPECT_TRUE(ReadJsonMpxParams(Json(R"({"mpx":{"stlim_ratio":5}})"), BindNone, "mpx", mpx).ok);
  // With the storage flag the same value is a failure. BindContinueOnError turns it into an entry
  // in details while the result stays ok, so a caller has to look at both.
  CJsonResult result =
      ReadJsonMpxParams(Json(R"({"mpx":{"stlim_ratio":5}})"), kStorage | BindContinueOnError, "mpx", mpx);
  ASSERT_TRUE(result.ok);
  // Asserted rather than expected, because the next line indexes the list.
  ASSERT_EQ(result.details.size(), 1u);
  EXPECT_EQ(result.details[0].ToString(), "JSON value 5: out of range [0,1] in mpx.stlim_ratio");
  R128Params r128;
  // The member form looks for "r128" inside an object. A number cannot hold it, so the failure
  // comes before there is any path to show.
  EXPECT_EQ(ReadJsonR128Params(Json("5"), BindNone, "r128", r128).ToString(),
            "Invalid JSON syntax: waiting for an object but has Number (5)");
  R128Params previousR128;
  r128.target = -12;
  // The request names a member that has not changed and leaves out target, which has.
  tree = Json(R"({"r128":{"on":null}})");
  ASSERT_TRUE(DiffJsonR128Params(tree, BindExistingOnly, "r128", r128, previousR128).ok);
  // The unchanged member is removed, and then its block, since nothing remains in it.
  EXPECT_EQ(Text(tree), "{}");
  // The previous target keeps its default: a change the request did not name stays pending, so
  // that a later report can still deliver it.
  EXPECT_EQ(previousR128.target, -14.0);
  BandlimParams bandlim;
  // Called on the block itself, so the path starts at the field and has no block name in front.
  EXPECT_EQ(ReadJsonBandlimParams(Json(R"({"drive":[1,2]})"), bandlim, BindNone).ToString(),
            "JSON array has 2 elements instead of 3 in drive");
}

}  // namespace
}  // namespace brelvox
