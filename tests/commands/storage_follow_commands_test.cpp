// What JSON clients see of the storage being followed: the instance's own
// saves show them only what the commands changed; a state file changed by
// another process reaches every client's next "change".
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/json.h"
#include "tests/commands/station_fixture.h"
#include "tests/presets/temp_directory.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/file_writers.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::Ask;

// Asks for both trees and the changed flag at once, so an unexpected extra member shows up in the
// exact comparisons below.
constexpr char kChange[] = R"({"change":{"settings":null,"preset":null,"status":{"preset_changed":null}}})";

// Longer than the watch holds back a rewrite in place.
void LetEchoesArrive() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

// Two clients share one instance: the commander issues the changes and the other asks only for
// "change". Its exact answers would reveal members touched by the instance reading its own files
// back.
TEST(StorageFollowCommands, OwnSavesShowOtherClientsOnlyWhatTheCommandsChanged) {
  test::TempDirectory directory;
  test::Station station(directory.Root(), {{"STATE_ONAIR", "onair"}});
  ASSERT_TRUE(station.Ready());
  test::ClientHandle commander = station.NewClient();
  test::ClientHandle other = station.NewClient();
  ASSERT_EQ(Ask(commander.get(), R"({"new":{"name":"Air","factory":"Kalmeric - Rock"}})"), R"({"new":{"name":"Air"}})");
  // Save, wait and then spend the other client's pending changes, in this order. Otherwise the
  // setup's new preset would still be part of the first compared answer.
  ASSERT_EQ(brelvoxa_SaveState(station.Handle()), 0);
  LetEchoesArrive();
  Ask(other.get(), kChange);
  // Started after the setup, so the warning count at the end covers just the three rounds that
  // follow.
  test::LogCapture capture(kWarn);

  EXPECT_EQ(Ask(commander.get(), R"({"set":{"settings":{"gain":{"in":2.5}}}})"), R"({"OK":{"command":"set"}})");
  ASSERT_EQ(brelvoxa_SaveState(station.Handle()), 0);
  LetEchoesArrive();
  EXPECT_EQ(Ask(other.get(), kChange), R"({"change":{"settings":{"gain":{"in":2.5}}}})");

  // The value has more digits than the answer below prints, so this round also covers a number
  // that is shortened when written as text.
  EXPECT_EQ(Ask(commander.get(), R"({"set":{"preset":{"agcwide":{"attack":1.3333333333333333}}}})"),
            R"({"OK":{"command":"set"}})");
  EXPECT_EQ(Ask(commander.get(), R"({"save":"Air"})"), R"({"OK":{"command":"save"}})");
  ASSERT_EQ(brelvoxa_SaveState(station.Handle()), 0);
  LetEchoesArrive();
  // No "status" member is expected: the set raised preset_changed and the save lowered it again
  // between two asks of this client, so it ends where it began.
  EXPECT_EQ(Ask(other.get(), kChange), R"({"change":{"preset":{"agcwide":{"attack":1.3333333333333}}}})");

  EXPECT_EQ(Ask(commander.get(), R"({"new":{"name":"Fresh","factory":"Kalmeric - Rock"}})"),
            R"({"new":{"name":"Fresh"}})");
  // Renamed without a pause, so a late notice about the file of "Fresh" can arrive when the preset
  // already has its new name.
  EXPECT_EQ(Ask(commander.get(), R"j({"rename":{"preset":"Fresh","name":"Renamed"}})j"),
            R"({"OK":{"command":"rename"}})");
  ASSERT_EQ(brelvoxa_SaveState(station.Handle()), 0);
  LetEchoesArrive();
  EXPECT_EQ(capture.Count(kWarn, ""), 0) << ::testing::PrintToString(capture.Messages());
  // A "get" of the name is enough here, because a new preset may differ from the last one in many
  // members.
  EXPECT_EQ(Ask(other.get(), R"({"get":{"presetinfo":{"name":null}}})"), R"({"get":{"presetinfo":{"name":"Renamed"}}})");
}

// Each client has its own record of what it has seen, so the first one's answer must not use up
// the change for the second.
TEST(StorageFollowCommands, AStateFileChangedByAnotherProcessReachesEveryClient) {
  test::TempDirectory directory;
  test::Station station(directory.Root());
  ASSERT_TRUE(station.Ready());
  // Puts a state.json on disk for the test to edit. The wait keeps the notice of this save out of
  // the capture started later.
  ASSERT_EQ(brelvoxa_SaveState(station.Handle()), 0);
  LetEchoesArrive();
  test::ClientHandle first = station.NewClient();
  test::ClientHandle second = station.NewClient();
  // Both answers are dropped; they only set the point from which the next "change" counts.
  Ask(first.get(), kChange);
  Ask(second.get(), kChange);
  test::LogCapture capture(kVerb);
  JsonValue state;
  ASSERT_TRUE(ParseJson(directory.Get("state.json"), state));
  // One member is edited and the rest is written back as read, so the expected answer holds the
  // input gain alone.
  state["settings"]["gain"]["in"].SetDouble(4.5);
  test::WriteByRename(directory.Root() / "state.json", JsonToText(state, JsonTextForm::kFile).value());
  // The file is picked up on the update thread, so the test waits for the log line before it asks
  // the clients.
  EXPECT_TRUE(test::WaitFor([&] { return capture.Count(kVerb, "State update from storage change") == 1; }));
  for (brelvoxa_client* client : {first.get(), second.get()})
    EXPECT_EQ(Ask(client, kChange), R"({"change":{"settings":{"gain":{"in":4.5}}}})");
}

// The on-air preset's file saved again elsewhere with the same values and
// another description: the description follows, and a later change of a
// setting leaves the preset unchanged.
TEST(StorageFollowCommands, TheOnAirPresetsDescriptionChangedOnDiskIsFollowed) {
  test::TempDirectory directory;
  test::Station station(directory.Root());
  ASSERT_TRUE(station.Ready());
  test::ClientHandle client = station.NewClient();
  ASSERT_EQ(Ask(client.get(), R"({"new":{"name":"Air","factory":"Kalmeric - Rock"}})"), R"({"new":{"name":"Air"}})");
  // Lets the notices for the file just created pass, so that the message awaited below comes from
  // the rewrite.
  LetEchoesArrive();
  test::LogCapture capture(kVerb5);
  JsonValue preset;
  ASSERT_TRUE(ParseJson(directory.Get("Air.pst"), preset));
  // Only "presetinfo" is edited. The sound values stay equal to those on air, which is why the
  // preset can still count as unchanged at the end.
  preset["presetinfo"]["modify"].SetString("2030-01-02T03:04:05Z");
  preset["presetinfo"]["tags"].PushBack("night", JsonAlloc());
  test::WriteByRename(directory.Root() / "Air.pst", JsonToText(preset, JsonTextForm::kFile).value());
  // Fatal on timeout, since the later "get" would otherwise read the old description. More than
  // one notice is accepted.
  ASSERT_TRUE(test::WaitFor(
      [&] { return capture.Count(kVerb5, "Preset 'Air' has been created/updated on storage") > 0; }));
  EXPECT_EQ(Ask(client.get(), R"({"set":{"settings":{"gain":{"in":2.5}}}})"), R"({"OK":{"command":"set"}})");
  // Asked after the set, so the flag shows that changing a setting did not make the preset look
  // different from its followed file.
  EXPECT_EQ(Ask(client.get(), R"({"get":{"presetinfo":{"modify":null,"tags":null},"status":{"preset_changed":null}}})"),
            R"({"get":{"presetinfo":{"modify":"2030-01-02T03:04:05Z","tags":["night"]},"status":{"preset_changed":false}}})");
}

}  // namespace
}  // namespace brelvox
