#include "commands/undo_engine.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "presets/preset.h"
#include "presets/provider_memory.h"
#include "tests/commands/set_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox::test {
namespace {

constexpr const char* kDrive = R"({"preset":{"agcwide":{"drive":null}}})";

std::string DriveRequest(double value) {
  return R"({"preset":{"agcwide":{"drive":)" + Text(JsonValue(value)) + "}}}";
}

TEST(UndoShapes, Shape) {
  EXPECT_EQ(Text(JsonShape(Json(
                R"({"preset":{"agcwide":{"drive":3.5,"drive_on":true},"parameq":{"eq_freq":[100,400,1000,4000]}}})"))),
            R"({"preset":{"agcwide":{"drive":null,"drive_on":null},"parameq":{"eq_freq":null}}})");
  EXPECT_TRUE(JsonShape(Json("[1]")).IsNull());
}

TEST(UndoShapes, StepCountsAreTruncatedAndHeld) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const std::pair<const char*, int32_t> cases[] = {
      {"3", 3},           {"-3", -3},         {"0", 0},
      {"2.9", 2},         {"-2.9", -2},       {"1e10", kMax},
      {"-1e10", kMin},    {"4294967297", kMax}, {"18446744073709551615", kMax},
      {"-9223372036854775808", kMin}, {"2147483647", kMax}, {"1e400", kMax},
  };
  for (const auto& [text, count] : cases) {
    SCOPED_TRACE(text);
    JsonValue number;
    if (std::string_view(text) == "1e400") {
      number.SetDouble(std::numeric_limits<double>::infinity());
    } else {
      number = Json(text);
    }
    EXPECT_EQ(StepCountFromJson(number), count);
  }
}

using UndoEngineTest = SetCommandTest;

// Changes of the same shape within 5 s of the last recorded step merge into
// it; the window counts from the recorded step.
TEST_F(UndoEngineTest, BurstsMergeIntoOneStep) {
  struct Case {
    const char* name;
    std::vector<std::string> requests;  // 1 s apart unless gap says otherwise
    double gap;
    size_t steps;
  };
  const Case cases[] = {
      {"same member 2 s", {DriveRequest(1), DriveRequest(2)}, 2, 1},
      {"same member 6 s", {DriveRequest(1), DriveRequest(2)}, 6, 2},
      {"other member", {DriveRequest(1), R"({"preset":{"agcwide":{"attack":5}}})"}, 1, 2},
      {"bool types",
       {R"({"preset":{"agcwide":{"drive_on":true}}})", R"({"preset":{"agcwide":{"drive_on":false}}})",
        R"({"preset":{"agcwide":{"drive_on":true}}})"},
       1,
       2},
      {"window from the step", {DriveRequest(1), DriveRequest(2), DriveRequest(3), DriveRequest(4)}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CProcessingInstance instance(false, CParameters(), 64);
    int64_t now = 1'000'000'000'000;
    instance.UndoEngine().SetClock([&] { return now; });
    // drive_on starts true in the stored default; the bool case starts from false.
    ASSERT_TRUE(instance.ApplySet(nullptr, Json(R"({"preset":{"agcwide":{"drive_on":false}}})"), kSetRequestFlags,
                                  true)
                    .ok);
    for (const std::string& request : c.requests) {
      ASSERT_TRUE(instance.ApplySet(nullptr, Json(request), kSetRequestFlags, false).ok) << request;
      now += static_cast<int64_t>(c.gap * 1e9);
    }
    EXPECT_EQ(instance.State().undoredo.undo.entries.size(), c.steps);
  }
}

TEST_F(UndoEngineTest, UndoOfAMergedBurstRestoresTheFirstValue) {
  ASSERT_TRUE(Set(DriveRequest(1)).ok);
  AdvanceSeconds(2);
  ASSERT_TRUE(Set(DriveRequest(2)).ok);
  ASSERT_EQ(History().undo.entries.size(), 1u);
  ASSERT_TRUE(processing_.UndoSteps(1));
  EXPECT_EQ(Current(kDrive), DriveRequest(0));
  EXPECT_EQ(Text(History().redo.entries.back().action), DriveRequest(2));
}

TEST_F(UndoEngineTest, ThirtyOneStepsKeepThirty) {
  for (int i = 1; i <= 31; ++i) {
    ASSERT_TRUE(Set(DriveRequest(i * 0.1)).ok);
    AdvanceSeconds(6);
  }
  ASSERT_EQ(History().undo.entries.size(), 30u);
  EXPECT_EQ(Text(History().undo.entries.front().action), DriveRequest(0.1));
  int32_t taken = 0;
  EXPECT_FALSE(processing_.UndoSteps(40, &taken));
  EXPECT_EQ(taken, 30);
  EXPECT_EQ(Current(kDrive), DriveRequest(0.1));
}

TEST_F(UndoEngineTest, UndoRedoAndANewStep) {
  ASSERT_TRUE(Set(R"({"preset":{"agcwide":{"drive":3.5,"attack":5}}})").ok);
  const std::string changed = Current(R"({"preset":{"agcwide":{"drive":null,"attack":null}}})");
  AdvanceSeconds(6);
  ASSERT_TRUE(processing_.UndoSteps(1));
  EXPECT_EQ(Current(R"({"preset":{"agcwide":{"drive":null,"attack":null}}})"),
            R"({"preset":{"agcwide":{"drive":0.0,"attack":1.0}}})");
  EXPECT_TRUE(History().undo.entries.empty());
  ASSERT_EQ(History().redo.entries.size(), 1u);
  EXPECT_FALSE(processing_.State().status.preset_changed);

  ASSERT_TRUE(processing_.RedoSteps(1));
  EXPECT_EQ(Current(R"({"preset":{"agcwide":{"drive":null,"attack":null}}})"), changed);
  EXPECT_TRUE(processing_.State().status.preset_changed);
  EXPECT_EQ(History().undo.entries.size(), 1u);
  EXPECT_TRUE(History().redo.entries.empty());

  ASSERT_TRUE(processing_.UndoSteps(1));
  AdvanceSeconds(6);
  ASSERT_TRUE(Set(DriveRequest(2)).ok);
  EXPECT_TRUE(History().redo.entries.empty());
}

// After an undo within the window, a change shaped like the new top step
// merges into it and the undone step stays redoable.
TEST_F(UndoEngineTest, UndoWithinTheWindowKeepsRedo) {
  ASSERT_TRUE(Set(DriveRequest(1)).ok);
  AdvanceSeconds(6);
  ASSERT_TRUE(Set(DriveRequest(2)).ok);
  AdvanceSeconds(1);
  ASSERT_TRUE(processing_.UndoSteps(1));
  ASSERT_TRUE(Set(DriveRequest(5)).ok);
  EXPECT_EQ(History().undo.entries.size(), 1u);
  EXPECT_EQ(History().redo.entries.size(), 1u);
}

// A change within the window of the last step but after a preset load is a
// step of its own: merged into the loaded history's top step, its undo would
// go back to a value of that preset's past instead of the one it replaced.
TEST_F(UndoEngineTest, AChangeAfterAPresetLoadDoesNotMergeIntoItsHistory) {
  processing_.SetStorage(std::make_shared<CPreset_Provider_Memory>());
  CPreset& presets = processing_.Presets();
  ASSERT_TRUE(presets.Load(std::string("A"), std::string("Kalmeric - Rock"), true).ok);
  ASSERT_TRUE(Set(DriveRequest(1)).ok);
  AdvanceSeconds(6);
  ASSERT_TRUE(Set(DriveRequest(2)).ok);
  ASSERT_TRUE(presets.Save(std::string("A"), true).ok);
  ASSERT_TRUE(presets.Load(std::string("B"), std::string("Kalmeric - AC"), true).ok);
  ASSERT_TRUE(Set(DriveRequest(5)).ok);
  AdvanceSeconds(1);
  ASSERT_TRUE(presets.Load(std::string("A"), std::string(), true).ok);
  const size_t stored = History().undo.entries.size();
  ASSERT_TRUE(Set(DriveRequest(7)).ok);
  EXPECT_EQ(History().undo.entries.size(), stored + 1);
  ASSERT_TRUE(processing_.UndoSteps(1));
  EXPECT_EQ(Current(kDrive), DriveRequest(2));
}

TEST_F(UndoEngineTest, StepCounts) {
  const std::string before = WholeTree();
  for (const int32_t count : {0, -3}) {
    int32_t taken = -1;
    EXPECT_TRUE(processing_.UndoSteps(count, &taken));
    EXPECT_TRUE(processing_.RedoSteps(count, &taken));
    EXPECT_EQ(taken, 0);
  }
  EXPECT_FALSE(processing_.UndoSteps(1));
  EXPECT_EQ(WholeTree(), before);

  ASSERT_TRUE(Set(DriveRequest(3.5)).ok);
  int32_t taken = 0;
  EXPECT_FALSE(processing_.UndoSteps(3, &taken));
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(Current(kDrive), DriveRequest(0));
  EXPECT_FALSE(processing_.RedoSteps(2, &taken));
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(Current(kDrive), DriveRequest(3.5));
}

// A step whose action cannot be applied stays where it is, on both stacks,
// and the state is unchanged; the steps below it are not reached.
TEST_F(UndoEngineTest, FailedStepKeepsBothStacks) {
  ASSERT_TRUE(Set(DriveRequest(1)).ok);
  AdvanceSeconds(6);
  ASSERT_TRUE(Set(DriveRequest(2)).ok);
  ASSERT_TRUE(processing_.UndoSteps(1));
  UndoRedoHistory& history = processing_.State().undoredo;
  for (UndoRedoStack* stack : {&history.undo, &history.redo}) {
    SCOPED_TRACE(stack == &history.undo ? "undo" : "redo");
    stack->Push(std::tm{}, Json(R"({"preset":{"agcwide":{"drive":3},"limiter":{"drive":1e308}}})"));
    const UndoRedoHistory kept = history;
    const std::string before = WholeTree();
    int32_t taken = -1;
    const bool ok = stack == &history.undo ? processing_.UndoSteps(2, &taken) : processing_.RedoSteps(2, &taken);
    EXPECT_FALSE(ok);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(WholeTree(), before);
    EXPECT_EQ(history.undo.entries, kept.undo.entries);
    EXPECT_EQ(history.redo.entries, kept.redo.entries);
    EXPECT_EQ(history.undo.pushed, kept.undo.pushed);
    EXPECT_EQ(history.redo.pushed, kept.redo.pushed);
    stack->PopNewest();
  }
}

TEST_F(UndoEngineTest, WatchedMemberThatIsNoObject) {
  struct Case {
    const char* request;
    int warnings;
  };
  const Case cases[] = {
      {R"({"preset":5})", 1},
      {R"({"preset":null})", 0},
      {R"({"settings":{"r128":{"on":true}}})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    LogCapture log;
    processing_.UndoEngine().SubmitChange(Json(R"({"preset":{}})"), Json(c.request));
    EXPECT_TRUE(History().undo.entries.empty());
    EXPECT_EQ(log.Count(kWarn, std::string("Submit ") + c.request + " change preset but is not object"), c.warnings);
  }
}

// The warning names the request without the password a set may carry with
// the member.
TEST_F(UndoEngineTest, TheNoObjectWarningShowsNoPassword) {
  AddPlugin("fx", R"({"preset":{"depth":1}})");
  LogCapture log;
  ASSERT_TRUE(Set(R"({"fx":{"preset":5},"settings":{"metadata":{"password":"s3cret"}}})").ok);
  EXPECT_EQ(processing_.State().settings.metadata.password, "s3cret");
  EXPECT_TRUE(History().undo.entries.empty());
  EXPECT_EQ(log.Count(kWarn, " change preset but is not object"), 1);
  for (int32_t severity : {kError, kWarn, kInfo, kVerb, kVerb3, kVerb4, kVerb5}) {
    SCOPED_TRACE(severity);
    EXPECT_EQ(log.Count(severity, "s3cret"), 0);
  }
}

TEST_F(UndoEngineTest, UnreadableCurrentValuesRecordNothing) {
  LogCapture log;
  EXPECT_TRUE(processing_.UndoEngine().GetValueForUndo(Json(R"({"presetlist[3]":null})"), nullptr).IsNull());
  EXPECT_EQ(log.Count(kWarn, "Undoredo GetValueForUndo FAILED"), 1);
  EXPECT_TRUE(processing_.UndoEngine().GetValueForUndo(Json("[1]"), nullptr).IsNull());
}

// With plugins in undo, a step's values are read and written through a
// stand-in client whose contexts reach the same plugins.
TEST_F(UndoEngineTest, StepsReachThePlugins) {
  std::shared_ptr<PluginValues> fx = AddPlugin("fx", R"({"preset":{"depth":1}})");
  ASSERT_TRUE(Set(R"({"fx":{"preset":{"depth":7}},"preset":{"agcwide":{"drive":3.5}}})").ok);
  ASSERT_TRUE(processing_.UndoSteps(1));
  EXPECT_EQ(Text(fx->values), R"({"preset":{"depth":1}})");
  EXPECT_EQ(Current(kDrive), DriveRequest(0));
  ASSERT_EQ(History().redo.entries.size(), 1u);
  EXPECT_EQ(Text(History().redo.entries.back().action),
            R"({"preset":{"agcwide":{"drive":3.5}},"fx":{"preset":{"depth":7}}})");
  ASSERT_TRUE(processing_.RedoSteps(1));
  EXPECT_EQ(Text(fx->values), R"({"preset":{"depth":7}})");
}

// A step that names a preset loads it, and the load replaces the history with
// the preset's own: the step then leaves that history as it was loaded.
TEST_F(UndoEngineTest, StepThatLoadsAPresetKeepsTheLoadedHistory) {
  processing_.SetStorage(std::make_shared<CPreset_Provider_Memory>());
  CPreset& presets = processing_.Presets();
  ASSERT_TRUE(presets.Load(std::string("A"), std::string("Kalmeric - Rock"), true).ok);
  ASSERT_TRUE(presets.Save(std::string("A"), true).ok);
  ASSERT_TRUE(presets.Load(std::string("B"), std::string("Kalmeric - AC"), true).ok);
  ASSERT_TRUE(Set(DriveRequest(1)).ok);
  AdvanceSeconds(6);
  ASSERT_TRUE(Set(R"({"preset":{"agcwide":{"attack":5}}})").ok);
  ASSERT_TRUE(presets.Save(std::string("B"), true).ok);
  const UndoRedoHistory storedB = History();
  ASSERT_EQ(storedB.undo.entries.size(), 2u);

  AdvanceSeconds(6);
  ASSERT_TRUE(Set(R"({"preset":{"agcwide":{"drive":3.5}},"presetinfo":{"name":"A"}})").ok);
  ASSERT_EQ(processing_.State().presetinfo.name, "A");
  ASSERT_EQ(History().undo.entries.size(), 1u);
  EXPECT_EQ(Text(History().undo.entries.back().action),
            R"({"preset":{"agcwide":{"drive":1.0}},"presetinfo":{"name":"B"}})");

  ASSERT_TRUE(processing_.UndoSteps(1));
  EXPECT_EQ(processing_.State().presetinfo.name, "B");
  EXPECT_EQ(History().undo.entries, storedB.undo.entries);
  EXPECT_EQ(History().redo.entries, storedB.redo.entries);
}

// A step that loads a preset whose stored history holds that same step on top
// is taken once per request: a count of steps does not go on loading the
// preset again and again, each load bringing the step back.
TEST_F(UndoEngineTest, AStepThatLoadsAPresetEndsACountOfSteps) {
  processing_.SetStorage(std::make_shared<CPreset_Provider_Memory>());
  CPreset& presets = processing_.Presets();
  ASSERT_TRUE(presets.Load(std::string("A"), std::string("Kalmeric - Rock"), true).ok);
  ASSERT_TRUE(presets.Save(std::string("A"), true).ok);
  ASSERT_TRUE(Set(R"({"preset":{"agcwide":{"drive":3.5}},"presetinfo":{"name":"A"}})").ok);
  ASSERT_TRUE(presets.Save(std::string("A"), true).ok);
  ASSERT_EQ(History().undo.entries.size(), 1u);

  int32_t taken = 0;
  EXPECT_TRUE(processing_.UndoSteps(1000, &taken));
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(processing_.State().presetinfo.name, "A");
}

}  // namespace
}  // namespace brelvox::test
