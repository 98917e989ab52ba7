#include "commands/set_command.h"

#include <gtest/gtest.h>

#include <string>

#include "chain/owner.h"
#include "commands/state_answers.h"
#include "presets/preset.h"
#include "presets/provider_memory.h"
#include "presets/preset_provider.h"
#include "tests/commands/set_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox::test {
namespace {

// Every failed request leaves the whole document as it was, records no step
// and still hands the state to the chain; whether the caller wanted an undo
// step (the plain set path) or not (the plugin path) makes no difference. The
// hold that keeps the chain's operate switch while values may be put back
// is open during an object request and closed after it.
TEST_F(SetCommandTest, FailedRequestsChangeNothing) {
  struct Case {
    const char* request;
    const char* error;
  };
  const Case cases[] = {
      {"5", "Invalid JSON syntax: waiting for an object but has Number (5)"},
      {"[1]", "Invalid JSON syntax: waiting for an object but has Array ([1])"},
      {R"({"processorname":"Y","preset":{"agc":{"drive":"x"}}})", nullptr},
      {R"({"preset":{"agcwide":{"drive":3.5},"limiter":{"drive":1e308}}})",
       "JSON value 1e+308: out of range [-10,10] in preset.limiter.drive"},
      {R"({"processorname":"X","status":{}})", ""},
      {R"({"processorname":"X","status":5})", ""},
      {R"({"settings":{"r128":{"on":true}},"undoredo":{}})", ""},
      {R"({"preset":{"agcwide":{"drive":3.5}},"presetinfo":{"name":"nope"}})", nullptr},
  };
  for (const bool noUndo : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.request) + (noUndo ? " no undo" : ""));
      const std::string before = WholeTree();
      const int handedOver = hooks_.chain->applyChanged.load();
      const LiveRecordHolds& holds = processing_.Values().liveHolds;
      const uint32_t marks = holds.marks.load();
      const JsonValue request = Json(c.request);
      const CJsonResult result = processing_.SetJSON(request, kSetRequestFlags, &client_.snapshot, noUndo);
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(holds.holds.load(), 0u);
      EXPECT_EQ(holds.marks.load(), marks + (request.IsObject() ? 2u : 0u));
      if (c.error != nullptr) {
        EXPECT_EQ(result.ToString(), c.error);
      }
      EXPECT_EQ(WholeTree(), before);
      EXPECT_TRUE(History().undo.entries.empty());
      if (request.IsObject()) {
        EXPECT_EQ(hooks_.chain->applyChanged.load(), handedOver + 1);
      }
    }
  }
}

TEST_F(SetCommandTest, FailuresNameTheirMember) {
  EXPECT_NE(Set(R"({"processorname":"Y","preset":{"agc":{"drive":"x"}}})").ToString().find(" in preset.agc.drive"),
            std::string::npos);
  const std::string load = Set(R"({"preset":{"agcwide":{"drive":3.5}},"presetinfo":{"name":"nope"}})").ToString();
  EXPECT_NE(load.find("nope"), std::string::npos) << load;
  EXPECT_TRUE(load.ends_with(" in presetinfo.name")) << load;
}

// A state file too long to be read back at the next start is never written,
// so a request that would make it so is refused whole; one that shortens
// the stored state again goes through.
TEST_F(SetCommandTest, StateFileStaysReadable) {
  const std::string text(1'000'000, 'x');
  auto request = [&](const char* block, const char* member, const std::string& value) {
    return std::string(R"({"settings":{")") + block + R"(":{")" + member + R"(":")" + value + R"("}}})";
  };
  struct Step {
    const char* block;
    const char* member;
    bool longText;
    bool ok;
  };
  const Step steps[] = {
      {"rds", "rt", true, true},          {"rds", "rt_dyn", true, true},       {"metadata", "path", true, true},
      {"metadata", "user", true, true},   {"metadata", "script", true, false}, {"rds", "rt", false, true},
      {"metadata", "script", true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.block) + "." + step.member);
    const std::string before = WholeTree();
    const CJsonResult result = Set(request(step.block, step.member, step.longText ? text : ""));
    EXPECT_EQ(result.ok, step.ok) << result.ToString();
    if (!step.ok) {
      EXPECT_EQ(result.ToString(), "the state file would be larger than 4194304 bytes");
      EXPECT_EQ(WholeTree(), before);
    }
    EXPECT_LE(processing_.Presets().StateFileBytes(), kMaxStoredFileBytes);
  }
}

// An undo step holds the old values of what its set named: steps of long
// texts beside preset values would outgrow the state file, so the oldest
// steps go, with a WARN, and the newest still undoes.
TEST_F(SetCommandTest, UndoStepsOfLongTextsKeepTheStateFileReadable) {
  LogCapture capture(kWarn);
  auto text = [](int i) { return std::string(800'000, char('a' + i)); };
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const std::string drive = i % 2 ? "2" : "3";
    ASSERT_TRUE(Set(R"({"preset":{"agcwide":{"drive":)" + drive + R"(}},"settings":{"rds":{"rt":")" + text(i) +
                    R"("}}})")
                    .ok);
    AdvanceSeconds(6);
    EXPECT_LE(processing_.Presets().StateFileBytes(), kMaxStoredFileBytes);
  }
  EXPECT_GT(capture.Count(kWarn, "oldest undo steps: the state file would be larger than 4194304 bytes"), 0);
  ASSERT_FALSE(History().undo.entries.empty());
  ASSERT_TRUE(processing_.UndoEngine().UndoChange());
  EXPECT_EQ(Current(R"({"settings":{"rds":{"rt":null}}})"), R"({"settings":{"rds":{"rt":")" + text(6) + R"("}}})");
}

// A preset's stored history comes back beside the settings on air, which may
// be longer than when it was stored: a load cuts it to keep the state file
// readable too.
TEST_F(SetCommandTest, ALoadedHistoryIsCutToKeepTheStateFileReadable) {
  processing_.SetStorage(std::make_shared<CPreset_Provider_Memory>());
  CPreset& presets = processing_.Presets();
  ASSERT_TRUE(presets.Load(std::string("A"), std::string("Kalmeric - Rock"), true).ok);
  auto text = [](int i) { return std::string(800'000, char('a' + i)); };
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(Set(R"({"preset":{"agcwide":{"drive":)" + std::to_string(2 + i % 2) +
                    R"(}},"settings":{"rds":{"rt":")" + text(i) + R"("}}})")
                    .ok);
    AdvanceSeconds(6);
  }
  ASSERT_TRUE(presets.Save(std::string("A"), true).ok);
  const size_t stored = History().undo.entries.size();
  ASSERT_TRUE(presets.Load(std::string("B"), std::string("Kalmeric - AC"), true).ok);
  ASSERT_TRUE(Set(R"({"settings":{"rds":{"rt_dyn":")" + text(9) + R"("}}})").ok);
  LogCapture capture(kWarn);
  ASSERT_TRUE(presets.Load(std::string("A"), std::nullopt, true).ok);
  EXPECT_LE(presets.StateFileBytes(), kMaxStoredFileBytes);
  EXPECT_LT(History().undo.entries.size(), stored);
  EXPECT_FALSE(History().undo.entries.empty());
  EXPECT_EQ(capture.Count(kWarn, "oldest undo steps: the state file would be larger than 4194304 bytes"), 1);
}

// A stored preset whose description no longer fits beside the settings is
// not loaded: the state could not be saved after it.
TEST_F(SetCommandTest, ALoadThatWouldOverflowTheStateFileIsRefused) {
  processing_.SetStorage(std::make_shared<CPreset_Provider_Memory>());
  CPreset& presets = processing_.Presets();
  ASSERT_TRUE(presets.Load(std::string("C"), std::string("Kalmeric - Rock"), true).ok);
  ASSERT_TRUE(Set(R"({"presetinfo":{"tags":[")" + std::string(1'000'000, 't') + R"("]}})").ok);
  ASSERT_TRUE(presets.Save(std::string("C"), true).ok);
  ASSERT_TRUE(presets.Load(std::string("B"), std::string("Kalmeric - AC"), true).ok);
  const std::string text(800'000, 'x');
  ASSERT_TRUE(Set(R"({"settings":{"rds":{"rt":")" + text + R"(","rt_dyn":")" + text + R"("},"metadata":{"path":")" +
                  text + R"(","script":")" + text + R"("}}})")
                  .ok);
  LogCapture capture(kError);
  EXPECT_EQ(presets.Load(std::string("C"), std::nullopt, true).ToString(),
            "the state file would be larger than 4194304 bytes");
  EXPECT_EQ(processing_.State().presetinfo.name, "B");
  EXPECT_LE(presets.StateFileBytes(), kMaxStoredFileBytes);
  EXPECT_EQ(capture.Count(kError, "Error loading preset C: the state file would be larger than 4194304 bytes"), 1);
}

// The setting client's snapshot takes the change, so its next report does not
// carry it; another client's does. "preset_changed" follows the comparison
// with the saved preset.
TEST_F(SetCommandTest, ChangeReachesOtherClientsAndPresetChanged) {
  services::CJsonClientContext other;
  for (services::CJsonClientContext* client : {&client_, &other}) {
    JsonValue first;
    ASSERT_TRUE(DiffToJSON(processing_, *client, first, BindNone, true).ok);
  }
  const std::string drive = R"({"preset":{"agcwide":{"drive":null}}})";
  const std::string original = Current(drive);
  const int handedOver = hooks_.chain->applyChanged.load();

  const CJsonResult result = Set(R"({"preset":{"agcwide":{"drive":3.5}}})");
  ASSERT_TRUE(result.ok) << result.ToString();
  EXPECT_EQ(Current(drive), R"({"preset":{"agcwide":{"drive":3.5}}})");
  EXPECT_TRUE(processing_.State().status.preset_changed);
  EXPECT_EQ(hooks_.chain->applyChanged.load(), handedOver + 1);
  EXPECT_EQ(History().undo.entries.size(), 1u);

  JsonValue own = Json(drive), others = Json(drive);
  ASSERT_TRUE(DiffToJSON(processing_, client_, own, BindExistingOnly, false).ok);
  ASSERT_TRUE(DiffToJSON(processing_, other, others, BindExistingOnly, false).ok);
  EXPECT_TRUE(own.IsNull()) << Text(own);
  EXPECT_EQ(Text(others), R"({"preset":{"agcwide":{"drive":3.5}}})");

  ASSERT_TRUE(Set(original).ok);
  EXPECT_FALSE(processing_.State().status.preset_changed);
}

TEST_F(SetCommandTest, RequestsThatRecordNoStep) {
  const char* requests[] = {
      "null",
      R"({"settings":{"r128":{"on":true}}})",
      R"({"processorname":"Studio"})",
      R"({"preset":null})",
      R"({"preset":{"agcwide":{"drive":0}}})",  // the value it has
  };
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    const CJsonResult result = Set(request);
    EXPECT_TRUE(result.ok) << result.ToString();
    EXPECT_TRUE(History().undo.entries.empty());
  }
  EXPECT_EQ(Current(R"({"processorname":null})"), R"({"processorname":"Studio"})");
}

// The description of the preset on air against its preset-list entry: a
// remembered index that still names the entry is kept, otherwise the entry
// is searched by name; without an entry only the parameters count.
TEST_F(SetCommandTest, PresetChangedFollowsTheListEntry) {
  CProcessorState& state = processing_.State();
  state.presetinfo.name = "A";
  PresetInfo a = state.presetinfo, b = state.presetinfo;
  b.name = "B";
  struct Case {
    std::vector<PresetInfo> list;
    int32_t selected;
    const char* tags;  // set through "presetinfo"
    bool changed;
    int32_t selectedAfter;
  };
  const Case cases[] = {
      {{b, a}, 5, "[]", false, 1},
      {{b, a}, 0, R"(["rock"])", true, 1},
      {{a, a}, 1, R"(["rock"])", true, 1},
      {{b}, 0, R"(["rock"])", false, -1},
      {{}, -1, "[]", false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tags + std::to_string(c.selected));
    state.presetinfo.tags.clear();
    state.presetlist = c.list;
    state.selectedPreset = c.selected;
    ASSERT_TRUE(Set(std::string(R"({"presetinfo":{"tags":)") + c.tags + "}}").ok);
    EXPECT_EQ(state.status.preset_changed, c.changed);
    EXPECT_EQ(state.selectedPreset, c.selectedAfter);
  }
}

// Members named exactly like a plugin go to it as {"set": value}; the rest to
// the instance. One step holds the values of both from before the change.
TEST_F(SetCommandTest, PluginMembersGoToTheirPlugin) {
  std::shared_ptr<PluginValues> fx = AddPlugin("fx", R"({"preset":{"depth":1}})");
  const CJsonResult result = Set(R"({"fx":{"preset":{"depth":7}},"preset":{"agcwide":{"drive":3.5}},"Fx":5})");
  ASSERT_TRUE(result.ok) << result.ToString();
  EXPECT_EQ(Text(fx->values), R"({"preset":{"depth":7}})");
  EXPECT_EQ(fx->requests.back(), R"({"set":{"preset":{"depth":7}}})");
  EXPECT_EQ(Current(R"({"preset":{"agcwide":{"drive":null}}})"), R"({"preset":{"agcwide":{"drive":3.5}}})");
  ASSERT_EQ(History().undo.entries.size(), 1u);
  EXPECT_EQ(Text(History().undo.entries.back().action), R"({"preset":{"agcwide":{"drive":0.0}},"Fx":null,"fx":{"preset":{"depth":1}}})");
  EXPECT_EQ(fx->requests.size(), 2u);  // the get of the undo value and the set
}

TEST_F(SetCommandTest, RefusingPluginStopsTheRequest) {
  std::shared_ptr<PluginValues> first = AddPlugin("first", R"({"preset":{"depth":1}})");
  std::shared_ptr<PluginValues> second = AddPlugin("second", R"({"preset":{"depth":1}})");
  const std::string before = WholeTree();
  const CJsonResult result =
      Set(R"({"first":{"refuse":1},"preset":{"agcwide":{"drive":3.5}},"second":{"preset":{"depth":2}}})");
  EXPECT_EQ(result.ToString(), "refused in first");
  EXPECT_EQ(WholeTree(), before);
  EXPECT_EQ(Text(second->values), R"({"preset":{"depth":1}})");
  EXPECT_TRUE(History().undo.entries.empty());
}

// A request only for a plugin never reaches the instance's document, and its
// step is found through the "preset" member inside the plugin's member.
TEST_F(SetCommandTest, PluginOnlyRequest) {
  std::shared_ptr<PluginValues> fx = AddPlugin("fx", R"({"preset":{"depth":1}})");
  const int handedOver = hooks_.chain->applyChanged.load();
  ASSERT_TRUE(Set(R"({"fx":{"preset":{"depth":4}}})").ok);
  EXPECT_EQ(hooks_.chain->applyChanged.load(), handedOver);
  ASSERT_EQ(History().undo.entries.size(), 1u);
  EXPECT_EQ(Text(History().undo.entries.back().action), R"({"fx":{"preset":{"depth":1}}})");
  ASSERT_TRUE(processing_.UndoSteps(1));
  EXPECT_EQ(Text(fx->values), R"({"preset":{"depth":1}})");
}

}  // namespace
}  // namespace brelvox::test
