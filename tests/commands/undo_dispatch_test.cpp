// Undo and redo through the JSON commands of a running instance, on an
// injected clock: merged bursts, the bound of 30 steps, redo after undo, a
// step that cannot be applied and requests that record no step.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "commands/undo_engine.h"
#include "tests/commands/station_fixture.h"

namespace brelvox {
namespace {

using test::Ask;
using test::Parsed;

constexpr char kDrive[] = R"({"get":{"preset":{"agcwide":{"drive":null}}}})";
constexpr char kHistory[] = R"({"get":{"undoredo":null}})";

// The number goes through the JSON writer, and the four closing braces match the four objects
// opened before it. SetDrive(2) asks for a drive of 2.
std::string SetDrive(double value) {
  JsonValue number(value);
  return R"({"set":{"preset":{"agcwide":{"drive":)" + *JsonToText(number) + "}}}}";
}

// Members are built in the order station, client, clock value, and the client is released before
// the station it belongs to.
class UndoCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come first: a fatal failure here skips the test body and keeps the next line from using
    // an instance that did not start.
    ASSERT_TRUE(station_.Ready());
    station_.Instance().Processing().UndoEngine().SetClock([this] { return now_.load(); });
  }
  // The clock counts nanoseconds, so Advance(6) adds 6,000,000,000. No test has to sleep to leave
  // the merge window.
  void Advance(double seconds) { now_ += static_cast<int64_t>(seconds * 1e9); }
  std::string Command(const std::string& request, int32_t* needSave = nullptr) {
    return Ask(client_.get(), request, needSave);
  }
  // Entries of one stack, as a client's "get" sees them.
  size_t Steps(const char* stack) {
    // The count comes from the JSON answer and not from the engine, so it also covers how the
    // history is written out. An answer of another form fails the test and counts as 0.
    JsonValue answer = Parsed(Command(kHistory));
    const JsonValue& set = answer["get"]["undoredo"][stack]["tevorax_class"]["set"];
    EXPECT_TRUE(set.IsArray());
    return set.IsArray() ? set.Size() : 0;
  }

  test::Station station_;
  test::ClientHandle client_ = station_.NewClient();
  // Starts at 1000 seconds. It is atomic because the station runs an update thread beside the
  // test's own.
  std::atomic<int64_t> now_{1'000'000'000'000};
};

// Times from the start: drive 1 at 0 s, drive 2 at 2 s merges into it, drive 3 at 8 s is past the
// 5 s window, and attack at 9 s has another shape. That makes three steps.
TEST_F(UndoCommands, BurstsAndTheirUndo) {
  const std::string original = Command(kDrive);
  ASSERT_EQ(Command(SetDrive(1)), R"({"OK":{"command":"set"}})");
  Advance(2);
  ASSERT_EQ(Command(SetDrive(2)), R"({"OK":{"command":"set"}})");
  EXPECT_EQ(Steps("undo"), 1u);
  Advance(6);
  ASSERT_EQ(Command(SetDrive(3)), R"({"OK":{"command":"set"}})");
  Advance(1);
  ASSERT_EQ(Command(R"({"set":{"preset":{"agcwide":{"attack":5}}}})"), R"({"OK":{"command":"set"}})");
  EXPECT_EQ(Steps("undo"), 3u);
  // Settings are not undoable.
  ASSERT_EQ(Command(R"({"set":{"settings":{"r128":{"on":true}}}})"), R"({"OK":{"command":"set"}})");
  EXPECT_EQ(Steps("undo"), 3u);

  int32_t needSave = 0;
  // Takes back the attack and then drive 3, which leaves 2, the last value of the merged burst.
  EXPECT_EQ(Command(R"({"undo":2})", &needSave), R"({"OK":{"command":"undo"}})");
  EXPECT_EQ(needSave, 1);
  EXPECT_EQ(Command(kDrive), R"({"get":{"preset":{"agcwide":{"drive":2.0}}}})");
  // A null count means one step. It undoes the whole burst, so the drive returns to its original
  // value and not to 1.
  EXPECT_EQ(Command(R"({"undo":null})"), R"({"OK":{"command":"undo"}})");
  EXPECT_EQ(Command(kDrive), original);
  EXPECT_EQ(Steps("redo"), 3u);
  // Replays the burst and then drive 3; the attack step remains on the redo stack.
  EXPECT_EQ(Command(R"({"redo":2})"), R"({"OK":{"command":"redo"}})");
  EXPECT_EQ(Command(kDrive), R"({"get":{"preset":{"agcwide":{"drive":3.0}}}})");
  // A new step after the undo empties redo.
  Advance(6);
  // The six seconds before this matter: a change of the same shape inside the window could merge
  // into the top step and leave redo filled.
  ASSERT_EQ(Command(SetDrive(4)), R"({"OK":{"command":"set"}})");
  EXPECT_EQ(Steps("redo"), 0u);
}

// The 31st step pushes out the oldest, the one that led back to the original drive. The oldest one
// left restores 0.1, the value set first.
TEST_F(UndoCommands, ThirtyOneStepsKeepThirty) {
  for (int i = 1; i <= 31; ++i) {
    ASSERT_EQ(Command(SetDrive(i * 0.1)), R"({"OK":{"command":"set"}})");
    Advance(6);
  }
  EXPECT_EQ(Steps("undo"), 30u);
  int32_t needSave = 0;
  // The count is held to the largest 32-bit integer. All 30 steps are taken before the stack runs
  // out, so the answer is an error while needSave is still 1.
  EXPECT_EQ(Command(R"({"undo":1e10})", &needSave), R"({"ERROR":{"command":"undo","message":"failed"}})");
  EXPECT_EQ(needSave, 1);
  EXPECT_EQ(Command(kDrive), R"({"get":{"preset":{"agcwide":{"drive":0.1}}}})");
  EXPECT_EQ(Steps("redo"), 30u);
}

// A preset file that brings a step which cannot be applied: the undo answers
// "failed" and both stacks and the state stay as they were.
TEST(UndoCommandsOnFiles, StepThatCannotBeAppliedIsKept) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("brelvox_undo_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // station starts. Its step pairs a drive that can be applied with a limiter drive that cannot.
  std::ofstream(dir / "Bad.pst")
      << R"({"presetinfo":{"name":"Bad","factory_name":"Kalmeric - Rock"},"undoredo":{"undo":{"tevorax_class":)"
         R"({"name":"stack","set":[{"time":null,"action":{"preset":{"agcwide":{"drive":3},)"
         R"("limiter":{"drive":1e308}}}}]}}}})";
  {
    // The inner scope ends the client and then the station, which stops its update thread, before
    // the directory is removed.
    test::Station station(dir);
    ASSERT_TRUE(station.Ready());
    test::ClientHandle client = station.NewClient();
    auto command = [&](const std::string& request, int32_t* needSave = nullptr) {
      return Ask(client.get(), request, needSave);
    };
    ASSERT_EQ(command(R"({"load":"Bad"})"), R"({"OK":{"command":"load"}})");
    const std::string history = command(kHistory);
    // Proves that the step survived the load. With an empty stack the undo would fail as well and
    // the test would show nothing.
    ASSERT_NE(history.find(R"("limiter":{"drive":1e308})"), std::string::npos) << history;
    // Taken whole, so a step applied by half, with the drive at 3, would be noticed.
    const std::string state = command(R"({"get":{"preset":null,"settings":null}})");
    // 7 is neither answer of the flag, so the 0 expected below must have been written by the
    // command.
    int32_t needSave = 7;
    EXPECT_EQ(command(R"({"undo":null})", &needSave), R"({"ERROR":{"command":"undo","message":"failed"}})");
    EXPECT_EQ(needSave, 0);
    EXPECT_EQ(command(kHistory), history);
    EXPECT_EQ(command(R"({"get":{"preset":null,"settings":null}})"), state);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brelvox
