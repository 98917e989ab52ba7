/*
 * Checks the parameter tree as a whole: its defaults, the JSON it is written as, reading it back,
 * change reports between two trees and the plugins stored next to it. Visitors walk the same field
 * tables the tests are checking, so range checks and random trees need no list of fields here. The
 * random trees then go through writing and reading, or through a change report, and must come out
 * equal. Two combinations of flags stand for writing and reading the stored file form, while
 * BindNone gives the client's view. Golden files fix the names, order and default values of the
 * blocks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <tuple>

#include "params/param_fields.h"
#include "params/param_json.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::Json;
using test::Text;

constexpr BindFlags kStorage = BindStorageMembers;
constexpr BindFlags kFileWrite = BindPresetTagsOnly | BindStorageMembers | BindFileForm;  // 0x16
// Reading adds to the write flags: bad values are collected in details instead of ending the read,
// those of storage members are dropped from that list, and plugins are merged into the ones
// already held.
constexpr BindFlags kFileRead = kFileWrite | BindContinueOnError | BindMergeFailuresOnly | BindMergeRaw;  // 0x396

// The directory is a macro that the build must define. A file that cannot be opened raises nothing
// here; Json is then handed an empty text.
JsonValue GoldenTree(const char* name) {
  std::ifstream file(std::string(BRELVOX_PARAMS_GOLDEN_DIR) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return Json(text.str());
}

// Keeps the order of the document, which the tests compare. A value that is not an object gives an
// empty list.
std::vector<std::string> MemberNames(const JsonValue& object) {
  std::vector<std::string> names;
  if (object.IsObject())
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) names.emplace_back(it->name.GetString());
  return names;
}

// Calls visit(key, kind, field) for every row of the record's table.
template <class S, class Visit>
void VisitFields(S&& record, Visit&& visit) {
  // Unpacks the tuple of rows and calls the visitor for one row after the other, in table order.
  // The row's kind selects the visitor's overload, and the member pointer gives a reference into
  // the record, so a visitor can change the fields of a record that is not const.
  std::apply([&](const auto&... row) { (visit(row.key, row.kind, record.*row.member), ...); },
             JsonFields<std::remove_cvref_t<S>>::kList);
}

// Checks that every field lies in its range and counts the fields.
struct InRange {
  std::string block;
  // A pointer, because the call operators are const and a nested record gets a visitor of its own;
  // all of them must add to one count.
  int* fields;

  void Check(const char* key, const NumberRange& range, double value) const {
    // A NaN fails both comparisons and is therefore reported as well.
    EXPECT_TRUE(value >= range.min && value <= range.max) << block << '.' << key << " = " << value;
  }
  void operator()(const char*, const BoolKind&, bool) const { ++*fields; }
  void operator()(const char* key, const NumberKind& kind, double value) const {
    ++*fields;
    Check(key, kind.range, value);
  }
  // An array counts as one field whatever its length, just as it is one member in the JSON. Its
  // elements are still checked one by one.
  template <size_t N>
  void operator()(const char* key, const NumberArrayKind<N>& kind, const std::array<double, N>& values) const {
    ++*fields;
    for (double value : values) Check(key, kind.range, value);
  }
  template <size_t N>
  void operator()(const char*, const BoolArrayKind<N>&, const std::array<bool, N>&) const {
    ++*fields;
  }
  void operator()(const char* key, const IntKind& kind, int32_t value) const {
    ++*fields;
    EXPECT_TRUE(value >= kind.range.min && value <= kind.range.max) << block << '.' << key << " = " << value;
  }
  void operator()(const char* key, const EnumKind& kind, int32_t value) const {
    ++*fields;
    // A code is an index into the list of texts, so valid codes run from 0 to the size minus one.
    // The sign is tested before the cast, which would turn a negative code into a huge number.
    EXPECT_TRUE(value >= 0 && static_cast<size_t>(value) < kind.texts->values.size()) << block << '.' << key;
  }
  template <class R>
  void operator()(const char* key, const RecordKind<R>&, const R& inner) const {
    // The record itself is not counted, only the fields inside it. Its key becomes the block name
    // in the messages.
    VisitFields(inner, InRange{key, fields});
  }
};

// Sets every field to a random valid value. Numbers keep to their decimals;
// those without decimals get one, which they keep unrounded.
struct Randomise {
  // A reference, so that successive trees continue one random sequence instead of repeating it.
  std::mt19937& rng;

  // Draws a number and moves it to the grid of the field's decimals, so that rounding on write or
  // read cannot change it. With a scale of 10, a draw of -63.27 becomes rint(-632.7) / 10, which
  // is -63.3. The clamp is for limits that are not on the grid: with a lower limit of 0.25, a draw
  // of 0.25 gives rint(2.5) / 10, or 0.2, which lies below it.
  double Number(const NumberRange& range) const {
    const double scale = range.decimals >= 1 ? range.scale : 10.0;
    const double value = std::rint(std::uniform_real_distribution<double>(range.min, range.max)(rng) * scale) / scale;
    return std::clamp(value, range.min, range.max);
  }
  bool Coin() const { return std::bernoulli_distribution(0.5)(rng); }
  // Both ends can be drawn, so callers pass the last valid value and not one past it.
  int32_t Between(int32_t low, int32_t high) const { return std::uniform_int_distribution<int32_t>(low, high)(rng); }

  void operator()(const char*, const BoolKind&, bool& value) const { value = Coin(); }
  void operator()(const char*, const NumberKind& kind, double& value) const { value = Number(kind.range); }
  template <size_t N>
  void operator()(const char*, const NumberArrayKind<N>& kind, std::array<double, N>& values) const {
    for (double& value : values) value = Number(kind.range);
  }
  template <size_t N>
  void operator()(const char*, const BoolArrayKind<N>&, std::array<bool, N>& values) const {
    for (bool& value : values) value = Coin();
  }
  void operator()(const char*, const IntKind& kind, int32_t& value) const {
    value = Between(kind.range.min, kind.range.max);
  }
  void operator()(const char*, const EnumKind& kind, int32_t& value) const {
    value = Between(0, static_cast<int32_t>(kind.texts->values.size()) - 1);
  }
  template <class R>
  void operator()(const char*, const RecordKind<R>&, R& inner) const {
    // Passes the same visitor on, so nested records draw from the same generator.
    VisitFields(inner, *this);
  }
};

ParamTree RandomTree(std::mt19937& rng) {
  ParamTree tree;
  VisitFields(tree, Randomise{rng});
  return tree;
}

TEST(ParamTree, DefaultTreeWritesTheGoldenBlocks) {
  const struct {
    const char* golden;
    BindFlags flags;
  } forms[] = {
      {"param_tree_client.json", BindNone},
      {"param_tree_client.json", BindExistingOnly},  // a null target is written whole
      {"param_tree_storage.json", kStorage},
      {"param_tree_storage.json", kFileWrite},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.golden);
    const JsonValue golden = GoldenTree(form.golden);
    JsonValue written;
    ASSERT_TRUE(WriteJsonParamTree(written, ParamTree(), form.flags).ok);
    const std::vector<std::string> keys = MemberNames(golden);
    // Keeps the loop below from passing on an empty or shortened golden file.
    ASSERT_EQ(keys.size(), 19u);
    // Compares the order of the blocks as well as their names.
    EXPECT_EQ(MemberNames(written), keys);
    for (const std::string& key : keys) {
      // Compared block by block so that a failure names the block. The lookup that may find
      // nothing is used on the written side, since the keys come from the golden file and exist
      // there.
      EXPECT_EQ(Text(JsonMemberOrNull(written, key.c_str())), Text(golden[key.c_str()])) << key;
    }
  }
}

TEST(ParamTree, DefaultsLieInTheirRangesAndEveryFieldHasARow) {
  int fields = 0;
  VisitFields(ParamTree(), InRange{"", &fields});
  // The rows of the tables are exactly the members of the stored form.
  const JsonValue golden = GoldenTree("param_tree_storage.json");
  int members = 0;
  // Counts the members inside the blocks, not the blocks, to match what the visitor counted.
  for (auto it = golden.MemberBegin(); it != golden.MemberEnd(); ++it) members += it->value.MemberCount();
  EXPECT_EQ(fields, members);
}

TEST(ParamTree, RandomTreesRoundTripInTheFileForm) {
  // The fixed seed repeats the same trees on every run with one standard library. Another library
  // may draw other values, because the distributions are not specified exactly.
  std::mt19937 rng(20261218);
  for (int round = 0; round < 60; ++round) {
    PresetData preset;
    preset.tree = RandomTree(rng);
    preset.plugins = Json(R"({"tevora.echo":{"level":)" + std::to_string(round) + "}}");
    // A default tree would survive the round trip even if nothing were read, so such a tree would
    // prove nothing.
    ASSERT_NE(preset.tree, ParamTree());

    JsonValue document;
    ASSERT_TRUE(WriteJsonPreset(document, kFileWrite, "preset", preset).ok);
    PresetData back;
    CJsonResult result = ReadJsonParamTree(document, kFileRead, "preset", back);
    // With these flags a bad value leaves the result ok and appears only in details, so both have
    // to be checked.
    ASSERT_TRUE(result.ok && result.details.empty()) << result.ToString();
    EXPECT_TRUE(ParamBlockEquals(back, preset)) << round;

    // Through the stored text as well.
    JsonValue parsed = Json(test::Text(document, JsonTextForm::kFile));
    PresetData fromText;
    ASSERT_TRUE(ReadJsonParamTree(parsed, kFileRead, "preset", fromText).ok);
    EXPECT_TRUE(ParamBlockEquals(fromText, preset)) << round;
  }
  // The default tree, whose mpx.drive has more decimals than it is written with.
  PresetData defaults;
  JsonValue document;
  WriteJsonPreset(document, kFileWrite, "preset", defaults);
  PresetData back;
  ASSERT_TRUE(ReadJsonParamTree(document, kFileRead, "preset", back).ok);
  ParamTree expected;
  // The one field that does not come back as it was: the written form rounds it to 2.0.
  expected.mpx.drive = 2.0;
  EXPECT_EQ(back.tree, expected);
}

TEST(ParamTree, ChangeReportCarriesTheChangesAndBringsThePreviousUpToDate) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    const ParamTree current = RandomTree(rng);
    // The second tree is independent of the first, so the report has to cover nearly the whole
    // tree.
    const ParamTree before = RandomTree(rng);
    ParamTree previous = before;
    JsonValue report;
    ASSERT_TRUE(DiffJsonParamTree(report, current, previous, kStorage).ok);
    EXPECT_EQ(previous, current);
    // The report applied to the old copy gives the current tree.
    PresetData applied;
    // The untouched copy is needed because the report has already changed the previous tree.
    // Starting from the old values shows that the report alone carries enough to reach the current
    // ones.
    applied.tree = before;
    ASSERT_TRUE(ReadJsonParamTree(report, applied, kStorage).ok);
    EXPECT_EQ(applied.tree, current);
    JsonValue second;
    ASSERT_TRUE(DiffJsonParamTree(second, current, previous, kStorage).ok);
    EXPECT_TRUE(second.IsNull()) << Text(second);
  }
}

TEST(ParamTree, OneChangedBandIsReportedAsTheWholeArray) {
  ParamTree current;
  ParamTree previous;
  current.bandprocess.ratio[3] = 42;
  current.agc.threshold[1] = -50;  // a storage member: clients are not told
  JsonValue report;
  ASSERT_TRUE(DiffJsonParamTree(report, current, previous, BindNone).ok);
  EXPECT_EQ(Text(report), R"({"bandprocess":{"ratio":[60.0,60.0,60.0,42.0,60.0,60.0]}})");
  EXPECT_EQ(previous.bandprocess.ratio, current.bandprocess.ratio);
  // A change that was not reported must not be marked as known. The old threshold stays, so a
  // later report with storage members can still find the difference.
  EXPECT_NE(previous.agc.threshold, current.agc.threshold);

  JsonValue second;
  ASSERT_TRUE(DiffJsonParamTree(second, current, previous, BindNone).ok);
  EXPECT_TRUE(second.IsNull()) << Text(second);

  // A client's request names what it follows; unchanged blocks are removed.
  current.setup.gate = -60;
  // The gate has changed and gets its value. The two named members without a change are removed,
  // as is the block that names nothing.
  JsonValue request = Json(R"({"setup":{"gate":null,"hp_on":null},"agc":{"on":null},"bandlim":{}})");
  ASSERT_TRUE(DiffJsonParamTree(request, current, previous, BindExistingOnly).ok);
  EXPECT_EQ(Text(request), R"({"setup":{"gate":-60.0}})");
  request = Json(R"({"agc":{"gate[1]":null}})");
  // Arrays are compared and reported as a whole, so a request for one element fails. The path ends
  // at the block.
  EXPECT_EQ(DiffJsonParamTree(request, current, previous, BindExistingOnly).ToString(),
            "Indexing is not possible for checking changes in agc");
}

TEST(ParamTree, FullReportAgainstAnAllDifferentTree) {
  std::mt19937 rng(11);
  const ParamTree trees[] = {ParamTree(), RandomTree(rng)};
  for (const ParamTree& current : trees) {
    for (BindFlags flags : {BindNone, kStorage}) {
      ParamTree previous;
      // Makes each field differ from the current tree, so that a change report has to contain all
      // of them.
      MakeAllDifferentParamTree(current, previous);
      JsonValue report;
      ASSERT_TRUE(DiffJsonParamTree(report, current, previous, flags | BindReportAll).ok);
      JsonValue written;
      WriteJsonParamTree(written, current, flags);
      // For this block the writer leaves a null member, while the report leaves the block out, so
      // the null is removed before the texts are compared.
      if (!Has(flags, kStorage)) written.EraseMember("clipper");  // holds nothing a client may see
      EXPECT_EQ(Text(report), Text(written));
      // Without the storage flag the previous tree keeps its differing storage members, so the
      // trees are equal only in this case.
      if (Has(flags, kStorage)) {
        EXPECT_EQ(previous, current);
      }
    }
  }
  // Enumerations: the last value for the first, the first for any other;
  // integers wrap.
  ParamTree source;
  source.setup.preset_mode = kPresetModeVd3;
  // The integer is made different by a step of one, so the highest value has to wrap to the
  // lowest: 2147483647 becomes -2147483648.
  source.agc.nbperiod = std::numeric_limits<int32_t>::max();
  ParamTree different;
  MakeAllDifferentParamTree(source, different);
  EXPECT_EQ(different.setup.preset_mode, kPresetModeKalmeric);
  EXPECT_EQ(different.agc.autoatt_mode, kAutoattOff);
  EXPECT_EQ(different.agcwide.autoatt_mode, kAutoattOff);
  EXPECT_EQ(different.hflimiter.lk_release, kLimReleaseSlow);
  EXPECT_EQ(different.hflimiter.kind, kHflimClipper);
  EXPECT_EQ(different.agc.nbperiod, std::numeric_limits<int32_t>::min());
  // Booleans are simply flipped, and this one is on by default.
  EXPECT_FALSE(different.clipper.on);
}

// With BindExistingOnly the members already in the target are the request: their values are
// overwritten, and no others are added. Storage members named without the storage flag keep
// whatever the request held, null or a value. An object that names nothing is turned into null.
TEST(ParamTree, WriterKeepsToTheMembersARequestNames) {
  const struct {
    const char* target;
    BindFlags flags;
    const char* expected;
  } cases[] = {
      {R"({"agc":{"on":false}})", BindExistingOnly, R"({"agc":{"on":true}})"},
      {"{}", BindExistingOnly, "null"},
      {R"({"agc":{"gate[1]":null},"bassclip":{"drive":null}})", BindExistingOnly,
       R"({"agc":{"gate[1]":-70.0},"bassclip":{"drive":0.0}})"},
      {R"({"r128":{"release":null}})", BindExistingOnly, R"({"r128":{"release":null}})"},
      {R"({"r128":{"release":null}})", BindExistingOnly | kStorage, R"({"r128":{"release":0.4}})"},
      {R"({"clipper":{"on":false}})", BindExistingOnly, R"({"clipper":{"on":false}})"},
      {R"({"clipper":{}})", BindExistingOnly, "null"},
      {R"({"x":1,"clipper":{"on":false}})", BindNone, R"({"x":1,"clipper":null,)"},
  };
  for (const auto& c : cases) {
    JsonValue target = Json(c.target);
    ASSERT_TRUE(WriteJsonParamTree(target, ParamTree(), c.flags).ok) << c.target;
    // Only as much as the expected text is compared, because the last row writes the whole tree
    // and the remaining blocks follow. Members the target already had keep their places, so x and
    // clipper come first.
    EXPECT_EQ(Text(target).substr(0, std::string(c.expected).size()), c.expected) << c.target;
  }
  // The first failed block ends the writing; what it wrote before stays.
  JsonValue target = Json(R"({"setup":{},"agc":5,"r128":{"on":null}})");
  EXPECT_EQ(WriteJsonParamTree(target, ParamTree(), BindExistingOnly).ToString(),
            "Invalid JSON syntax: waiting for an object but has Number (5) in agc");
  // The empty setup was removed before agc failed, and r128 was not reached, so its null remains.
  // The order changes because removing a member moves the last one into its place.
  EXPECT_EQ(Text(target), R"({"r128":{"on":null},"agc":5})");
}

TEST(ParamTree, PresetCarriesPluginsOnlyInTheFileForm) {
  PresetData preset;
  preset.plugins = Json(R"({"tevora.delay":{"ms":5}})");
  const struct {
    bool stored;
    BindFlags flags;
    bool plugins;
  } cases[] = {
      {false, BindNone, false}, {false, kStorage, false}, {false, kFileWrite, true}, {true, kFileWrite, false}};
  for (const auto& c : cases) {
    JsonValue object;
    // The stored variant leaves the plugins out even in the file form; the other variant writes
    // them in that form only.
    CJsonResult result = c.stored ? WriteJsonPresetStored(object, c.flags, "saved", preset)
                                  : WriteJsonPreset(object, c.flags, "saved", preset);
    ASSERT_TRUE(result.ok);
    std::vector<std::string> members = MemberNames(object["saved"]);
    ASSERT_EQ(members.size(), c.plugins ? 20u : 19u);
    // The last block of the tree keeps its index with or without plugins, which shows that they
    // are added after it.
    EXPECT_EQ(members[18], "r128");
    if (c.plugins) {
      EXPECT_EQ(Text(object["saved"]["plugins"]), R"({"tevora.delay":{"ms":5}})");
    }
  }
  preset.plugins.SetNull();
  JsonValue object;
  WriteJsonPreset(object, kFileWrite, "preset", preset);
  // Having no plugins is written as an explicit null; the member is not left out.
  EXPECT_EQ(Text(object["preset"]["plugins"]), "null");
}

TEST(ParamTree, PluginsMembersAreWrittenWholeAndReportedByDifference) {
  // Writing replaces the member whole; an empty value removes it.
  JsonValue object = Json(R"({"plugins":{"a":1}})");
  WriteJsonPlugins(object, BindExistingOnly, "plugins", Json(R"({"b":2})"));
  EXPECT_EQ(Text(object), R"({"plugins":{"b":2}})");
  WriteJsonPlugins(object, BindExistingOnly, "plugins", Json("{}"));
  EXPECT_EQ(Text(object), "{}");

  const struct {
    const char* current;
    const char* previous;
    const char* report;
  } cases[] = {
      {R"({"x":{"y":1,"z":2}})", R"({"x":{"y":1,"z":3}})", R"({"plugins":{"x":{"z":2}}})"},
      {R"({"x":{"y":1}})", R"({"x":{"y":1},"w":4})", "{}"},  // members only the previous holds: not reported
      {"[1,2]", "[1,3]", R"({"plugins":[1,2]})"},
      {R"({"a":1})", "null", R"({"plugins":{"a":1}})"},
      {"null", "[]", "{}"},  // a full report of no plugins
  };
  for (const auto& c : cases) {
    const JsonValue current = Json(c.current);
    JsonValue previous = Json(c.previous);
    JsonValue target;
    ASSERT_TRUE(DiffJsonPlugins(target, BindNone, "plugins", current, previous).ok);
    EXPECT_EQ(Text(target), c.report) << c.current;
    // The previous value follows the current one even when nothing was reported, as with a removed
    // member or an empty array against null.
    EXPECT_EQ(Text(previous), Text(current)) << c.current;
  }

  // The preset: the plugins are reported only in the file form, after the tree.
  PresetData current;
  current.plugins = Json(R"({"p":{"on":true}})");
  PresetData previous = current;
  previous.plugins = Json(R"({"p":{"on":false}})");
  current.tree.r128.on = true;
  JsonValue report = Json(R"({"preset":{"setup":{}}})");
  // A report changes the previous value it is given. The client's report works on this copy so
  // that the file report below still finds both differences.
  PresetData clientCopy = previous;
  ASSERT_TRUE(DiffJsonPreset(report, BindNone, "preset", current, clientCopy).ok);
  // The changed plugins are not mentioned without the file form, and the empty setup of the
  // request is gone.
  EXPECT_EQ(Text(report), R"({"preset":{"r128":{"on":true}}})");
  report.SetNull();
  ASSERT_TRUE(DiffJsonPreset(report, kFileWrite, "preset", current, previous).ok);
  EXPECT_EQ(Text(report), R"({"preset":{"r128":{"on":true},"plugins":{"p":{"on":true}}}})");
  EXPECT_TRUE(ParamBlockEquals(previous, current));
  // The target still holds the last report. With nothing new to tell, the old "preset" member has
  // to be removed, or it would be taken for a fresh change.
  ASSERT_TRUE(DiffJsonPreset(report, kFileWrite, "preset", current, previous).ok);
  EXPECT_EQ(Text(report), "{}");
  JsonValue none;
  ASSERT_TRUE(DiffJsonPreset(none, kFileWrite, "preset", current, previous).ok);
  // A null target becomes an empty object here, where the report of a bare tree leaves it null.
  EXPECT_EQ(Text(none), "{}");
}

// Plugins are read only in the file form and only once the blocks are done. A bad limiter value
// therefore keeps them from being read when the read stops at the first failure, but not when
// failures are collected. A null member leaves the plugins already held as they are, and without
// BindMergeRaw an object replaces them.
TEST(ParamTree, StoredPresetReadsPluginsAfterTheBlocks) {
  const struct {
    const char* preset;
    BindFlags flags;
    const char* plugins;  // after reading into {"a":1}
    const char* result;
    size_t details;
  } cases[] = {
      {R"({"plugins":{"b":2}})", kFileRead, R"({"a":1,"b":2})", "", 0},
      {R"({"plugins":{"b":2}})", Without(kFileRead, BindMergeRaw), R"({"b":2})", "", 0},
      {R"({"plugins":{"b":2}})", kStorage, R"({"a":1})", "", 0},  // not the file form
      {R"({"plugins":null})", kFileRead, R"({"a":1})", "", 0},
      {R"({"limiter":{"drive":11},"plugins":{"b":2}})", kFileWrite | BindMergeRaw, R"({"a":1})",
       "JSON value 11: out of range [-10,10] in preset.limiter.drive", 0},
      {R"({"limiter":{"drive":11},"plugins":{"b":2}})", kFileRead, R"({"a":1,"b":2})", "", 1},
  };
  for (const auto& c : cases) {
    PresetData preset;
    // Something must be held beforehand, or a merge could not be told from a replacement.
    preset.plugins = Json(R"({"a":1})");
    JsonValue object(rapidjson::kObjectType);
    object.AddMember("preset", Json(c.preset), JsonAlloc());
    CJsonResult result = ReadJsonParamTree(object, c.flags, "preset", preset);
    EXPECT_EQ(result.ok, *c.result == 0) << c.preset;
    EXPECT_EQ(result.ToString(), c.result) << c.preset;
    EXPECT_EQ(result.details.size(), c.details) << c.preset;
    EXPECT_EQ(Text(preset.plugins), c.plugins) << c.preset;
  }
}

TEST(ParamTree, StoredFilesReadPastBadValuesAndDropThoseOfStorageMembers) {
  test::LogCapture capture;
  PresetData preset;
  const JsonValue stored =
      Json(R"({"limiter":{"drive":5,"clippermode":"bogus","bandwidth":"20 kHz"},"r128":{"on":1,"attack":20}})");
  CJsonResult result = ReadJsonParamTree(stored, preset, kFileRead);
  ASSERT_TRUE(result.ok);
  // Four values are bad, but clippermode and attack belong to storage members, so their failures
  // are dropped from the list.
  ASSERT_EQ(result.details.size(), 2u);
  EXPECT_EQ(result.details[0].ToString(), " in limiter.bandwidth");
  EXPECT_EQ(result.details[1].ToString(), " JSON is not a Bool but Number (1) in r128.on");
  EXPECT_EQ(preset.tree.limiter.drive, 5.0);
  // A refused text leaves the default in place.
  EXPECT_EQ(preset.tree.limiter.bandwidth, kBandwidth16k);
  EXPECT_EQ(preset.tree.r128.attack, 0.7);
  // The failure missing from details is still logged, so the log is the place to find it.
  EXPECT_EQ(capture.Count(kWarn, "Failed to convert 'bogus' to enum clippermode"), 1);
  EXPECT_EQ(capture.Count(kWarn, "Failed to convert '20 kHz' to enum bandwidth"), 1);

  // A client's "set" stops at the first bad value; what was read stays.
  PresetData client;
  // Without BindContinueOnError the read ends at drive. The embedpilot value read before it stays
  // set, and r128 is not reached, so a caller that needs all or nothing has to read into a copy.
  result = ReadJsonParamTree(Json(R"({"mpx":{"embedpilot":true,"drive":7},"r128":{"on":true}})"), client,
                             BindPresetTagsOnly);
  EXPECT_EQ(result.ToString(), "JSON value 7: out of range [0,6] in mpx.drive");
  EXPECT_TRUE(client.tree.mpx.embedpilot);
  EXPECT_FALSE(client.tree.r128.on);
}

TEST(ParamTree, PresetEqualityIsExact) {
  // Static, so that the lambdas below can use it without a capture; with one they would not
  // convert to the function pointer of the table.
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    // Gets both presets because some rows have to set the same special value on each side.
    void (*change)(PresetData& a, PresetData& b);
    bool equal;
  } cases[] = {
      {"copies", [](PresetData&, PresetData&) {}, true},
      {"one step", [](PresetData&, PresetData& b) { b.tree.agc.freq = std::nextafter(1530.0, 2000.0); }, false},
      {"NaN in both", [](PresetData& a, PresetData& b) { a.tree.mpx.drive = b.tree.mpx.drive = kNaN; }, false},
      {"NaN in an array", [](PresetData& a, PresetData& b) { a.tree.bandlook.mix[5] = b.tree.bandlook.mix[5] = kNaN; },
       false},
      {"signed zeros", [](PresetData& a, PresetData& b) { a.tree.r128.target = 0.0, b.tree.r128.target = -0.0; },
       true},
      {"display flag", [](PresetData&, PresetData& b) { b.tree.setup.display_bdlk_fidelity = false; }, false},
      {"preset mode", [](PresetData&, PresetData& b) { b.tree.setup.preset_mode = kPresetModeVd5; }, false},
      {"last field", [](PresetData&, PresetData& b) { b.tree.r128.release = 0.41; }, false},
      {"null and {}", [](PresetData&, PresetData& b) { b.plugins.SetObject(); }, false},
      {"member order",
       [](PresetData& a, PresetData& b) { a.plugins = Json(R"({"a":1,"b":2})"), b.plugins = Json(R"({"b":2,"a":1})"); },
       true},
      {"array order", [](PresetData& a, PresetData& b) { a.plugins = Json("[1,2]"), b.plugins = Json("[2,1]"); },
       false},
      {"1 and 1.0", [](PresetData& a, PresetData& b) { a.plugins = Json("1"), b.plugins = Json("1.0"); }, true},
  };
  for (const auto& c : cases) {
    PresetData a;
    PresetData b;
    c.change(a, b);
    // Fields are compared with plain equality and no tolerance. A NaN is unequal to itself, so a
    // preset that holds one differs even from its own copy, while 0.0 and -0.0 count as equal. In
    // the plugins, member order does not matter but array order does.
    EXPECT_EQ(ParamBlockEquals(a, b), c.equal) << c.what;
    // Asked the other way round as well, since the answer must not depend on which preset comes
    // first.
    EXPECT_EQ(ParamBlockEquals(b, a), c.equal) << c.what;
  }
}

}  // namespace
}  // namespace brelvox
