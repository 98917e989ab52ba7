// The start-up load: an empty storage, a restart, damaged state files, a
// factory that no longer exists, the on-air file and the old layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "instance/processing.h"
#include "params/param_json.h"
#include "presets/factory_presets.h"
#include "presets/preset.h"
#include "presets/provider_directory.h"
#include "tests/presets/temp_directory.h"
#include "tests/support/dates.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

// A storage whose reads of one name fail with an error number.
class FailingReads : public CPreset_Provider_Directory {
 public:
  // Compared with the name given to OpenRead. While it is empty, reads go through to the
  // directory, so a test can clear it to end the failure.
  std::filesystem::path failing;
  // Turned into the text of the logged error; EIO reads "Input/output error".
  int error = EIO;
  // Sets the error before returning null, so that the load can tell a read failure from a missing
  // file.
  std::unique_ptr<std::istream> OpenRead(const std::filesystem::path& name, std::ios_base::openmode mode) override {
    if (name == failing) {
      SetLastError(error);
      return nullptr;
    }
    return CPreset_Provider_Directory::OpenRead(name, mode);
  }
};

// A storage whose writes fail as on a full disk.
class FullDisk : public CPreset_Provider_Directory {
 public:
  // Refuses each name without touching the directory.
  bool CommitFile(const std::filesystem::path&, std::string_view, FileAccess) override {
    SetLastError(ENOSPC);
    return false;
  }
};

// With the zone set to UTC, Noon(1) stands for 2024-03-01T12:00:00Z.
std::tm Noon(int day) { return test::CalendarTime(2024, 3, day, 12, 0, 0); }

// Works on a real temporary directory. Each Start() builds a new instance on it, so calling it
// twice in a test plays a restart, with only the files carried over.
class StateLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = directory_.Root();
    // The two hooks keep a retry from depending on the machine the test runs on and from really
    // waiting.
    hooks_.runningInContainer = [] { return false; };
    hooks_.sleep = [](int) {};
    // Hands over a pointer to a member, so hooks_ must stay alive until TearDown takes it back.
    SetStorageRetryHooks(&hooks_);
  }
  // Runs before the members are destroyed, so the hook pointer is cleared while hooks_ still
  // exists.
  void TearDown() override { SetStorageRetryHooks(nullptr); }
  // A new instance on the directory, loaded; options as given.
  std::unique_ptr<CCloudProcessing> Start(const CParameters& options = CParameters(),
                                          std::shared_ptr<CPreset_Provider_Directory> storage = nullptr) {
    auto processing = std::make_unique<CCloudProcessing>(false, options);
    if (!storage) storage = std::make_shared<CPreset_Provider_Directory>();
    // The storage has to be tied to root_ before the load, and must be set on the instance before
    // LoadState() reads through it.
    EXPECT_TRUE(storage->CheckStateDirectory(root_));
    processing->SetStorage(storage);
    // Kept for the test to check: false means that the stored state was not used.
    loaded_ = processing->Presets().LoadState();
    return processing;
  }
  void Put(const std::filesystem::path& name, const std::string& text) { directory_.Put(name, text); }
  // Gives "(none)" for a file that does not exist, which the tests use to check that nothing was
  // written or left behind.
  std::string Get(const std::filesystem::path& name) { return directory_.Get(name); }
  JsonValue Document(const std::filesystem::path& name) { return test::Json(Get(name)); }
  // Sorted because a directory is listed in no particular order, while the tests use front() and
  // binary_search on the result.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared first, so the zone is in force before the other members are built and until they are
  // gone.
  test::ScopedTimeZone zone_{"UTC"};
  test::TempDirectory directory_;
  std::filesystem::path root_;
  StorageRetryHooks hooks_;
  // Starts as true, so a test that expects false cannot pass without a load.
  bool loaded_ = true;
};

TEST_F(StateLoad, AnEmptyDirectoryStartsFromTheFactoryPresets) {
  test::LogCapture capture;
  auto processing = Start();
  EXPECT_FALSE(loaded_);
  // On a first start the missing state file is logged as an error, and the load then goes on to
  // the default state.
  EXPECT_EQ(capture.Count(kError, "Loading state.json: failed to read file (No such file or directory)"), 1);
  EXPECT_EQ(capture.Count(kInfo, "Initializing default state"), 1);
  std::vector<std::string> files = Files();
  // One ".pst" file for each of the 25 factory presets, plus "state.json", makes 26.
  EXPECT_EQ(files.size(), 26u);
  EXPECT_EQ(files.front(), "AC Loud.pst");
  EXPECT_TRUE(std::binary_search(files.begin(), files.end(), "Rock.pst"));
  EXPECT_TRUE(std::binary_search(files.begin(), files.end(), "state.json"));
  const CProcessorState& state = processing->State();
  EXPECT_EQ(state.presetinfo.name, "Natural");
  EXPECT_EQ(state.presetinfo.factory_name, "Kalmeric - Natural");
  EXPECT_EQ(Document("state.json")["presetinfo"]["name"], JsonValue("Natural"));
  EXPECT_EQ(state.factorylist.size(), 25u);
}

// Without the stored default's file (a full disk; a read-only store, which
// lists presets it never writes) the default factory goes on air.
TEST_F(StateLoad, AFirstStartWithoutFilesPutsTheDefaultFactoryOnAir) {
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full disk" : "read-only store");
    std::shared_ptr<CPreset_Provider_Directory> storage =
        full ? std::make_shared<FullDisk>() : std::make_shared<CPreset_Provider_Directory>();
    // Only the second round is read-only; in the first the storage accepts the attempt and fails
    // with ENOSPC.
    storage->SetReadOnly(!full);
    test::LogCapture capture;
    auto processing = Start(CParameters(), storage);
    EXPECT_TRUE(Files().empty());
    EXPECT_EQ(processing->State().presetinfo.name, "Natural");
    EXPECT_EQ(processing->State().presetinfo.factory_name, "Kalmeric - Natural");
    // Compares "logged at least once" with the kind of round: the full disk must report the failed
    // save, while the read-only store must not report one.
    EXPECT_EQ(capture.Count(kError, "Failed to save settings state (No space left on device)") >= 1, full);
  }
}

TEST_F(StateLoad, ARestartRestoresTheStateAndSavesNothingUnchanged) {
  {
    // The block ends the first instance before the second one starts, so whatever the second one
    // knows comes from the files.
    auto processing = Start();
    CProcessorState& state = processing->State();
    state.settings.gain.in = 2.5;
    state.settings.rds.ps = "RADIO";
    state.processorname = "Studio A";
    // Leaves a single difference from the factory, so the stored preset has one member, "agc".
    state.preset.tree.agc.on = !state.preset.tree.agc.on;
    JsonValue action(rapidjson::kObjectType);
    action.AddMember("set", 1, JsonAlloc());
    state.undoredo.PushUndo(Noon(1), action);
    state.presetfilters.library = {"Kalmeric"};
    state.presetfilters.newtags = {"loud", "pop"};
    processing->Presets().OnAirTimes()["Rock"] = Noon(1);
    ASSERT_TRUE(processing->SaveStateIfChanged());
  }
  JsonValue stored = Document("state.json");
  ASSERT_TRUE(stored["preset"].IsObject());
  EXPECT_EQ(stored["preset"].MemberCount(), 1u);
  // Starts after the first run, whose missing state file logs an error that would spoil the counts
  // below.
  test::LogCapture capture;
  auto processing = Start();
  EXPECT_TRUE(loaded_);
  const CProcessorState& state = processing->State();
  EXPECT_EQ(state.settings.gain.in, 2.5);
  EXPECT_EQ(state.settings.rds.ps, "RADIO");
  EXPECT_EQ(state.processorname, "Studio A");
  EXPECT_EQ(state.presetinfo.name, "Natural");
  EXPECT_NE(state.preset.tree.agc.on, FindFactoryPreset("Kalmeric - Natural").params.agc.on);
  // The inverted value was saved in the state but not in the preset's own file, so after the
  // restart the preset still counts as changed.
  EXPECT_TRUE(state.status.preset_changed);
  ASSERT_EQ(state.undoredo.undo.entries.size(), 1u);
  EXPECT_EQ(state.presetfilters.library, std::vector<std::string>{"Kalmeric"});
  EXPECT_EQ(state.presetfilters.newtags, (std::vector<std::string>{"loud", "pop"}));
  ASSERT_EQ(processing->Presets().OnAirTimes().count("Rock"), 1u);
  EXPECT_EQ(processing->Presets().OnAirTimes()["Rock"].tm_mday, 1);
  // An empty text matches any message, so this rules out errors of every kind during the restart.
  EXPECT_EQ(capture.Count(kError, ""), 0);
  EXPECT_EQ(capture.Count(kVerb, "ignored unknown member"), 0);
  // Nothing changed since the load: the save writes nothing.
  std::filesystem::remove(root_ / "state.json");
  EXPECT_TRUE(processing->SaveStateIfChanged());
  EXPECT_EQ(Get("state.json"), "(none)");
}

TEST_F(StateLoad, ADamagedStateFileIsSetAsideBeforeTheDefaultState) {
  // In order: JSON cut short, no JSON at all, valid JSON with neither "settings" nor "presetinfo",
  // and an empty file. All four must end the same way.
  const char* damaged[] = {"{\"settings\":{", "not json", "{\"processorname\":\"x\"}", ""};
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    // Each round needs a fresh directory, as the one before leaves its presets, state and ".bad"
    // files.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directory(root_);
    Put("state.json", text);
    // The name ".bad" is already taken. That earlier copy must survive, so the damaged file goes
    // to "state.json.bad1".
    Put("state.json.bad", "earlier");
    auto processing = Start();
    EXPECT_FALSE(loaded_);
    EXPECT_EQ(Get("state.json.bad"), "earlier");
    EXPECT_EQ(Get("state.json.bad1"), text);
    // The default state is written under the usual name, which is why the damaged text has to be
    // moved away first.
    EXPECT_EQ(Document("state.json")["presetinfo"]["name"], JsonValue("Natural"));
  }
}

// Files saved again by an editor that puts a byte-order mark before them and
// ends lines with CRLF still read: the state and the preset are kept.
TEST_F(StateLoad, FilesWithAByteOrderMarkAndCrlfLinesAreRead) {
  {
    auto processing = Start();
    // Values other than the defaults, so that falling back to the default state would show.
    processing->State().settings.gain.in = 2.5;
    processing->State().processorname = "Studio A";
    ASSERT_TRUE(processing->SaveStateIfChanged());
  }
  for (const char* name : {"state.json", "Rock.pst"}) {
    // The three bytes of the UTF-8 byte-order mark.
    std::string text = "\xEF\xBB\xBF";
    for (const char c : Get(name)) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Put(name, text);
  }
  test::LogCapture capture;
  auto processing = Start();
  EXPECT_TRUE(loaded_);
  EXPECT_EQ(capture.Count(kError, ""), 0);
  EXPECT_EQ(processing->State().settings.gain.in, 2.5);
  EXPECT_EQ(processing->State().processorname, "Studio A");
  // A file taken for damaged would have been moved here.
  EXPECT_EQ(Get("state.json.bad"), "(none)");
  const std::vector<PresetInfo>& list = processing->State().presetlist;
  // Covers the altered preset file as the checks above cover the state: Rock must still be listed.
  EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const PresetInfo& entry) { return entry.name == "Rock"; }));
}

// With the state read-only the state file is not touched, damaged or not.
TEST_F(StateLoad, ADamagedStateFileStaysInPlaceWhenTheStateIsReadOnly) {
  const char* damaged[] = {"{\"settings\":{", "{\"processorname\":\"x\"}"};
  CParameters options;
  options.Set("STATE_RO", "1");
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    Put("state.json", text);
    // The default state is used in memory only: the damaged file is neither moved to ".bad" nor
    // replaced.
    auto processing = Start(options);
    EXPECT_FALSE(loaded_);
    EXPECT_EQ(Get("state.json"), text);
    EXPECT_EQ(Get("state.json.bad"), "(none)");
  }
}

TEST_F(StateLoad, AnUnreadableStateFileIsNeverOverwritten) {
  // The content is sound and only reading it fails. A read error says nothing about the content,
  // so the file may be neither set aside nor replaced.
  Put("state.json", "{\"settings\":{}}");
  auto storage = std::make_shared<FailingReads>();
  storage->failing = "state.json";
  test::LogCapture capture;
  auto processing = Start(CParameters(), storage);
  EXPECT_FALSE(loaded_);
  EXPECT_EQ(capture.Count(kError, "Loading state.json: failed to read file (Input/output error)"), 1);
  // Makes a save due, so that the file staying as it was shows the save being held back and not
  // merely having nothing to write.
  processing->State().processorname = "changed";
  processing->SaveStateIfChanged();
  EXPECT_EQ(Get("state.json"), "{\"settings\":{}}");
  EXPECT_EQ(Get("state.json.bad"), "(none)");
}

TEST_F(StateLoad, AFactoryMissingFromTheTableStillRestoresTheRest) {
  // The stored preset is a difference from "Kalmeric - Gone" and cannot be applied without that
  // factory's values; settings, undo history and filters do not depend on it.
  Put("state.json", R"({"settings":{"gain":{"in":3.0}},"processorname":"Kept",
      "presetinfo":{"name":"Old","factory_name":"Kalmeric - Gone"},
      "preset":{"agc":{"on":false}},
      "undoredo":{"undo":{"tevorax_class":{"name":"stack","set":[{"time":"2024-03-01T12:00:00Z","action":{"a":1}}]}}},
      "presetfilters":{"library":["X"],"tags":[],"newlibrary":[],"newtags":[]}})");
  test::LogCapture capture;
  auto processing = Start();
  EXPECT_TRUE(loaded_);
  const CProcessorState& state = processing->State();
  EXPECT_EQ(capture.Count(kError, "Loading preset Old: failed to load factory Kalmeric - Gone"), 1);
  EXPECT_EQ(state.presetinfo.factory_name, "Kalmeric - Natural");
  EXPECT_EQ(state.settings.gain.in, 3.0);
  EXPECT_EQ(state.processorname, "Kept");
  EXPECT_EQ(state.presetfilters.library, std::vector<std::string>{"X"});
  EXPECT_EQ(state.undoredo.undo.entries.size(), 1u);
  // The stored "agc" difference is dropped, not laid over the replacement factory, so the preset
  // equals that factory and does not count as changed.
  EXPECT_TRUE(ParamBlockEquals(state.preset, state.factory));
  EXPECT_FALSE(state.status.preset_changed);
}

TEST_F(StateLoad, TheOnAirFilesPresetRunsWithItsOwnValues) {
  // The state was saved with A on air; the on-air file names B since.
  const FactoryPreset& natural = FindFactoryPreset("Kalmeric - Natural");
  // Both differences below invert the factory's value, so the test holds whatever the factory has
  // there.
  const bool agcOn = natural.params.agc.on;
  // A is the plain factory preset, B has "agc" inverted, and the state file holds A with "agcwide"
  // inverted as an unsaved change. Each difference can thus be traced to the file it came from.
  Put("A.pst", R"({"presetinfo":{"name":"A","factory_name":"Kalmeric - Natural"},"preset":null})");
  Put("B.pst", std::string(R"({"presetinfo":{"name":"B","factory_name":"Kalmeric - Natural"},"preset":{"agc":{"on":)") +
                   (agcOn ? "false" : "true") + "}}}");
  Put("state.json", std::string(R"({"settings":{},"presetinfo":{"name":"A","factory_name":"Kalmeric - Natural"},)") +
                        R"("preset":{"agcwide":{"on":)" + (natural.params.agcwide.on ? "false" : "true") + "}}}");
  Put("onair.onair", R"({"presetinfo":{"name":"B","factory_name":"Kalmeric - Natural"}})");
  CParameters options;
  options.Set("STATE_ONAIR", "onair");
  auto processing = Start(options);
  const CProcessorState& state = processing->State();
  EXPECT_EQ(state.presetinfo.name, "B");
  // The "agc" value comes from B's own file. The "agcwide" difference belongs to A and must not be
  // carried over to B, and B running just as its file has it is not marked as changed.
  EXPECT_NE(state.preset.tree.agc.on, agcOn);
  EXPECT_EQ(state.preset.tree.agcwide.on, natural.params.agcwide.on);
  EXPECT_FALSE(state.status.preset_changed);
}

// An on-air file that cannot be used leaves the state file's own preset on
// air with every stored setting; the next save writes the on-air file again.
// Only a state file without "presetinfo" falls back to the default state.
TEST_F(StateLoad, AnUnusableOnAirFileFallsBackToTheStatesOwnPreset) {
  // Left without its closing brace on purpose: "good" adds the "presetinfo" and closes it, "bare"
  // only closes it.
  const std::string settings = R"({"settings":{"gain":{"in":-6.0}},"processorname":"Kept")";
  const std::string good = settings + R"(,"presetinfo":{"name":"A","factory_name":"Kalmeric - Natural"}})";
  const std::string bare = settings + "}";
  struct Row {
    const char* label;
    // Refers to one of the strings above, which have to outlive the rows.
    const std::string& state;
    const char* onAir;  // null: no on-air file
    bool unreadable;    // reading the on-air file fails with EIO
    // Compared as part of a message, so a row can stop early, as "(JSON" does before the parser's
    // own wording.
    const char* error;
  };
  const Row rows[] = {
      {"missing", good, nullptr, false, "Loading onair.onair: failed to read file (No such file or directory)"},
      {"cut short", good, R"({"presetinfo":{"name":"B")", false, "Loading onair.onair: failed to read file (JSON"},
      {"unreadable", good, "{}", true, "Loading onair.onair: failed to read file (Input/output error)"},
      {"no presetinfo", good, "{}", false, "Loading onair.onair: no presetinfo or preset"},
      {"state without presetinfo", bare, nullptr, false, "Loading onair.onair: failed to read file"},
  };
  CParameters options;
  options.Set("STATE_ONAIR", "onair");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directory(root_);
    Put("A.pst", R"({"presetinfo":{"name":"A","factory_name":"Kalmeric - Natural"},"preset":null})");
    Put("state.json", row.state);
    if (row.onAir) Put("onair.onair", row.onAir);
    // With no failing name set, this acts as a plain directory storage.
    auto storage = std::make_shared<FailingReads>();
    if (row.unreadable) storage->failing = "onair.onair";
    test::LogCapture capture;
    auto processing = Start(options, storage);
    EXPECT_EQ(capture.Count(kError, row.error), 1) << ::testing::PrintToString(capture.Messages());
    const CProcessorState& state = processing->State();
    // Only the last row has no preset to fall back to. Its on-air error is logged as well, but the
    // load then ends in the default state.
    if (row.state == bare) {
      EXPECT_FALSE(loaded_);
      EXPECT_EQ(capture.Count(kInfo, "Initializing default state"), 1);
      continue;
    }
    EXPECT_TRUE(loaded_);
    // The default state would replace the stored settings, so it must not be started while the
    // state names its own preset.
    EXPECT_EQ(capture.Count(kInfo, "Initializing default state"), 0);
    EXPECT_EQ(state.presetinfo.name, "A");
    EXPECT_EQ(state.settings.gain.in, -6.0);
    EXPECT_EQ(state.processorname, "Kept");
    // Ends the read failure, so the storage answers normally for the save.
    storage->failing.clear();
    // The settings are as loaded, yet the on-air file has to be written, now naming A, the preset
    // that really is on air.
    ASSERT_TRUE(processing->SaveStateIfChanged());
    EXPECT_EQ(Document("state.json")["settings"]["gain"]["in"], JsonValue(-6.0));
    EXPECT_EQ(Document("onair.onair")["presetinfo"]["name"], JsonValue("A"));
  }
}

// A state file that names no preset on air, with no on-air file to name
// one, is set aside before the default state is written over its name.
TEST_F(StateLoad, AStateWithoutItsPresetOnAirIsSetAsideBeforeTheDefaultState) {
  const std::string stored = R"({"settings":{"gain":{"in":-6.0}},"processorname":"Kept"})";
  struct Row {
    const char* label;
    // With the option set, the configured on-air file is looked for; without it, the load tries
    // "onair.json" of the old layout.
    const char* onAirOption;  // STATE_ONAIR, or null
    const char* oldOnAir;     // "onair.json", or null
  };
  const Row rows[] = {
      {"configured on-air file missing", "onair", nullptr},
      {"old on-air file missing", nullptr, nullptr},
      {"old on-air file without presetinfo", nullptr, "{}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove_all(root_);
    std::filesystem::create_directory(root_);
    Put("state.json", stored);
    if (row.oldOnAir) Put("onair.json", row.oldOnAir);
    CParameters options;
    if (row.onAirOption) options.Set("STATE_ONAIR", row.onAirOption);
    auto processing = Start(options);
    EXPECT_FALSE(loaded_);
    // The stored settings are not used in this case, so the copy set aside is what keeps them.
    EXPECT_EQ(Get("state.json.bad"), stored);
    EXPECT_EQ(Document("state.json")["presetinfo"]["name"], JsonValue("Natural"));
  }
}

TEST_F(StateLoad, TheOldTwoFileLayoutIsConverted) {
  // Neither file is enough alone: the state lacks its "presetinfo", and the on-air file holds
  // nothing else. Without STATE_ONAIR the load joins the two.
  Put("state.json", R"({"settings":{},"processorname":"Old layout"})");
  Put("onair.json", R"({"presetinfo":{"name":"Natural","factory_name":"Kalmeric - Natural"}})");
  test::LogCapture capture;
  auto processing = Start();
  EXPECT_TRUE(loaded_);
  EXPECT_EQ(capture.Count(kWarn, "Converted old (2 files) state to new (1 file) state !"), 1);
  // The old file is gone right after the start, and the state file has taken over its "presetinfo"
  // without a separate call to save.
  EXPECT_EQ(Get("onair.json"), "(none)");
  JsonValue state = Document("state.json");
  EXPECT_EQ(state["presetinfo"]["name"], JsonValue("Natural"));
  EXPECT_EQ(state["processorname"], JsonValue("Old layout"));
}

TEST_F(StateLoad, TheOldOnAirFileStaysWhenTheStateIsNotWritten) {
  const std::string oldState = R"({"settings":{},"processorname":"Old layout"})";
  Put("state.json", oldState);
  Put("onair.json", R"({"presetinfo":{"name":"Natural","factory_name":"Kalmeric - Natural"}})");
  CParameters options;
  // The state may not be written, so the joined state exists only in memory, although the
  // conversion is logged as usual.
  options.Set("STATE_RO", "1");
  test::LogCapture capture;
  auto processing = Start(options);
  EXPECT_EQ(capture.Count(kWarn, "Converted old (2 files) state to new (1 file) state !"), 1);
  EXPECT_EQ(processing->State().presetinfo.name, "Natural");
  EXPECT_EQ(Get("state.json"), oldState);
  // This file still holds the only stored "presetinfo"; removing it would leave the next start
  // without a preset on air.
  EXPECT_NE(Get("onair.json"), "(none)");
}

// A state file of another version loads with its unknown members ignored,
// each logged once.
TEST_F(StateLoad, UnknownMembersOfTheStateFileAreIgnoredAndLoggedOnce) {
  // Holds an unknown value inside a known block, an unknown block within the settings and an
  // unknown array at the top, to cover each depth.
  Put("state.json", R"({"settings":{"gain":{"in":3.0,"future":1},"futureblock":{}},"processorname":"Kept",)"
                    R"("presetinfo":{"name":"Natural","factory_name":"Kalmeric - Natural"},"futuretop":[1]})");
  // The messages are logged at kVerb, so the capture has to be opened at that level.
  test::LogCapture capture(kVerb);
  // Starts twice in one process: a second load must not log the same paths again.
  for (int i = 0; i < 2; ++i) {
    auto processing = Start();
    EXPECT_EQ(processing->State().settings.gain.in, 3.0);
    EXPECT_EQ(processing->State().processorname, "Kept");
  }
  for (const char* path : {"settings.gain.future", "settings.futureblock", "futuretop"})
    EXPECT_EQ(capture.Count(kVerb, std::string("Loading state.json: ignored unknown member ") + path), 1) << path;
  // The total equals the three paths above, so no known member is reported as unknown.
  EXPECT_EQ(capture.Count(kVerb, "ignored unknown member"), 3);
}

// A state file that does not read at the start (a directory, a FIFO) is
// kept: nothing is written over it, and once it is gone the live state is
// written, changes made meanwhile included.
TEST_F(StateLoad, AKeptStateFileThatGoesLetsTheStateBeSavedAgain) {
  // Opening a FIFO that has no writer normally blocks, so that round also shows that the load does
  // not hang on one.
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "directory");
    const std::filesystem::path file = root_ / "state.json";
    if (fifo)
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    else
      std::filesystem::create_directory(file);
    test::LogCapture capture;
    auto processing = Start();
    EXPECT_EQ(capture.Count(kError, "Loading state.json: the state file is kept as it is"), 1);
    processing->State().settings.gain.in = -6;
    // The result is not checked here; what counts is that the directory or FIFO is still there
    // afterwards.
    processing->SaveStateIfChanged();
    EXPECT_EQ(std::filesystem::is_fifo(file), fifo);
    EXPECT_EQ(std::filesystem::is_directory(file), !fifo);
    std::filesystem::remove(file);
    // The gain was changed while saving was held back, and must reach the new file without another
    // change.
    EXPECT_TRUE(processing->SaveStateIfChanged());
    EXPECT_EQ(Document("state.json")["settings"]["gain"]["in"], JsonValue(-6.0));
    // Each round creates its own kind of entry under this name, which fails if one already exists.
    std::filesystem::remove(file);
  }
}

TEST_F(StateLoad, ADirectoryNamedLikeTheStateFileIsRefused) {
  // The option value "x" becomes "x.json", the name of this directory.
  std::filesystem::create_directory(root_ / "x.json");
  CParameters options;
  options.Set("STATE_FILENAME", "x");
  test::LogCapture capture;
  auto processing = Start(options);
  EXPECT_EQ(capture.Count(kError, "The state storage path is a directory, reverting to default"), 1);
  // The name is acceptable as text; what lies under it in the storage rules it out. The start then
  // goes on as if no name had been given and saves to the default file.
  EXPECT_EQ(processing->Presets().StateFileName(), "state.json");
  EXPECT_TRUE(std::filesystem::exists(root_ / "state.json"));
}

}  // namespace
}  // namespace brelvox
