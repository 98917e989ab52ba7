// File names and read-only modes of the stored state, the state and on-air
// files, and on-air times.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "instance/processing.h"
#include "presets/factory_presets.h"
#include "presets/preset.h"
#include "presets/provider_directory.h"
#include "presets/provider_memory.h"
#include "tests/support/dates.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

// Tests how an instance turns its options into stored file names and switches, what a save puts
// into the storage, and how on-air times are kept. The option tests build an instance from one
// option at a time and read the result back through Presets(). The StateSave tests change the live
// state, call a save and then look at the files, in memory storage shared between fixture and
// instance. Several of them remove a file between two saves, so that its return or absence shows
// whether the second save wrote. Others swap in a storage that refuses writes, to see that a
// failed save stays due.
std::tm Noon(int day) { return test::CalendarTime(2024, 3, day, 12, 0, 0); }

// Makes one Set call per pair, so a table row can be handed over as a single pair.
CParameters Options(std::initializer_list<std::pair<const char*, const char*>> entries) {
  CParameters options;
  for (const auto& [key, value] : entries) options.Set(key, value);
  return options;
}

// Only one option is set per row, so the other name shows its default: "state.json" for the state,
// and an empty name, meaning no on-air file.
TEST(StateLocations, OptionValuesBecomeStoredNames) {
  struct Row {
    const char* key;
    const char* value;
    const char* stateName;
    const char* onAirName;
    const char* warning;  // "" for none
  };
  // The extension test is case-sensitive: "mystate.JSON" does not count as having ".json" and
  // becomes "mystate.JSON.json". Directories are dropped before that, so "/a/b/x.json" ends as
  // "x.json". An on-air name gets ".onair" even after ".json", which keeps "state.json" as an
  // on-air name apart from the state file itself.
  const Row rows[] = {
      {"STATE_FILENAME", "mystate", "mystate.json", "", ""},
      {"STATE_FILENAME", "mystate.JSON", "mystate.JSON.json", "", ""},
      {"STATE_FILENAME", "/a/b/x.json", "x.json", "", "The state storage path has a path in it, ignored"},
      {"STATE_FILENAME", "auth.json", "state.json", "", ""},
      {"STATE_FILENAME", "", "state.json", "", ""},
      {"STATE_ONAIR", "onair", "state.json", "onair.onair", ""},
      {"STATE_ONAIR", "state.json", "state.json", "state.json.onair", ""},
      {"STATE_ONAIR", "../x.onair", "state.json", "x.onair", "The onair storage path has a path in it, ignored"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + "=" + row.value);
    // Has to exist before the instance, so that messages logged during construction are counted.
    test::LogCapture capture;
    CCloudProcessing processing(false, Options({{row.key, row.value}}));
    EXPECT_EQ(processing.Presets().StateFileName(), row.stateName);
    EXPECT_EQ(processing.Presets().OnAirFileName(), row.onAirName);
    // This text is common to the state and the on-air warning, so a row without a warning proves
    // that neither was logged. The full text is then checked to tell which of the two it was.
    EXPECT_EQ(capture.Count(kWarn, "storage path has a path in it"), *row.warning ? 1 : 0);
    if (*row.warning) {
      EXPECT_EQ(capture.Count(kWarn, row.warning), 1);
    }
    // The accounts file's name is refused with an error and replaced by the default, while an
    // empty value falls back to the same default without one.
    EXPECT_EQ(capture.Count(kError, "The state storage path is the accounts file"),
              std::string_view(row.value) == "auth.json" ? 1 : 0);
  }
}

TEST(StateLocations, ReadOnlyAndTraceSwitches) {
  struct Row {
    const char* key;
    const char* value;
    bool stateReadOnly;
    bool trace;
  };
  // Both "0" and "false" switch STATE_RO off. DEBUG_PRESETLOAD counts as on with an empty value,
  // so being present is enough, unless the value is "0".
  const Row rows[] = {{"STATE_RO", "true", true, false},  {"STATE_RO", "0", false, false},
                      {"STATE_RO", "false", false, false}, {"DEBUG_PRESETLOAD", "", false, true},
                      {"DEBUG_PRESETLOAD", "0", false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + "=" + row.value);
    CCloudProcessing processing(false, Options({{row.key, row.value}}));
    EXPECT_EQ(processing.Presets().StateReadOnly(), row.stateReadOnly);
    EXPECT_EQ(processing.Presets().DebugPresetLoad(), row.trace);
  }
  // Before a storage is set, the instance already has a usable one, with no directory.
  CCloudProcessing processing(false, CParameters());
  EXPECT_TRUE(processing.Presets().Storage().IsOk());
  EXPECT_TRUE(processing.Presets().Storage().Directory().empty());
}

// A storage that refuses writes through its error (not its read-only
// answer), all of them or only those of one name, and keeps the access each
// written file asked for.
class Refusing : public CPreset_Provider_Memory {
 public:
  // Starts as true: a test has to clear it before a refused save can succeed.
  bool refuse = true;
  // Empty refuses each name; otherwise it is compared with the name passed to CommitFile.
  std::string only;
  // Filled only by writes that were let through, under the name of the file.
  std::map<std::string, FileAccess> access;
  // The error number is set before returning false, because the savers take the text of their log
  // message from it: ENOSPC reads "No space left on device".
  bool CommitFile(const std::filesystem::path& name, std::string_view text, FileAccess asked) override {
    if (refuse && (only.empty() || name == only)) {
      SetLastError(ENOSPC);
      return false;
    }
    access[name.string()] = asked;
    return CPreset_Provider_Memory::CommitFile(name, text, asked);
  }
};

// An instance on memory storage with the preset "Natural" on air.
class StateSave : public ::testing::Test {
 protected:
  // The tree is a copy of the named factory's values, so until a test changes it the preset has no
  // difference to store.
  StateSave() : processing_(false, CParameters()) {
    storage_ = std::make_shared<CPreset_Provider_Memory>();
    processing_.SetStorage(storage_);
    CProcessorState& state = processing_.State();
    state.presetinfo.name = "Natural";
    state.presetinfo.factory_name = "Kalmeric - Natural";
    state.preset.tree = FindFactoryPreset("Kalmeric - Natural").params;
  }
  // "(none)" tells a file that does not exist from an empty one, which gives "".
  std::string File(const char* name) {
    std::unique_ptr<std::istream> stream = storage_->OpenRead(name, std::ios_base::in);
    if (!stream) return "(none)";
    std::ostringstream text;
    text << stream->rdbuf();
    return text.str();
  }
  JsonValue Document(const char* name) { return test::Json(File(name)); }

  CCloudProcessing processing_;
  // Shared with processing_, so a test can read or remove files without the instance noticing.
  // Tests that swap the storage reset it; File() and Document() dereference it and must not be
  // called after that.
  std::shared_ptr<CPreset_Provider_Memory> storage_;
};

TEST_F(StateSave, MembersInOrderAndPresetAsDifference) {
  CPreset& presets = processing_.Presets();
  // Entered as B, then A: the stored list has to come out sorted by name, not in order of entry.
  presets.OnAirTimes()["B"] = Noon(2);
  presets.OnAirTimes()["A"] = Noon(1);
  ASSERT_TRUE(presets.SaveSettingsIfChanged());
  JsonValue state = Document("state.json");
  std::vector<std::string> names;
  for (auto& member : state.GetObject()) names.emplace_back(member.name.GetString());
  // Compared as a list of names, since comparing JSON objects would not notice a changed order.
  EXPECT_EQ(names, (std::vector<std::string>{"settings", "history", "processorname", "presetinfo", "preset",
                                             "undoredo", "presetfilters", "presetonairtime"}));
  // Null stands for "same as the factory". The on-air time is left out of "presetinfo" and stored
  // in "presetonairtime" instead.
  EXPECT_TRUE(state["preset"].IsNull());
  EXPECT_FALSE(state["presetinfo"].HasMember("onair"));
  EXPECT_EQ(state["presetonairtime"],
            test::Json(R"([{"name":"A","onair":"2024-03-01T12:00:00Z"},{"name":"B","onair":"2024-03-02T12:00:00Z"}])"));

  // Inverting the value guarantees a difference whatever the factory holds. Only the block with
  // that difference is stored, hence one member, "agc".
  processing_.State().preset.tree.agc.on = !processing_.State().preset.tree.agc.on;
  ASSERT_TRUE(presets.SaveSettingsIfChanged());
  state = Document("state.json");
  ASSERT_TRUE(state["preset"].IsObject());
  EXPECT_EQ(state["preset"].MemberCount(), 1u);
  EXPECT_TRUE(state["preset"].HasMember("agc"));
}

TEST_F(StateSave, AnUnchangedSaveWritesNothingAndAFailedOneIsRetried) {
  CPreset& presets = processing_.Presets();
  // With no times at all the member is still written, as an empty array.
  presets.OnAirTimes().clear();
  ASSERT_TRUE(presets.SaveSettingsIfChanged());
  EXPECT_EQ(Document("state.json")["presetonairtime"], JsonValue(rapidjson::kArrayType));
  // Whether something changed is judged against the content last saved, not against the storage,
  // so the removed file does not come back.
  ASSERT_TRUE(storage_->Remove("state.json"));
  {
    test::LogCapture capture;
    EXPECT_TRUE(presets.SaveSettingsIfChanged());
    EXPECT_TRUE(capture.Messages().empty());
    EXPECT_EQ(File("state.json"), "(none)");
  }
  processing_.State().processorname = "changed";
  storage_->SetReadOnly(true);
  {
    test::LogCapture capture;
    // A read-only state is no failure: both calls return true, and the second logs nothing, as the
    // same content is reported once.
    EXPECT_TRUE(presets.SaveSettingsIfChanged());
    EXPECT_TRUE(presets.SaveSettingsIfChanged());
    EXPECT_EQ(capture.Count(kVerb3, "Settings changes detected (but state is read-only)"), 1);
  }
  // Needs a new change, since the read-only saves have already dealt with the previous content.
  processing_.State().processorname = "changed again";
  // A storage that refuses the write through its error (not its read-only
  // answer): the next save with the same content writes it.
  auto refusing = std::make_shared<Refusing>();
  processing_.SetStorage(refusing);
  storage_.reset();
  {
    test::LogCapture capture;
    EXPECT_FALSE(presets.SaveSettingsIfChanged());
    // One refused write gives two errors: one names the temporary file, the other says which part
    // of the state was not saved.
    EXPECT_EQ(capture.Count(kError, "Failed to save  state.json.tmp:No space left on device"), 1);
    EXPECT_EQ(capture.Count(kError, "Failed to save settings state (No space left on device)"), 1);
  }
  // Nothing in the state changes here. The save writes only because the failed one did not record
  // its content as saved.
  refusing->refuse = false;
  EXPECT_TRUE(presets.SaveSettingsIfChanged());
  EXPECT_TRUE(refusing->Exists("state.json"));
  EXPECT_EQ(refusing->access["state.json"], FileAccess::kPrivate) << "the settings hold the share password";
}

TEST_F(StateSave, AFailedOnAirWriteIsRetried) {
  CPreset& presets = processing_.Presets();
  presets.ResolveOnAirFilePath("onair");
  auto refusing = std::make_shared<Refusing>();
  // Only the on-air file is refused, so the same call saves the state file and still returns
  // false.
  refusing->only = "onair.onair";
  processing_.SetStorage(refusing);
  storage_.reset();
  {
    test::LogCapture capture;
    EXPECT_FALSE(presets.SaveSettingsIfChanged());
    EXPECT_EQ(capture.Count(kError, "Failed to save on-air state (No space left on device)"), 1);
  }
  EXPECT_TRUE(refusing->Exists("state.json"));
  refusing->refuse = false;
  // The settings are already stored and unchanged, which must not keep the on-air file from being
  // tried again.
  EXPECT_TRUE(presets.SaveSettingsIfChanged());
  EXPECT_TRUE(refusing->Exists("onair.onair"));
}

TEST_F(StateSave, OnAirFileOnlyWhenConfiguredAndChanged) {
  CPreset& presets = processing_.Presets();
  // Without an on-air name the save has nothing to do and reports success.
  EXPECT_TRUE(presets.SaveOnAirIfChanged());
  EXPECT_TRUE(storage_->List().empty());
  presets.ResolveOnAirFilePath("onair");
  ASSERT_TRUE(presets.SaveSettingsIfChanged());
  JsonValue onAir = Document("onair.onair");
  EXPECT_EQ(onAir.MemberCount(), 1u);
  EXPECT_EQ(onAir["presetinfo"], Document("state.json")["presetinfo"]);
  ASSERT_TRUE(storage_->Remove("onair.onair"));
  // The on-air time is not part of the stored "presetinfo", so a new time alone must not cause a
  // write; a new name, further down, does.
  processing_.State().presetinfo.onair = CurrentUtcTime();  // not stored
  EXPECT_TRUE(presets.SaveOnAirIfChanged());
  EXPECT_EQ(File("onair.onair"), "(none)");
  processing_.State().presetinfo.name = "Other";
  EXPECT_TRUE(presets.SaveOnAirIfChanged());
  EXPECT_EQ(std::string(Document("onair.onair")["presetinfo"]["name"].GetString()), "Other");
}

TEST_F(StateSave, AMissingFactoryStoresTheWholePreset) {
  // No factory has this name, so there is nothing to take a difference from and the whole tree is
  // written: more than 10 members, where a single changed block gives one.
  processing_.State().presetinfo.factory_name = "invalid";
  test::LogCapture capture;
  ASSERT_TRUE(processing_.Presets().SaveSettingsIfChanged());
  EXPECT_EQ(capture.Count(kError, "Factory invalid not found for current preset Natural"), 1);
  JsonValue state = Document("state.json");
  ASSERT_TRUE(state["preset"].IsObject());
  EXPECT_GT(state["preset"].MemberCount(), 10u);
}

TEST(OnAirTimes, RecordedInTheMapAndTheList) {
  CCloudProcessing processing(false, CParameters());
  CPreset& presets = processing.Presets();
  CProcessorState& state = processing.State();
  PresetInfo listed = DefaultPresetInfo();
  listed.name = "A";
  // Only "A" is listed; "B", put on air later, must enter the map without touching the list.
  state.presetlist = {listed};
  const std::tm before = CurrentUtcTime();
  state.presetinfo.name = "A";
  state.presetinfo.onair = CurrentUtcTime();
  presets.RecordOnAirTime();
  ASSERT_EQ(presets.OnAirTimes().count("A"), 1u);
  // Copies, because timegm takes a non-const pointer and may adjust the fields. The comparison
  // allows equality, as both times can fall in the same second.
  std::tm recorded = presets.OnAirTimes()["A"];
  std::tm early = before;
  EXPECT_GE(timegm(&recorded), timegm(&early));
  EXPECT_EQ(timegm(&state.presetlist[0].onair), timegm(&recorded));
  state.presetinfo.name = "B";
  presets.RecordOnAirTime();
  EXPECT_EQ(presets.OnAirTimes().size(), 2u);
  EXPECT_EQ(state.presetlist[0].name, "A");
  state.presetinfo.name = "A";
  // An all-zero time means that no on-air time is known: recording it erases the map entry and
  // clears the time in the list.
  state.presetinfo.onair = std::tm{};
  presets.RecordOnAirTime();
  EXPECT_EQ(presets.OnAirTimes().count("A"), 0u);
  EXPECT_EQ(state.presetlist[0].onair.tm_year, 0);
  EXPECT_EQ(DefaultPresetInfo().factory_name, "invalid");
}

}  // namespace
}  // namespace brelvox
