#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "params/settings_fields.h"
#include "params/settings_json.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::Json;
using test::Text;

constexpr BindFlags kGet = BindExistingOnly;                                      // "get" and "change"
constexpr BindFlags kSet = BindPresetTagsOnly;                                    // "set"
constexpr BindFlags kUndoCapture = BindExistingOnly | BindPresetTagsOnly;         // undo and redo
constexpr BindFlags kSnapshot = BindPresetTagsOnly | BindStorageMembers;          // stored snapshots
constexpr BindFlags kSave = kSnapshot | BindFileForm;                             // the state file
constexpr BindFlags kLoad = kSave | BindContinueOnError | BindMergeFailuresOnly;  // its load

using Path = std::vector<std::string>;

// {"a":{"b":leaf}} for the path a, b.
JsonValue Nested(const Path& path, JsonValue leaf) {
  for (auto key = path.rbegin(); key != path.rend(); ++key) {
    JsonValue object(rapidjson::kObjectType);
    object.AddMember(JsonValue(key->c_str(), JsonAlloc()), leaf, JsonAlloc());
    leaf.Swap(object);
  }
  return leaf;
}

// The field at path as the writer shows it, storage members included.
std::string Shown(const ProcessorSettings& settings, const Path& path) {
  JsonValue probe = Nested(path, JsonValue());
  EXPECT_TRUE(WriteJsonProcessorSettings(probe, settings, kGet | BindStorageMembers).ok);
  const JsonValue* value = &probe;
  for (const std::string& key : path) value = &(*value)[key.c_str()];
  return Text(*value);
}

ProcessorSettings WithTwoFrequencies() {
  ProcessorSettings settings;
  settings.rds.af = {{"98.5", 0}, {"#3", 1}};
  return settings;
}

TEST(Settings, DefaultsGiveTheMembersInOrder) {
  const std::string client =
      R"({"general":{"operate":true,"history_unit":"Second","vu_shown":"mpx_spectrum"},)"
      R"("gain":{"in":0.0,"out":0.0,"deemph_auto":true,"output":"fm"},)"
      R"("monodetect":{"avgpan_max":6.3,"count":27,"forcemono":false},)"
      R"("delay":{"fm_on":false,"fm_delay":0.0,"mpx_on":false,"mpx_delay":0.0},)"
      R"("stereo_gen":{"pilot":7.5,"mode":"stereo","preemph":"50","autopilot":false,"rds_level":4.0},)"
      R"("rds":{"on":false,"pi":"0000","ps":"","ecc":"00","pty":"pty00","tp":true,"ta":false,"di_dynpty":false,)"
      R"("rbds_mode":false,"use_ebu_chars":true,"rt_on":false,"rt":"","rds_rt_strategy":"CUT_CR","rt_dyn_on":false,)"
      R"("rt_dyn":"","af_methodb":false,"af":[],"itu_region":"ITU1","rtplus_on":false,"ert_mode":false,)"
      R"("lps_on":false,"lps":"","ct_on":false,"ct_offset":0.0},)"
      R"("metadata":{"on":false,"metamode":"TCP Server","path":"","port":0,"polltime":3.0,"user":"",)"
      R"("password":"","script":"","set_known_scripts":""},)"
      R"("mpxpower":{"usemax":false,"targetmax":3.0,"offset":0.0,"stats_reset":true,"stats_ref":"1em5"},)"
      R"("r128":{"longterm_time":10.0,"vutype":"Long-Term","on":false,"truepeak_protect":true,"target":-14.0,)"
      R"("output":"fm"},)"
      R"("dft":{"dft_channel":"Mono"}})";
  // The storage members: panmax, threshold_m and threshold_s between count
  // and forcemono, stats_on after offset, dft_on and fft_on first.
  std::string stored = client;
  stored.replace(stored.find(R"("forcemono")"), 0, R"("panmax":2.0,"threshold_m":2.1,"threshold_s":6.0,)");
  stored.replace(stored.find(R"("stats_reset")"), 0, R"("stats_on":true,)");
  stored.replace(stored.find(R"("dft_channel")"), 0, R"("dft_on":true,"fft_on":true,)");

  const ProcessorSettings defaults;
  const struct {
    bool storedForm;
    BindFlags flags;
    std::string expected;
  } cases[] = {
      {false, kGet, client},  // null target: every member
      {false, BindNone, client},
      {false, kSet, client},
      {true, kSnapshot, R"({"settings":)" + stored + "}"},
      {true, kSave, R"({"settings":)" + stored + "}"},
  };
  for (const auto& c : cases) {
    JsonValue target;
    CJsonResult result = c.storedForm ? WriteJsonSettingsStored(target, c.flags, "settings", defaults)
                                      : WriteJsonProcessorSettings(target, defaults, c.flags);
    EXPECT_TRUE(result.ok) << result.ToString();
    EXPECT_EQ(Text(target), c.expected) << c.flags;
  }
}

TEST(Settings, WritersFillWhatARequestHolds) {
  const struct {
    const char* target;
    BindFlags flags;
    const char* expected;
    const char* failure;
  } cases[] = {
      {R"({"monodetect":null})", kGet, R"({"monodetect":{"avgpan_max":6.3,"count":27,"forcemono":false}})", ""},
      {R"({"monodetect":{"count":null,"x":1}})", kGet, R"({"monodetect":{"count":27,"x":1}})", ""},
      {R"({"monodetect":{}})", kGet, "null", ""},
      {"{}", kGet, "null", ""},
      {R"({"gain":{"in":null},"monodetect":5,"dft":null})", kGet, R"({"gain":{"in":0.0},"monodetect":5,"dft":null})",
       "Invalid JSON syntax: waiting for an object but has Number (5) in monodetect"},
      {R"("text")", BindNone, R"("text")", R"(Invalid JSON syntax: waiting for an object but has String ("text"))"},
      {R"({"rds":{"ps":null,"af":null}})", kGet,
       R"({"rds":{"ps":"","af":[{"value":"98.5","kind":"main"},{"value":"#3","kind":"same"}]}})", ""},
      {R"({"rds":{"af":{"kind":null}}})", kGet, R"({"rds":{"af":[{"kind":"main"},{"kind":"same"}]}})", ""},
      {R"({"rds":{"af":{}}})", kGet, R"({"rds":{"af":[null,null]}})", ""},
      {R"({"rds":{"af":[]}})", kGet, R"({"rds":{"af":[]}})",
       "Invalid JSON syntax: waiting for an object but has Array ([]) in rds.af[0]"},
      {R"({"rds":{"af[1]":null}})", kGet, R"({"rds":{"af[1]":{"value":"#3","kind":"same"}}})", ""},
      {R"({"rds":{"af[1]":{"kind":"x"}}})", kGet, R"({"rds":{"af[1]":{"kind":"same"}}})", ""},
      {R"({"rds":{"af[5]":null}})", kGet, R"({"rds":{"af[5]":null}})",
       "JSON bad index 5 in a vector of size 2 in rds.af"},
  };
  const ProcessorSettings settings = WithTwoFrequencies();
  for (const auto& c : cases) {
    JsonValue target = Json(c.target);
    CJsonResult result = WriteJsonProcessorSettings(target, settings, c.flags);
    EXPECT_EQ(result.ToString(), c.failure) << c.target;
    EXPECT_EQ(Text(target), c.expected) << c.target;
  }
}

TEST(Settings, ReadersValidateAndKeepWhatFailed) {
  const struct {
    const char* document;
    BindFlags flags;
    const char* failure;  // "" for a success
    size_t details;
    Path probe;
    const char* shown;  // the probed field afterwards
  } cases[] = {
      {R"({"monodetect":{"count":31}})",
       kSet,
       "JSON value 31: out of range[5,30] in monodetect.count",
       0,
       {"monodetect", "count"},
       "27"},
      {R"({"monodetect":{"count":30,"panmax":9}})", kSet, "", 0, {"monodetect", "panmax"}, "2.0"},
      {R"({"gain":{"in":5,"out":99}})",
       kSet,
       "JSON value 99: out of range [-30,30] in gain.out",
       0,
       {"gain", "in"},
       "5.0"},
      {R"({"gain":{"in":30.04}})", kSet, "", 0, {"gain", "in"}, "30.0"},
      {R"({"gain":5})", kSet, " JSON is not an object but Number (5) in gain", 0, {"gain", "in"}, "0.0"},
      {R"({"gain":null,"delay":{"fm_delay":20.0006}})",
       BindRequired,
       "JSON value 20.001: out of range [0,20] in delay.fm_delay",
       0,
       {"delay", "fm_delay"},
       "0.0"},
      {R"({"stereo_gen":{"pilot":8,"mode":"mid","preemph":"75"}})",
       kSet,
       " in stereo_gen.mode",
       0,
       {"stereo_gen", "preemph"},
       R"("50")"},
      {R"({"stereo_gen":{"pilot":8,"mode":"mid","preemph":"75"}})",
       kSet | BindContinueOnError,
       "",
       1,
       {"stereo_gen", "preemph"},
       R"("75")"},
      // State file: a failed storage member leaves no trace, others stay as warnings.
      {R"({"dft":{"dft_on":"yes","dft_channel":"Left"}})", kLoad, "", 0, {"dft", "dft_channel"}, R"("Left")"},
      {R"({"mpxpower":{"usemax":"on","targetmax":5}})", kLoad, "", 1, {"mpxpower", "targetmax"}, "5.0"},
      {R"({"mpxpower":{"stats_on":false}})", kSet, "", 0, {"mpxpower", "stats_on"}, "true"},
      {R"({"metadata":{"on":true,"port":70000,"user":"u"}})",
       kSet,
       "JSON value 70000: out of range[0,65535] in metadata.port",
       0,
       {"metadata", "on"},
       "true"},
      {R"({"metadata":{"polltime":0.04}})",
       kSet,
       "JSON value 0: out of range [0.1,20] in metadata.polltime",
       0,
       {"metadata", "polltime"},
       "3.0"},
      {R"({"rds":{"ct_offset":"1"}})",
       kSet,
       R"( JSON is not a Number but String ("1") in rds.ct_offset)",
       0,
       {"rds", "ct_offset"},
       "0.0"},
      {R"({"rds":{"ct_offset":-15.5}})", kSet, "", 0, {"rds", "ct_offset"}, "-15.5"},
      // The frequency list.
      {R"({"rds":{"af":[{"value":"300"},{"value":"98.0"}]}})",
       kSet,
       "JSON value `300`: Illegal string content in rds.af[0].value",
       0,
       {"rds", "af"},
       R"([{"value":"98.5","kind":"main"},{"value":"#3","kind":"same"}])"},
      {R"({"rds":{"af":[{"value":"300"},{"value":"98.0"}]}})",
       kSet | BindContinueOnError,
       "",
       1,
       {"rds", "af"},
       R"([{"value":"98.5","kind":"main"},{"value":"98.0","kind":"same"}])"},
      {R"({"rds":{"af":[{"value":"88"}]}})", kSet, "", 0, {"rds", "af"}, R"([{"value":"88","kind":"main"}])"},
      {R"({"rds":{"af":[null,null,null]}})",
       kSet,
       "",
       0,
       {"rds", "af"},
       R"([{"value":"98.5","kind":"main"},{"value":"#3","kind":"same"},{"value":"","kind":"main"}])"},
      {R"({"rds":{"af[0]":{"kind":"same"}}})",
       kSet,
       "",
       0,
       {"rds", "af"},
       R"([{"value":"98.5","kind":"same"},{"value":"#3","kind":"same"}])"},
      {R"({"rds":{"af[2]":{}}})",
       kSet,
       "JSON bad index 2 in a vector of size 2 in rds.af",
       0,
       {"rds", "af[1]"},
       R"({"value":"#3","kind":"same"})"},
      {R"({"rds":{"af[2]":{}}})",
       kSet | BindIgnoreBadIndex,
       "",
       0,
       {"rds", "af[1]"},
       R"({"value":"#3","kind":"same"})"},
      {R"({"rds":{"af":{}}})",
       kSet,
       "JSON is not an array but Object ({}) in rds.af",
       0,
       {"rds", "af[0]"},
       R"({"value":"98.5","kind":"main"})"},
      {R"({"rds":{"af":[{"value":"98.0","kind":"x"}]}})",
       kSet,
       " in rds.af[0].kind",
       0,
       {"rds", "af"},
       R"([{"value":"98.0","kind":"main"}])"},
      {"[]", kSet, " JSON is not an object but Array ([])", 0, {"gain", "in"}, "0.0"},
  };
  for (const auto& c : cases) {
    ProcessorSettings settings = WithTwoFrequencies();
    test::LogCapture capture(kError);  // failed enumeration texts log WARN lines
    CJsonResult result = ReadJsonProcessorSettings(Json(c.document), settings, c.flags);
    EXPECT_EQ(result.ok, *c.failure == '\0') << c.document;
    EXPECT_EQ(result.ToString(), c.failure) << c.document;
    EXPECT_EQ(result.details.size(), c.details) << c.document;
    EXPECT_EQ(Shown(settings, c.probe), c.shown) << c.document;
  }
}

TEST(Settings, EnumerationTexts) {
  const struct {
    Path field;
    const char* text;
    const char* written;  // nullptr: refused
  } cases[] = {
      {{"general", "vu_shown"}, "MPX Power", "mpx_power"},
      {{"general", "vu_shown"}, "MPX_POWER", "mpx_power"},
      {{"general", "vu_shown"}, "mpx_powerX", "mpx_power"},
      {{"general", "vu_shown"}, "mpx", nullptr},
      {{"general", "vu_shown"}, "Audio SpectrumX", nullptr},
      {{"general", "history_unit"}, "Seconds", "Second"},
      {{"general", "history_unit"}, "dAY", "Day"},
      {{"general", "history_unit"}, "Min", nullptr},
      {{"general", "history_unit"}, "Da", nullptr},
      {{"gain", "output"}, "fm stereo", "fm"},
      {{"gain", "output"}, "d-mpx", "dmpx"},
      {{"gain", "output"}, "d-mp", nullptr},
      {{"gain", "output"}, "", nullptr},
      {{"stereo_gen", "mode"}, "Stereo SSB", "ssb"},
      {{"stereo_gen", "mode"}, "Stereo-SSB", "stereo"},
      {{"stereo_gen", "mode"}, "monophonic", "mono"},
      {{"stereo_gen", "mode"}, "l on r", "lonr"},
      {{"stereo_gen", "mode"}, "st", nullptr},
      {{"stereo_gen", "preemph"}, "75\u00b5s", "75"},
      {{"stereo_gen", "preemph"}, "500", "50"},
      {{"stereo_gen", "preemph"}, "NONE", "none"},
      {{"stereo_gen", "preemph"}, "5", nullptr},
      {{"dft", "dft_channel"}, "l+r", "Mono"},
      {{"dft", "dft_channel"}, "L-R", "Stereo"},
      {{"dft", "dft_channel"}, "Left channel", "Left"},
      {{"dft", "dft_channel"}, "L+R sum", nullptr},
      {{"mpxpower", "stats_ref"}, "0.1%", "1em3"},
      {{"mpxpower", "stats_ref"}, "1EM5", "1em5"},
      {{"mpxpower", "stats_ref"}, "1em12", "1em1"},
      {{"mpxpower", "stats_ref"}, "1e-3", nullptr},
      {{"mpxpower", "stats_ref"}, "1em8", nullptr},
      {{"r128", "vutype"}, "SHORTTERM", "Short-Term"},
      {{"r128", "vutype"}, "Momentary loudness", "Momentary"},
      {{"r128", "vutype"}, "LongTermX", "Long-Term"},
      {{"r128", "vutype"}, "Short-Term X", nullptr},
      {{"rds", "pty"}, "PTY05 x", "pty05"},
      {{"rds", "pty"}, "05- education", "pty05"},
      {{"rds", "pty"}, "pty32", nullptr},
      {{"rds", "rds_rt_strategy"}, "cut_cr", "CUT_CR"},
      {{"rds", "rds_rt_strategy"}, "NULL", "NUL"},
      {{"rds", "rds_rt_strategy"}, "Full with NUL (Off speci" "fication)", "NUL"},
      {{"rds", "rds_rt_strategy"}, "CUT", nullptr},
      {{"rds", "itu_region"}, "itu region 3", "ITU3"},
      {{"rds", "itu_region"}, "ITU12", "ITU1"},
      {{"rds", "itu_region"}, "Region 1", nullptr},
      {{"rds", "af[0]", "kind"}, "Same", "same"},
      {{"rds", "af[0]", "kind"}, "\u2937 regional variant", "variant"},
      {{"rds", "af[0]", "kind"}, "Main tuning", "main"},
      {{"rds", "af[0]", "kind"}, "var", nullptr},
      {{"metadata", "metamode"}, "tcp server", "TCP Server"},
      {{"metadata", "metamode"}, "Files", "File"},
      {{"metadata", "metamode"}, "url:", "URL"},
      {{"metadata", "metamode"}, "tcp", nullptr},
  };
  for (const auto& c : cases) {
    ProcessorSettings settings = WithTwoFrequencies();
    const std::string before = Shown(settings, c.field);
    test::LogCapture capture;
    CJsonResult result = ReadJsonProcessorSettings(Nested(c.field, JsonValue(c.text, JsonAlloc())), settings, kSet);
    const std::string where = c.field[1] + " <- " + c.text;
    if (c.written) {
      EXPECT_TRUE(result.ok) << where;
      EXPECT_EQ(Shown(settings, c.field), "\"" + std::string(c.written) + "\"") << where;
      EXPECT_EQ(capture.Count(kWarn, "Failed to convert"), 0) << where;
    } else {
      EXPECT_FALSE(result.ok) << where;
      EXPECT_TRUE(result.message.empty()) << where;
      EXPECT_EQ(Shown(settings, c.field), before) << where;
      EXPECT_EQ(capture.Count(kWarn, "Failed to convert '" + std::string(c.text) + "' to enum "), 1) << where;
    }
  }
  // A number outside the table is written as the empty text, and refused back.
  ProcessorSettings settings;
  settings.r128.vutype = 3;
  settings.rds.pty = -1;
  EXPECT_EQ(Shown(settings, {"r128", "vutype"}), R"("")");
  EXPECT_EQ(Shown(settings, {"rds", "pty"}), R"("")");
}

TEST(Settings, RdsTextRules) {
  const std::string longAf = "98.5" + std::string(400000, ' ');
  const struct {
    Path field;
    std::string text;
    bool accepted;
  } cases[] = {
      {{"rds", "pi"}, "a1B2", true},
      {{"rds", "pi"}, "FFFF", true},
      {{"rds", "pi"}, "12G4", false},
      {{"rds", "pi"}, "12345", false},
      {{"rds", "pi"}, "A1B", false},
      {{"rds", "pi"}, "", false},
      {{"rds", "ecc"}, "E0", true},
      {{"rds", "ecc"}, "E", false},
      {{"rds", "ecc"}, "E00", false},
      {{"rds", "ps"}, "ABCDEFGH", true},
      {{"rds", "ps"}, "", true},
      {{"rds", "ps"}, "ABCDEFGHI", false},
      {{"rds", "ps"},
       "\xC3\xA9\xC3\xA9"
       "abc",
       true},  // 5 characters, 7 bytes
      {{"rds", "ps"},
       "\xC3\xA9\xC3\xA9\xC3\xA9"
       "abc",
       true},  // 6 characters, 9 bytes: one byte each on air
      {{"rds", "ps"},
       "\xC3\xA9\xC3\xA9\xC3\xA9"
       "abcdef",
       false},  // 9 characters
      {{"rds", "ps"}, "AB\nCD", false},
      {{"rds", "ps"}, "AB\rCD", false},
      {{"rds", "lps"}, std::string(32, 'L'), true},
      {{"rds", "lps"}, std::string(33, 'L'), false},
      {{"rds", "lps"}, std::string(512 * 1024, 'L'), false},
      {{"rds", "af[0]", "value"}, "", true},
      {{"rds", "af[0]", "value"}, "#0", true},
      {{"rds", "af[0]", "value"}, "#25", true},
      {{"rds", "af[0]", "value"}, "87.6", true},
      {{"rds", "af[0]", "value"}, "88", true},
      {{"rds", "af[0]", "value"}, "98.5 MHz", true},
      {{"rds", "af[0]", "value"}, "98.5mhz", true},
      {{"rds", "af[0]", "value"}, "107.9 mHz", true},
      {{"rds", "af[0]", "value"}, "98.5   ", true},
      {{"rds", "af[0]", "value"}, "153", true},
      {{"rds", "af[0]", "value"}, "279 kHz", true},
      {{"rds", "af[0]", "value"}, "531khz", true},
      {{"rds", "af[0]", "value"}, "999", true},
      {{"rds", "af[0]", "value"}, "1700 KHZ", true},
      {{"rds", "af[0]", "value"}, longAf, true},
      {{"rds", "af[0]", "value"}, "#26", false},
      {{"rds", "af[0]", "value"}, "#05", false},
      {{"rds", "af[0]", "value"}, "87", false},
      {{"rds", "af[0]", "value"}, "87.55", false},
      {{"rds", "af[0]", "value"}, "107.95", false},
      {{"rds", "af[0]", "value"}, "108", false},
      {{"rds", "af[0]", "value"}, "98,5", false},
      {{"rds", "af[0]", "value"}, " 98.5", false},
      {{"rds", "af[0]", "value"}, "98.5 MHz ", false},
      {{"rds", "af[0]", "value"}, "98.5\tMHz", false},
      {{"rds", "af[0]", "value"}, "98.5 kHz", false},
      {{"rds", "af[0]", "value"}, "153 MHz", false},
      {{"rds", "af[0]", "value"}, "152", false},
      {{"rds", "af[0]", "value"}, "280", false},
      {{"rds", "af[0]", "value"}, "530", false},
      {{"rds", "af[0]", "value"}, "1701", false},
      {{"rds", "af[0]", "value"}, longAf + "x", false},
  };
  for (const auto& c : cases) {
    ProcessorSettings settings = WithTwoFrequencies();
    const std::string before = Shown(settings, c.field);
    JsonValue document =
        Nested(c.field, JsonValue(c.text.c_str(), static_cast<rapidjson::SizeType>(c.text.size()), JsonAlloc()));
    CJsonResult result = ReadJsonSettingsStored(document, settings, kSet);
    const std::string where =
        c.field.back() + " <- " + c.text.substr(0, 12) + " (" + std::to_string(c.text.size()) + ")";
    EXPECT_EQ(result.ok, c.accepted) << where;
    if (c.accepted) {
      JsonValue expected;
      SetJsonText(expected, c.text);
      EXPECT_EQ(Shown(settings, c.field), Text(expected)) << where;  // kept exactly as sent
    } else {
      EXPECT_EQ(Shown(settings, c.field), before) << where;
      std::string path = c.field[0];
      for (size_t i = 1; i < c.field.size(); ++i) path += (c.field[i][0] == '[' ? "" : ".") + c.field[i];
      EXPECT_EQ(result.ToString(), "JSON value `" + c.text + "`: Illegal string content in " +
                                       (c.field.size() == 3 ? "rds.af[0].value" : path))
          << where;
    }
  }
  // Only readers check: a longer text held is written as it is.
  ProcessorSettings settings;
  settings.rds.ps = "twelve bytes";
  EXPECT_EQ(Shown(settings, {"rds", "ps"}), R"("twelve bytes")");
}

TEST(Settings, ChangeReports) {
  const struct {
    const char* what;
    void (*change)(ProcessorSettings&);
    const char* target;
    BindFlags flags;
    const char* report;
    const char* leftOver;  // what a full report (storage members too) still finds
  } cases[] = {
      {"nothing", [](ProcessorSettings&) {}, "null", BindNone, "null", "null"},
      {"forcemono", [](ProcessorSettings& s) { s.monodetect.forcemono = true; }, "null", BindNone,
       R"({"monodetect":{"forcemono":true}})", "null"},
      {"unrounded", [](ProcessorSettings& s) { s.monodetect.avgpan_max = 6.34; }, "null", BindNone,
       R"({"monodetect":{"avgpan_max":6.3}})", "null"},
      {"storage member", [](ProcessorSettings& s) { s.dft.dft_on = false; }, "null", BindNone, "null",
       R"({"dft":{"dft_on":false}})"},
      {"stats_ref", [](ProcessorSettings& s) { s.mpxpower.stats_ref = 2; }, "null", BindNone,
       R"({"mpxpower":{"stats_ref":"1em3"}})", "null"},
      {"af kind", [](ProcessorSettings& s) { s.rds.af[1].kind = 2; }, "null", BindNone,
       R"({"rds":{"af":[{"value":"98.5","kind":"main"},{"value":"#3","kind":"variant"}]}})", "null"},
      {"af shorter", [](ProcessorSettings& s) { s.rds.af.pop_back(); }, "null", BindNone,
       R"({"rds":{"af":[{"value":"98.5","kind":"main"}]}})", "null"},
      {"af whole", [](ProcessorSettings& s) { s.rds.af[0].value = "99"; }, R"({"rds":{"af":{"kind":null}}})", kGet,
       R"({"rds":{"af":[{"value":"99","kind":"main"},{"value":"#3","kind":"same"}]}})", "null"},
      {"tp only", [](ProcessorSettings& s) { s.rds.tp = false; }, R"({"rds":{"pty":null,"tp":null}})", kGet,
       R"({"rds":{"tp":false}})", "null"},
      {"pty kept", [](ProcessorSettings& s) { s.rds.tp = false; }, R"({"rds":{"pty":"pty05"}})", kGet,
       R"({"rds":{"pty":"pty05"}})", R"({"rds":{"tp":false}})"},
      {"not requested", [](ProcessorSettings& s) { s.rds.tp = false; }, "{}", kGet, "null", R"({"rds":{"tp":false}})"},
  };
  for (const auto& c : cases) {
    ProcessorSettings previous = WithTwoFrequencies();
    ProcessorSettings current = previous;
    c.change(current);
    JsonValue target = Json(c.target);
    ASSERT_TRUE(DiffJsonProcessorSettings(target, current, previous, c.flags).ok) << c.what;
    EXPECT_EQ(Text(target), c.report) << c.what;
    JsonValue full;
    DiffJsonProcessorSettings(full, current, previous, BindStorageMembers);
    EXPECT_EQ(Text(full), c.leftOver) << c.what;
  }
  ProcessorSettings current = WithTwoFrequencies();
  ProcessorSettings previous = current;
  JsonValue indexed = Json(R"({"rds":{"af[0]":null}})");
  current.rds.af[0].kind = 1;
  EXPECT_EQ(DiffJsonProcessorSettings(indexed, current, previous, kGet).ToString(),
            "Indexing is not possible for checking changes in rds");
}

// A client's first report compares with a copy that differs everywhere.
TEST(Settings, AllDifferentCopyReportsEveryClientMember) {
  for (const ProcessorSettings& settings : {ProcessorSettings(), WithTwoFrequencies()}) {
    ProcessorSettings copy;
    MakeAllDifferentRecord(settings, copy);
    JsonValue report;
    ASSERT_TRUE(DiffJsonProcessorSettings(report, settings, copy, BindReportAll).ok);
    JsonValue whole;
    WriteJsonProcessorSettings(whole, settings, BindNone);
    EXPECT_EQ(Text(report), Text(whole));
  }
}

// Answers show a marker in place of the metadata password; what a client
// sends back, or an undo step captured from an answer, carries the marker and
// must not replace the password with it.
TEST(Settings, PasswordIsMaskedAndTheMarkerNeverReplacesIt) {
  const char* request = R"({"metadata":{"password":null}})";
  const std::string marker = "\xE2\x91\xA3password hidden\xE2\x91\xA3";
  ASSERT_EQ(kPasswordMarker, marker);
  ProcessorSettings settings;
  settings.metadata.password = "s3cret";
  auto shown = [&](BindFlags flags) {
    JsonValue answer = Json(request);
    WriteJsonProcessorSettings(answer, settings, flags);
    return answer;
  };
  EXPECT_EQ(Text(shown(kGet)), R"({"metadata":{"password":")" + marker + R"("}})");
  EXPECT_EQ(Text(shown(kGet | BindFileForm)), R"({"metadata":{"password":"s3cret"}})");

  // The answer sent back as received, and an undo step that holds it.
  JsonValue undoStep = shown(kUndoCapture);
  EXPECT_TRUE(ReadJsonProcessorSettings(shown(kGet), settings, kSet).ok);
  EXPECT_EQ(settings.metadata.password, "s3cret");
  ASSERT_TRUE(ReadJsonProcessorSettings(Json(R"({"metadata":{"password":"n3w"}})"), settings, kSet).ok);
  EXPECT_TRUE(ReadJsonProcessorSettings(undoStep, settings, kUndoCapture).ok);
  EXPECT_EQ(settings.metadata.password, "n3w");
  ASSERT_TRUE(ReadJsonProcessorSettings(Json(R"({"metadata":{"password":""}})"), settings, kSet).ok);
  EXPECT_EQ(Text(shown(kGet)), R"({"metadata":{"password":""}})");
  settings.metadata.password = "s3cret";

  // The state file holds the password itself; a snapshot written without
  // the file form holds the marker, which leaves the password when loaded.
  for (BindFlags written : {kSave, kSnapshot}) {
    JsonValue file;
    WriteJsonSettingsStored(file, written, "settings", settings);
    ProcessorSettings loaded;
    loaded.metadata.password = "before";
    EXPECT_TRUE(ReadJsonSettingsStored(file["settings"], loaded, kLoad).ok);
    EXPECT_EQ(loaded.metadata.password, written == kSave ? "s3cret" : "before");
  }

  // A change is reported as the marker; the client's copy takes the password.
  ProcessorSettings previous = settings;
  settings.metadata.password = "other";
  JsonValue report;
  DiffJsonProcessorSettings(report, settings, previous, BindNone);
  EXPECT_EQ(Text(report), R"({"metadata":{"password":")" + marker + R"("}})");
  EXPECT_EQ(previous.metadata.password, "other");
  settings.metadata.password.clear();
  JsonValue cleared;
  DiffJsonProcessorSettings(cleared, settings, previous, BindNone);
  EXPECT_EQ(Text(cleared), R"({"metadata":{"password":""}})");
}

// A password written in the metadata URL is hidden as the password member
// is; only the user information's password part is replaced.
TEST(Settings, MetadataUrlPasswordIsMaskedAndTheMarkerKeepsIt) {
  const std::string marker(kPasswordMarker);
  struct Case {
    const char* path;
    std::string shown;
  };
  const Case cases[] = {
      {"http://u:s3cret@host/now.xml", "http://u:" + marker + "@host/now.xml"},
      {"https://u:p:q@host:8443/?a=b", "https://u:" + marker + "@host:8443/?a=b"},
      {"http://u@host/now.xml", "http://u@host/now.xml"},
      {"http://u:@host/", "http://u:@host/"},
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"/music/now:playing@x.xml", "/music/now:playing@x.xml"},
  };
  const char* request = R"({"metadata":{"path":null}})";
  for (const Case& c : cases) {
    ProcessorSettings settings;
    settings.metadata.path = c.path;
    auto shown = [&](BindFlags flags) {
      JsonValue answer = Json(request);
      WriteJsonProcessorSettings(answer, settings, flags);
      return answer;
    };
    EXPECT_EQ(Text(shown(kGet)), R"({"metadata":{"path":")" + c.shown + R"("}})") << c.path;
    EXPECT_EQ(Text(shown(kGet | BindFileForm)), R"({"metadata":{"path":")" + std::string(c.path) + R"("}})");
    EXPECT_TRUE(ReadJsonProcessorSettings(shown(kGet), settings, kSet).ok);
    EXPECT_EQ(settings.metadata.path, c.path);
  }

  ProcessorSettings settings;
  settings.metadata.path = "http://u:s3cret@host/now.xml";
  const JsonValue moved = Json(R"({"metadata":{"path":"http://u:)" + marker + R"(@other/now.xml"}})");
  ASSERT_TRUE(ReadJsonProcessorSettings(moved, settings, kSet).ok);
  EXPECT_EQ(settings.metadata.path, "http://u:s3cret@other/now.xml");
  ProcessorSettings previous = settings;
  ASSERT_TRUE(ReadJsonProcessorSettings(Json(R"({"metadata":{"path":"http://u:n3w@other/"}})"), settings, kSet).ok);
  EXPECT_EQ(settings.metadata.path, "http://u:n3w@other/");
  JsonValue report;
  DiffJsonProcessorSettings(report, settings, previous, BindNone);
  EXPECT_EQ(Text(report), R"({"metadata":{"path":"http://u:)" + marker + R"(@other/"}})");
  EXPECT_EQ(previous.metadata.path, "http://u:n3w@other/");
  JsonValue file;
  WriteJsonSettingsStored(file, kSave, "settings", settings);
  ProcessorSettings loaded;
  EXPECT_TRUE(ReadJsonSettingsStored(file["settings"], loaded, kLoad).ok);
  EXPECT_EQ(loaded.metadata.path, "http://u:n3w@other/");
}

TEST(Settings, HistoryUnitAndHistoryChecks) {
  JsonValue history;
  EXPECT_TRUE(WriteJsonHistoryUnitStored(history, BindNone, "unit", 7).ok);
  EXPECT_EQ(Text(history), R"({"unit":""})");
  int32_t unit = 2;
  {
    test::LogCapture capture;
    EXPECT_FALSE(ReadJsonHistoryUnitStored(history, BindNone, "unit", unit).ok);
    EXPECT_EQ(capture.Count(kWarn, "Failed to convert '' to enum history_unit"), 1);
  }
  EXPECT_EQ(unit, 2);
  EXPECT_TRUE(ReadJsonHistoryUnitStored(Json(R"({"unit":"minutes"})"), BindNone, "unit", unit).ok);
  EXPECT_EQ(unit, 1);
  JsonValue report;
  int32_t previous = 1;
  EXPECT_TRUE(DiffJsonHistoryUnit(report, BindNone, "unit", 3, previous).ok);
  EXPECT_EQ(Text(report), R"({"unit":"Day"})");
  EXPECT_EQ(previous, 3);

  const struct {
    const char* parent;
    BindFlags flags;
    const char* failure;
  } checks[] = {
      {R"({"var1":{"min":"anything"}})", BindNone, ""},
      {R"({"var1":null})", BindNone, ""},
      {"{}", BindNone, ""},
      {"null", BindNone, ""},
      {"null", BindRequired, ""},
      {R"({"var1":5})", BindNone, " JSON is not an object but Number (5) in var1"},
      {R"({"var1":"x"})", BindNone, R"( JSON is not an object but String ("x") in var1)"},
      {"[]", BindNone, "Invalid JSON syntax: waiting for an object but has Array ([])"},
  };
  for (const auto& c : checks) {
    CJsonResult result = ReadJsonHistoryVarStored(Json(c.parent), c.flags, "var1");
    EXPECT_EQ(result.ok, *c.failure == '\0' && c.flags != BindRequired) << c.parent;
    EXPECT_EQ(result.ToString(), c.failure) << c.parent;
  }
  CJsonResult demoted = ReadJsonHistoryVarStored(Json(R"({"var1":5})"), BindContinueOnError, "var1");
  EXPECT_TRUE(demoted.ok);
  EXPECT_EQ(demoted.details.size(), 1u);
}

}  // namespace
}  // namespace brelvox
