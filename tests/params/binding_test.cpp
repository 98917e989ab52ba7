/*
 * Checks the binding between JSON and C++ structures, mostly through the field table of
 * test::Demo. Reading rounds, validates and stores members; writing fills a JSON value; the change
 * report writes what differs from a previous copy and brings that copy up to date. BindFlags
 * decide whether storage members take part, whether a failure stops the reading, and whether a
 * target limits the output to members it already names. Tests compare whole JSON texts and whole
 * failure texts, so a change to a default in Demo or to the order of its table changes expected
 * strings here.
 */
#include <gtest/gtest.h>

#include "tests/params/demo_record.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::Demo;
using test::Json;
using test::Text;

constexpr BindFlags kExisting = BindExistingOnly;
constexpr BindFlags kStorage = BindStorageMembers;

// A failure text ends in " in " and a path built from member names and indexes, such as
// demo.inner.active or pair[1]. A bad index is reported against the array itself, so its path
// stops at pair. Numbers appear in rounded form because rounding comes before the range check:
// with one decimal, 10.06 becomes 10.1 and is refused against a maximum of 10.
TEST(Binding, FailureTextsAndPaths) {
  // Selects the entry point for a case. kReadMember looks for a member "demo" inside the JSON,
  // which is why its paths start with demo, while the others take the JSON as the record itself.
  enum Op { kRead, kReadMember, kWrite, kDiff };
  const struct {
    Op op;
    BindFlags flags;
    const char* json;
    const char* expected;
  } cases[] = {
      {kRead, BindNone, R"({"gate":10.06})", "JSON value 10.1: out of range [0,10] in gate"},
      {kRead, BindNone, R"({"gate":1e308})", "JSON value 1e+308: out of range [0,10] in gate"},
      {kRead, BindNone, R"({"on":1})", " JSON is not a Bool but Number (1) in on"},
      {kRead, BindNone, R"({"on":"true"})", R"( JSON is not a Bool but String ("true") in on)"},
      {kRead, BindNone, R"({"gate":"x"})", R"( JSON is not a Number but String ("x") in gate)"},
      {kRead, BindNone, R"({"count":12})", "JSON value 12: out of range[1,10] in count"},
      {kRead, BindNone, R"({"count":5.0})", " JSON is not a Int but Number (5.0) in count"},
      {kRead, BindNone, R"({"count":3000000000})", " JSON is not a Int but Number (3000000000) in count"},
      {kRead, BindNone, R"({"name":5})", " JSON is not a String but Number (5) in name"},
      {kRead, BindNone, R"({"pair":[1,2,3]})", "JSON array has 3 elements instead of 2 in pair"},
      {kRead, BindNone, R"({"pair":4})", "JSON is not an array but Number (4) in pair"},
      {kRead, BindNone, R"({"pair[-1]":4})", "JSON is not an array but Number (4) in pair"},
      {kRead, BindNone, R"({"pair[2]":4})", "JSON bad index 2 in a array of size 2 in pair"},
      {kRead, BindNone, R"({"pair":[-1,5]})", "JSON value 5: out of range [-100,0] in pair[1]"},
      {kRead, BindNone, R"({"pair[ 1]":[1]})", " JSON is not a Number but Array ([1]) in pair[1]"},
      {kRead, BindNone, R"({"tags":["a",5]})", " JSON is not a String but Number (5) in tags[1]"},
      {kRead, BindNone, R"({"tags[5]":"x"})", "JSON bad index 5 in a vector of size 3 in tags"},
      {kRead, BindNone, R"({"inner":5})", " JSON is not an object but Number (5) in inner"},
      {kRead, BindNone, R"({"inner":{"gain":20.06}})", "JSON value 20.1: out of range [-20,20] in inner.gain"},
      {kRead, kStorage, R"({"mode":"Auto"})", " in mode"},
      {kRead, kStorage, R"({"mode":1})", " JSON is not a String but Number (1) in mode"},
      {kRead, BindNone, "[1]", " JSON is not an object but Array ([1])"},
      {kReadMember, BindNone, "[1]", "Invalid JSON syntax: waiting for an object but has Array ([1])"},
      {kReadMember, BindRequired, "null", ""},
      {kReadMember, BindNone, R"({"demo":{"sections[4]":true}})", "JSON bad index 4 in a array of size 4 in demo.sections"},
      {kReadMember, BindNone, R"({"demo":{"inner":{"active":0}}})", " JSON is not a Bool but Number (0) in demo.inner.active"},
      {kWrite, BindNone, "[1]", "Invalid JSON syntax: waiting for an object but has Array ([1])"},
      {kWrite, kExisting, R"({"pair[2]":null})", "JSON bad index 2 in an array of size 2 in pair"},
      {kWrite, kExisting, R"({"tags[3]":null})", "JSON bad index 3 in a vector of size 3 in tags"},
      {kWrite, kExisting, R"({"inner":5})", "Invalid JSON syntax: waiting for an object but has Number (5) in inner"},
      {kDiff, BindNone, R"({"pair[0]":null})", "Indexing is not possible for checking changes"},
      {kDiff, BindNone, R"("x")", R"(Invalid JSON syntax: waiting for an object but has String ("x"))"},
      {kDiff, kExisting, R"({"inner":[1]})", "Invalid JSON syntax: waiting for an object but has Array ([1]) in inner"},
  };
  for (const auto& c : cases) {
    JsonValue json = Json(c.json);
    Demo demo;
    Demo current;
    // These two members have to differ from the default record that serves as the previous copy,
    // so that the kDiff cases naming pair and inner have a change to report.
    current.pair[0] = -1;
    current.inner.gain = 3;
    CJsonResult result;
    switch (c.op) {
      case kRead: result = ReadJsonRecord(json, demo, c.flags); break;
      case kReadMember: result = ReadJsonRecordMember(json, c.flags, "demo", demo); break;
      case kWrite: result = WriteJsonRecord(json, demo, c.flags); break;
      case kDiff: result = DiffJsonRecord(json, current, demo, c.flags); break;
    }
    // Checked apart from the text because a failure can have an empty one: a null container with
    // BindRequired fails without any message or path.
    EXPECT_FALSE(result.ok) << c.json;
    EXPECT_EQ(result.ToString(), c.expected) << c.json;
  }
}

TEST(Binding, ReadsAndValidates) {
  const struct {
    const char* json;
    BindFlags flags;
    // Judges the record after the call, for failing cases too, since a failure does not undo what
    // was stored before it. With ["x",5,"z","w"] the vector first grows to four elements, "x" is
    // stored, and the 5 stops the reading: "b" and "c" keep their old values and the new fourth
    // element stays empty.
    bool (*holds)(const Demo&);
    // Cases that leave this out expect success, through the default member initializer.
    bool ok = true;
  } cases[] = {
      {R"({"gate":0.25})", BindNone, [](const Demo& d) { return d.gate == 0.2; }},  // ties to even
      {R"({"gate":0.75})", BindNone, [](const Demo& d) { return d.gate == 0.8; }},
      {R"({"gate":10.04})", BindNone, [](const Demo& d) { return d.gate == 10.0; }},
      {R"({"gate":0})", BindNone, [](const Demo& d) { return d.gate == 0.0; }},
      {R"({"gate":7,"gate":2})", BindNone, [](const Demo& d) { return d.gate == 7.0; }},  // first member wins
      {R"({"gate[0]":5})", BindNone, [](const Demo& d) { return d.gate == 0.0; }},  // not the member gate
      {R"({"gate":null,"on":true})", BindNone, [](const Demo& d) { return d.gate == 0.0 && d.on; }},
      {R"({"pair":[-40.04,-39.96]})", BindNone, [](const Demo& d) { return d.pair == std::array{-40.0, -40.0}; }},
      {R"({"pair[1]":-20})", BindNone, [](const Demo& d) { return d.pair == std::array{0.0, -20.0}; }},
      {R"({"pair[1":-20,"pair[0]":-1})", BindNone, [](const Demo& d) { return d.pair == std::array{0.0, -20.0}; }},
      {R"({"pair":[-10,5]})", BindNone, [](const Demo& d) { return d.pair == std::array{-10.0, 0.0}; }, false},
      {R"({"count":10})", BindNone, [](const Demo& d) { return d.count == 10; }},
      {R"({"name":"a\u0000b"})", BindNone, [](const Demo& d) { return d.name == "a"; }},
      {R"({"mode":"Gain"})", BindNone, [](const Demo& d) { return d.mode == 0; }},  // storage member ignored
      {R"({"mode":"GAIN"})", kStorage, [](const Demo& d) { return d.mode == 1; }},
      {R"({"mode":"Inputs"})", kStorage, [](const Demo& d) { return d.mode == 2; }},
      {R"({"mode":"OFFSET"})", kStorage, [](const Demo& d) { return d.mode == 0; }},
      {R"({"trim":0.125})", kStorage, [](const Demo& d) { return d.trim == 0.12; }},
      {R"({"tags":["x"]})", BindNone, [](const Demo& d) { return d.tags == std::vector<std::string>{"x"}; }},
      {R"({"tags":["x",5,"z","w"]})", BindNone,
       [](const Demo& d) { return d.tags == std::vector<std::string>{"x", "b", "c", ""}; }, false},
      {R"({"tags[1]":"z"})", BindNone, [](const Demo& d) { return d.tags == std::vector<std::string>{"a", "z", "c"}; }},
      {R"({"tags[5]":"z"})", BindIgnoreBadIndex, [](const Demo& d) { return d.tags.size() == 3; }},
      {R"({"inner":{"gain":-3.04,"active":true}})", BindNone,
       [](const Demo& d) { return d.inner.gain == -3.0 && d.inner.active; }},
      {R"({"sections[2]":true})", BindNone,
       [](const Demo& d) { return d.sections == std::array{false, false, true, false}; }},
      {R"({"frames":"x"})", BindNone, [](const Demo& d) { return d.frames == 0; }},  // not read at all
  };
  for (const auto& c : cases) {
    Demo demo;
    CJsonResult result = ReadJsonRecord(Json(c.json), demo, c.flags);
    EXPECT_TRUE(c.holds(demo)) << c.json;
    EXPECT_EQ(result.ok, c.ok) << c.json << ": " << result.ToString();
  }
}

TEST(Binding, ReaderStopsAtTheFirstFailureUnlessContinuing) {
  const JsonValue container = Json(R"({"demo":{"on":true,"gate":11,"count":3,"name":1,"tags":["t"]}})");
  Demo stopped;
  CJsonResult result = ReadJsonRecordMember(container, BindNone, "demo", stopped);
  EXPECT_EQ(result.ToString(), "JSON value 11: out of range [0,10] in demo.gate");
  EXPECT_TRUE(stopped.on);      // read before the failure
  EXPECT_EQ(stopped.count, 5);  // not read
  EXPECT_EQ(stopped.tags.size(), 3u);

  // Continuing moves the failures into details and leaves ok true, so a caller that wants to know
  // about refused members has to look at details. Members after a failure, here count and tags,
  // are read normally.
  Demo continued;
  result = ReadJsonRecordMember(container, BindContinueOnError, "demo", continued);
  EXPECT_TRUE(result.ok);
  ASSERT_EQ(result.details.size(), 2u);
  EXPECT_EQ(result.details[0].ToString(), "JSON value 11: out of range [0,10] in demo.gate");
  EXPECT_EQ(result.details[1].ToString(), " JSON is not a String but Number (1) in demo.name");
  EXPECT_EQ(continued.count, 3);
  EXPECT_EQ(continued.tags, std::vector<std::string>{"t"});
}

TEST(Binding, MergeFailuresOnlyDropsTheStorageMembersKeptFailures) {
  // The reading of stored documents: storage members, continue, and only
  // failures of storage members merged - which continue mode has already
  // turned into successes.
  const BindFlags stored = kStorage | BindContinueOnError | BindMergeFailuresOnly;
  Demo demo;
  // Three members fail here: on, mode and trim. The last two are storage members, so their
  // failures vanish from the result and only the one for on is left. The refused trim keeps its
  // default, and nothing in the result tells of it.
  CJsonResult result = ReadJsonRecord(Json(R"({"on":1,"mode":"Auto","trim":5,"count":2})"), demo, stored);
  EXPECT_TRUE(result.ok);
  ASSERT_EQ(result.details.size(), 1u);
  EXPECT_EQ(result.details[0].ToString(), " JSON is not a Bool but Number (1) in on");
  EXPECT_EQ(demo.count, 2);
  EXPECT_EQ(demo.trim, 0.0);

  // Without continue mode a failed storage member fails the structure.
  result = ReadJsonRecord(Json(R"({"trim":5})"), demo, kStorage | BindMergeFailuresOnly);
  EXPECT_EQ(result.ToString(), "JSON value 5: out of range [-1,1] in trim");
}

TEST(Binding, EnumTextsAndTheWarning) {
  // The position in this list is the stored number. Matching ignores case and takes the first text
  // of an entry only as a whole, but the second also as the beginning of the input: "vd12" gives 1
  // through "vd1", whereas "VD IV" gives nothing although it begins with "VD". "VD II/IV" fits
  // neither way and needs its alias.
  static constexpr EnumText kTexts[] = {
      {"Kalmeric", "kalm"}, {"VD", "vd1"}, {"VD II", "vd2"}, {"VD III", "vd3"}, {"VD V", "vd5"}};
  static constexpr EnumAlias kAliases[] = {{"VD II/IV", 2}};
  static constexpr EnumTexts kPresetMode{"preset_mode", kTexts, false, false, kAliases};
  const struct {
    const char* text;
    int32_t value;  // -1: no value
  } cases[] = {
      {"vd iii", 3}, {"VD II/IV", 2}, {"KALM", 0}, {"Vd5", 4}, {"vd", 1}, {"vd12", 1}, {"VD IV", -1}, {"", -1},
  };
  for (const auto& c : cases) {
    test::LogCapture capture;
    // 9 is not a position in the table, so finding it afterwards proves that a failed conversion
    // did not write the field.
    int32_t field = 9;
    // StringRef makes the value point at the characters without copying them; c.text is a literal
    // and outlives it.
    JsonValue value(rapidjson::StringRef(c.text));
    CJsonResult result = ReadJsonEnumValue(value, field, kPresetMode);
    EXPECT_EQ(result.ok, c.value >= 0) << c.text;
    EXPECT_EQ(field, c.value >= 0 ? c.value : 9) << c.text;
    const std::string warning = std::string("Failed to convert '") + c.text + "' to enum preset_mode";
    EXPECT_EQ(capture.Count(kWarn, warning), c.value >= 0 ? 0 : 1) << c.text;
    // The explanation goes to the log as a warning and not into the result. That is why the
    // expected text for an unknown mode in the failure table is only " in mode".
    EXPECT_TRUE(result.message.empty());
  }

  // The two true arguments make this table write the second text of an entry, "gain", where
  // kDemoMode writes the first, "Input". A number outside the table, such as 3 or -1, is written
  // as an empty string and not refused.
  static constexpr EnumTexts kByKey{"demo_mode", test::kDemoModeTexts, true, true};
  JsonValue target;
  WriteJsonEnum(target, BindNone, "a", 1, kByKey);
  WriteJsonEnum(target, BindNone, "b", 2, test::kDemoMode);
  WriteJsonEnum(target, BindNone, "c", 3, test::kDemoMode);
  WriteJsonEnum(target, BindNone, "d", -1, test::kDemoMode);
  EXPECT_EQ(Text(target), R"({"a":"gain","b":"Input","c":"","d":""})");
}

// With BindExistingOnly an object acts as a list of requests: named members are filled in, unknown
// ones such as "x" stay, and nothing is added. A null target names nothing and gets the whole
// record. An object without members ends as null, and so does {"inner":{}}, because an empty inner
// request leaves nothing to send. Without the flag, members are appended after those already
// there.
TEST(Binding, WriterFollowsTheTableGroupsAndRequests) {
  Demo demo;
  demo.gate = 2.26;
  const struct {
    const char* target;
    BindFlags flags;
    const char* expected;
  } cases[] = {
      {"null", BindNone,
       R"({"on":false,"gate":2.3,"pair":[0.0,0.0],"count":5,"name":"","tags":["a","b","c"],)"
       R"("inner":{"gain":0.0,"active":false},"sections":[false,false,false,false],"frames":0})"},
      {"null", kStorage | kExisting,
       R"({"on":false,"gate":2.3,"pair":[0.0,0.0],"count":5,"mode":"Off","name":"","tags":["a","b","c"],)"
       R"("inner":{"gain":0.0,"active":false},"trim":0.0,"sections":[false,false,false,false],"frames":0})"},
      {R"({"x":1,"gate":null,"pair[1]":null,"inner":{"active":null},"tags[2]":7})", kExisting,
       R"({"x":1,"gate":2.3,"pair[1]":0.0,"inner":{"active":false},"tags[2]":"c"})"},
      {R"({"mode":null})", kExisting, R"({"mode":null})"},  // a storage member is not served to clients
      {"{}", kExisting, "null"},
      {R"({"inner":{}})", kExisting, "null"},
      {R"({"y":true})", BindNone,
       R"({"y":true,"on":false,"gate":2.3,"pair":[0.0,0.0],"count":5,"name":"","tags":["a","b","c"],)"
       R"("inner":{"gain":0.0,"active":false},"sections":[false,false,false,false],"frames":0})"},
  };
  for (const auto& c : cases) {
    JsonValue target = Json(c.target);
    CJsonResult result = WriteJsonRecord(target, demo, c.flags);
    EXPECT_TRUE(result.ok) << c.target << ": " << result.ToString();
    EXPECT_EQ(Text(target), c.expected) << c.target;
  }
}

// The numbers here have no more decimals than their ranges keep and lie within them; 9.55 for gate
// would come back rounded. frames must stay 0, since it is written but not read back. Both
// directions need the storage flag, or mode and trim would be lost.
TEST(Binding, WrittenRecordReadsBackTheSame) {
  Demo demo;
  demo.on = true;
  demo.gate = 9.5;
  demo.pair = {-3.5, -99.9};
  demo.count = 7;
  demo.mode = 2;
  demo.name = "na\"me";
  demo.tags = {"x", ""};
  demo.inner = {-19.5, true};
  demo.trim = -0.25;
  demo.sections = {true, false, true, true};
  JsonValue json;
  ASSERT_TRUE(WriteJsonRecord(json, demo, kStorage).ok);
  Demo back;
  // Drops the default tags, so that the elements found later can only come from the JSON.
  back.tags.clear();
  ASSERT_TRUE(ReadJsonRecord(json, back, kStorage).ok);
  JsonValue again;
  WriteJsonRecord(again, back, kStorage);
  EXPECT_EQ(Text(again), Text(json));
  EXPECT_EQ(back.name, demo.name);
  EXPECT_EQ(back.mode, 2);
}

TEST(Binding, ChangeReportWritesOnlyDifferencesAndUpdatesThePrevious) {
  Demo previous;
  Demo current;
  current.gate = 3.14;
  current.pair[1] = -7;
  current.name = "new";
  current.inner.gain = 1.04;
  current.trim = 0.5;  // storage: not reported to clients
  JsonValue report;
  // The previous copy is the third argument and is changed by the call. An array is reported whole
  // when one element differs, so pair shows its unchanged 0.0 too, while a nested record shows
  // only its changed members.
  ASSERT_TRUE(DiffJsonRecord(report, current, previous, BindNone).ok);
  EXPECT_EQ(Text(report), R"({"gate":3.1,"pair":[0.0,-7.0],"name":"new","inner":{"gain":1.0}})");
  // The copy takes the exact value although the report shows 3.1. With the rounded value stored,
  // 3.14 would differ from it again in the next report.
  EXPECT_EQ(previous.gate, 3.14);  // unrounded
  EXPECT_EQ(previous.pair[1], -7.0);
  EXPECT_EQ(previous.inner.gain, 1.04);
  // A storage member left out of the report is not copied either, so its difference remains for a
  // later call with the storage flag.
  EXPECT_EQ(previous.trim, 0.0);

  JsonValue second;
  ASSERT_TRUE(DiffJsonRecord(second, current, previous, BindNone).ok);
  // No difference leaves the report null, not an empty object, so a caller can tell from IsNull
  // that there is nothing to send.
  EXPECT_TRUE(second.IsNull()) << Text(second);

  // A full report: against a copy that differs everywhere.
  Demo different;
  MakeAllDifferentRecord(current, different);
  JsonValue full;
  ASSERT_TRUE(DiffJsonRecord(full, current, different, kStorage | BindReportAll).ok);
  JsonValue written;
  WriteJsonRecord(written, current, kStorage);
  EXPECT_EQ(Text(full), Text(written));

  // A client request: only the members it names.
  JsonValue request = Json(R"({"gate":null,"count":null})");
  current.gate = 4;
  current.count = 6;
  ASSERT_TRUE(DiffJsonRecord(request, current, previous, kExisting).ok);
  EXPECT_EQ(Text(request), R"({"gate":4.0,"count":6})");
}

// The copy exists to be compared with, not used: numbers grow by one without regard to their
// range, so pair becomes 1 although its maximum is 0. Booleans are inverted and texts get a "!"
// appended. An enumeration takes its first value, or its last if the source already has the first.
// A vector becomes empty, or gets one element if the source is empty.
TEST(Binding, AllDifferentCopyDiffersInEveryField) {
  Demo source;
  source.on = true;
  source.gate = 2.5;
  source.count = INT32_MAX;
  source.mode = 2;
  source.name = "abc!";
  source.tags = {};
  source.sections = {true, false, true, false};
  Demo target;
  target.tags = {"kept", "dropped"};
  MakeAllDifferentRecord(source, target);
  EXPECT_FALSE(target.on);
  EXPECT_EQ(target.gate, 3.5);
  EXPECT_EQ(target.pair, (std::array<double, 2>{1, 1}));
  EXPECT_EQ(target.count, INT32_MIN);  // wraps
  EXPECT_EQ(target.mode, 0);           // any value but the first gives the first
  EXPECT_EQ(target.name, "abc!!");
  EXPECT_EQ(target.tags, std::vector<std::string>{"kept"});  // empty source: exactly one element
  EXPECT_EQ(target.inner.gain, 1.0);
  EXPECT_TRUE(target.inner.active);
  EXPECT_EQ(target.sections, (std::array<bool, 4>{false, true, false, true}));
  EXPECT_EQ(target.frames, 1);

  source.mode = 0;
  source.tags = {"a"};
  MakeAllDifferentRecord(source, target);
  EXPECT_EQ(target.mode, 2);  // the first value gives the last
  EXPECT_TRUE(target.tags.empty());
  Demo empty;
  empty.tags.clear();
  MakeAllDifferentRecord(empty, target);
  EXPECT_EQ(target.name, "!");
  ASSERT_EQ(target.tags.size(), 1u);
  EXPECT_EQ(target.tags[0], "");  // nothing to keep: a default element
}

// Length limits count bytes, not characters: three two-byte letters plus "abc" make 9 bytes and
// fail a limit of 8. A default TextPattern accepts the text it is given.
TEST(Binding, TextPatternsMatchWholeTextsByteByByte) {
  const TextPattern upToEight("^.{0,8}$");
  const TextPattern code("^[0-9A-Fa-f]{4,4}$");
  const struct {
    // A reference, yet the unnamed patterns in the table stay alive as long as cases, because
    // brace initialization of an aggregate extends the life of temporaries bound to its members.
    const TextPattern& pattern;
    std::string text;
    bool accepted;
  } cases[] = {
      {upToEight, "", true},
      {upToEight, "12345678", true},
      {upToEight, "123456789", false},
      {upToEight, "\xC3\xA9\xC3\xA9\xC3\xA9" "abc", false},  // 6 characters, 9 bytes
      {code, "a1B2", true},
      {code, "12G4", false},
      {code, "12345", false},
      {code, "x1234", false},  // the whole text, not a part of it
      {TextPattern(), "anything", true},
      {TextPattern("^[0-9.]+ *$"), "98.5" + std::string(400000, ' ') + "x", false},  // linear time
  };
  for (const auto& c : cases) {
    JsonValue object(rapidjson::kObjectType);
    // Passing the allocator makes the value copy the text, unlike a StringRef.
    object.AddMember("ps", JsonValue(c.text.c_str(), JsonAlloc()), JsonAlloc());
    std::string field = "old";
    CJsonResult result = ReadJsonString(object, BindNone, "ps", field, c.pattern);
    EXPECT_EQ(result.ok, c.accepted) << c.text.substr(0, 20);
    EXPECT_EQ(field, c.accepted ? c.text : "old");
    // The message repeats the refused text in full for these short cases; the length limit leaves
    // the 400005-byte text out of this comparison.
    if (!c.accepted && c.text.size() < 20) {
      EXPECT_EQ(result.ToString(), "JSON value `" + c.text + "`: Illegal string content in ps");
    }
  }
}

}  // namespace
}  // namespace brelvox
