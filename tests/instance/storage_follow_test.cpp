// An instance following its storage directory: its own saves come back as
// change events and change nothing; files changed, added or removed by other
// processes are followed.
#include <event2/event.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "core/json.h"
#include "instance/processing.h"
#include "presets/preset.h"
#include "presets/provider_directory.h"
#include "services/event_services.h"
#include "services/file_watch.h"
#include "tests/instance/processing_fixture.h"
#include "tests/presets/temp_directory.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/file_writers.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

constexpr const char* kRock = "Kalmeric - Rock";
constexpr int kRenameSettleMs = 120;   // a rename is reported at once
constexpr int kRewriteSettleMs = 500;  // a rewrite in place is held back 300 ms

enum class Writer { kRename, kInPlace };

class StorageFollow : public ::testing::Test {
 protected:
  // An instance on the directory with the preset "Air" on air and every
  // file written and its echo handled.
  void Start(CParameters options = CParameters()) {
    test::EnsureEventLibrary();
    processing_ = std::make_unique<CProcessingInstance>(false, options, 64);
    auto storage = std::make_shared<CPreset_Provider_Directory>();
    ASSERT_TRUE(storage->CheckStateDirectory(directory_->Root()));
    processing_->SetStorage(storage);
    processing_->LoadStoredState();
    ASSERT_TRUE(services_->Start());
    ASSERT_TRUE(processing_->OnUpdateLoopStart(services_));
    ASSERT_NE(processing_->StorageWatch(), nullptr);
    ASSERT_TRUE(Presets().New(kRock, std::string("Air")).ok);
    ASSERT_TRUE(Presets().New(kRock, std::string("Other")).ok);
    ASSERT_TRUE(Presets().Load(std::string("Air"), std::nullopt, true).ok);
    ASSERT_TRUE(processing_->SaveStateIfChanged());
    RunFor(kRewriteSettleMs);
    ASSERT_EQ(State().presetinfo.name, "Air");
    capture_.Clear();
    appliedBefore_ = hooks_.chain->applyChanged.load();
  }
  void TearDown() override {
    if (processing_) processing_->OnUpdateLoopStop();
    services_->Stop();
  }
  // A fresh directory, services and instance for the next row.
  void Restart() {
    TearDown();
    processing_.reset();
    services_ = std::make_shared<services::CEventServices>();
    directory_ = std::make_unique<test::TempDirectory>();
  }

  void RunFor(int ms) {
    const timeval period{ms / 1000, (ms % 1000) * 1000};
    event_base_loopexit(services_->Base(), &period);
    event_base_loop(services_->Base(), 0);
  }
  CPreset& Presets() { return processing_->Presets(); }
  CProcessorState& State() { return processing_->State(); }
  std::filesystem::path File(const std::string& name) { return directory_->Root() / name; }
  JsonValue ReadJson(const std::string& name) {
    JsonValue value;
    EXPECT_TRUE(ParseJson(directory_->Get(name), value)) << name;
    return value;
  }
  // Writes the document as another process would and lets the instance follow.
  void WriteJson(const std::string& name, const JsonValue& value, Writer writer = Writer::kRename) {
    const std::string text = JsonToText(value, JsonTextForm::kFile).value();
    if (writer == Writer::kRename)
      test::WriteByRename(File(name), text);
    else
      test::RewriteInPlace(File(name), text);
    RunFor(writer == Writer::kRename ? kRenameSettleMs : kRewriteSettleMs);
  }
  // Another process names the preset in the file's "presetinfo".
  void NamePresetIn(const std::string& file, const char* preset) {
    JsonValue document = ReadJson(file);
    document["presetinfo"]["name"].SetString(preset, JsonAlloc());
    WriteJson(file, document);
  }
  int Warnings() const {
    int count = 0;
    for (const test::CapturedRecord& record : capture_.Records()) count += record.severity <= kWarn;
    return count;
  }
  int Applied() const { return hooks_.chain->applyChanged.load() - appliedBefore_; }
  static void SetMember(JsonValue& object, const char* group, const char* key, JsonValue value) {
    JsonValue& parent = object[group];
    parent.RemoveMember(key);
    parent.AddMember(JsonValue(key, JsonAlloc()), value, JsonAlloc());
  }

  test::ProcessingHooksScope hooks_{true};
  std::unique_ptr<test::TempDirectory> directory_ = std::make_unique<test::TempDirectory>();
  test::LogCapture capture_{kDebug};
  std::shared_ptr<services::CEventServices> services_ = std::make_shared<services::CEventServices>();
  std::unique_ptr<CProcessingInstance> processing_;
  int appliedBefore_ = 0;
};

TEST_F(StorageFollow, OwnSavesChangeNothing) {
  CParameters options;
  options.Set("STATE_ONAIR", "onair");
  Start(options);
  // A settings change saved, then the preset on air changed and saved: the
  // file keeps 13 decimals, the live value all of them.
  State().settings.gain.in = 2.5;
  ASSERT_TRUE(processing_->SaveStateIfChanged());
  RunFor(kRenameSettleMs);
  State().preset.tree.agcwide.attack = 1.3333333333333333;
  State().status.preset_changed = true;
  ASSERT_TRUE(Presets().Save(std::nullopt, true).ok);
  ASSERT_TRUE(processing_->SaveStateIfChanged());
  RunFor(kRenameSettleMs);
  const std::tm onAir = State().presetinfo.onair;
  const uint32_t undoPushed = State().undoredo.undo.pushed;
  ASSERT_TRUE(Presets().New(kRock, std::string("Fresh")).ok);
  RunFor(kRenameSettleMs);
  ASSERT_TRUE(Presets().Rename("Fresh", "Renamed").ok);
  RunFor(kRewriteSettleMs);

  EXPECT_EQ(Warnings(), 0) << ::testing::PrintToString(capture_.Messages());
  EXPECT_EQ(capture_.Count(kVerb, "State update from storage change"), 0);
  EXPECT_EQ(capture_.Count(kVerb, "On-air preset update from storage change"), 0);
  EXPECT_EQ(State().preset.tree.agcwide.attack, 1.3333333333333333) << "the preset on air was reloaded";
  EXPECT_EQ(State().presetinfo.name, "Air");
  EXPECT_EQ(std::mktime(const_cast<std::tm*>(&State().presetinfo.onair)), std::mktime(const_cast<std::tm*>(&onAir)));
  EXPECT_EQ(State().undoredo.undo.pushed, undoPushed);
  EXPECT_FALSE(State().status.preset_changed);
  EXPECT_EQ(State().settings.gain.in, 2.5);
  EXPECT_EQ(Applied(), 0);
}

TEST_F(StorageFollow, EchoOfTheLastSaveKeepsALaterUnsavedChange) {
  Start();
  State().settings.gain.in = 2.5;
  ASSERT_TRUE(processing_->SaveStateIfChanged());
  // A client's change after the save, before its echo is handled.
  State().settings.gain.out = -2;
  RunFor(kRewriteSettleMs);
  EXPECT_EQ(State().settings.gain.out, -2);
  EXPECT_EQ(State().settings.gain.in, 2.5);
  EXPECT_EQ(capture_.Count(kVerb, "State update from storage change"), 0);
  EXPECT_EQ(Warnings(), 0);
}

TEST_F(StorageFollow, AnotherProcessChangesOneSettingsMember) {
  for (Writer writer : {Writer::kRename, Writer::kInPlace}) {
    SCOPED_TRACE(writer == Writer::kRename ? "rename" : "in place");
    Start();
    State().settings.gain.out = -1.5;
    ASSERT_TRUE(processing_->SaveStateIfChanged());
    RunFor(kRenameSettleMs);
    capture_.Clear();
    JsonValue state = ReadJson("state.json");
    SetMember(state["settings"], "gain", "in", JsonValue(4.5));
    state["settings"]["gain"].RemoveMember("out");  // a member the file lacks keeps its value
    WriteJson("state.json", state, writer);
    EXPECT_EQ(State().settings.gain.in, 4.5);
    EXPECT_EQ(State().settings.gain.out, -1.5);
    EXPECT_EQ(capture_.Count(kVerb, "State update from storage change"), 1);
    EXPECT_EQ(Applied(), 1) << "the chain receives the change";
    EXPECT_EQ(Warnings(), 0);
    Restart();
  }
}

TEST_F(StorageFollow, TheStateFileOrElseTheOnAirFileNamesThePresetOnAir) {
  Start();
  NamePresetIn("state.json", "Other");
  EXPECT_EQ(State().presetinfo.name, "Other") << "without an on-air file";
  EXPECT_EQ(capture_.Count(kVerb, "State update from storage change"), 1);
  Restart();

  CParameters options;
  options.Set("STATE_ONAIR", "onair");
  Start(options);
  NamePresetIn("state.json", "Other");
  EXPECT_EQ(State().presetinfo.name, "Air");
  NamePresetIn("onair.onair", "Other");
  EXPECT_EQ(State().presetinfo.name, "Other");
  EXPECT_EQ(capture_.Count(kVerb, "On-air preset update from storage change : Other"), 1);
}

TEST_F(StorageFollow, OnAirFileCases) {
  struct Row {
    const char* label;
    const char* named;     // the preset the written on-air file names
    bool pending;          // unsaved changes on air
    const char* logged;    // the line expected
    int32_t severity;
  };
  const Row rows[] = {
      {"pending changes", "Other", true,
       "On-air has been updated on storage, but pending modifications are not saved, not following", kWarn},
      {"names the preset on air", "Air", false, "ReloadOnAir no change, so no reload Air==Air", kVerb5},
      {"names a missing preset", "Missing", false, "On-air preset update from storage failed", kWarn},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    CParameters options;
    options.Set("STATE_ONAIR", "onair");
    Start(options);
    State().preset.tree.agcwide.attack = 3;
    State().status.preset_changed = row.pending;
    const std::tm onAir = State().presetinfo.onair;
    JsonValue document(rapidjson::kObjectType);
    JsonValue info(rapidjson::kObjectType);
    info.AddMember("name", JsonValue(row.named, JsonAlloc()), JsonAlloc());
    info.AddMember("factory_name", JsonValue(kRock, JsonAlloc()), JsonAlloc());
    document.AddMember("presetinfo", info, JsonAlloc());
    WriteJson("onair.onair", document);
    EXPECT_EQ(capture_.Count(row.severity, row.logged), 1) << ::testing::PrintToString(capture_.Messages());
    EXPECT_EQ(State().presetinfo.name, "Air");
    EXPECT_EQ(State().preset.tree.agcwide.attack, 3) << "the values on air stay";
    EXPECT_EQ(State().status.preset_changed, row.pending);
    EXPECT_EQ(std::mktime(const_cast<std::tm*>(&State().presetinfo.onair)),
              std::mktime(const_cast<std::tm*>(&onAir)));
    Restart();
  }
}

TEST_F(StorageFollow, DeletedStateOrOnAirFileIsWrittenAgainByTheNextSave) {
  CParameters options;
  options.Set("STATE_ONAIR", "onair");
  Start(options);
  for (const auto& [file, warning] : {std::pair{"state.json", "State has been deleted on storage"},
                                      std::pair{"onair.onair", "On-air has been deleted on storage"}}) {
    SCOPED_TRACE(file);
    std::filesystem::remove(File(file));
    RunFor(kRenameSettleMs);
    EXPECT_EQ(capture_.Count(kWarn, warning), 1);
    // Nothing else changed, and the file is written all the same.
    ASSERT_TRUE(processing_->SaveStateIfChanged());
    EXPECT_TRUE(std::filesystem::exists(File(file)));
    RunFor(kRenameSettleMs);
  }
  EXPECT_EQ(Warnings(), 2);
  EXPECT_EQ(capture_.Count(kVerb, "update from storage change"), 0);
}

// A state file that another process damages, leaves without settings or
// deletes is written again from the live state by the delayed save it asks
// for; a read-only state asks none.
TEST_F(StorageFollow, AStateFileDamagedOrDeletedOnDiskIsWrittenAgain) {
  struct Row {
    const char* label;
    const char* text;  // written in place; null: the file is deleted
    bool readOnly;
  };
  const Row rows[] = {
      {"emptied", "", false},
      {"cut short", R"({"settings":{"gain":)", false},
      {"no settings", "{}", false},
      {"no object", "[]", false},
      {"deleted", nullptr, false},
      {"emptied, read-only", "", true},
      {"deleted, read-only", nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    CParameters options;
    if (row.readOnly) options.Set("STATE_RO", "1");
    Start(options);
    int requests = 0;
    processing_->SetDelayedSaveRequest([&] { ++requests; });
    State().settings.gain.in = -6;
    ASSERT_TRUE(processing_->SaveStateIfChanged());
    // A read-only state writes nothing: the file as it would be written.
    if (row.readOnly)
      test::WriteByRename(File("state.json"), JsonToText(Presets().StateDocument(), JsonTextForm::kFile).value());
    RunFor(kRenameSettleMs);
    ASSERT_EQ(ReadJson("state.json")["settings"]["gain"]["in"], JsonValue(-6.0));
    if (row.text) {
      test::RewriteInPlace(File("state.json"), row.text);
      RunFor(kRewriteSettleMs);
    } else {
      std::filesystem::remove(File("state.json"));
      RunFor(kRenameSettleMs);
    }
    EXPECT_EQ(requests, row.readOnly ? 0 : 1);
    EXPECT_EQ(State().settings.gain.in, -6);
    // What the delayed save does.
    ASSERT_TRUE(processing_->SaveStateIfChanged());
    if (row.readOnly)
      EXPECT_EQ(directory_->Get("state.json"), row.text ? row.text : "(none)");
    else
      EXPECT_EQ(ReadJson("state.json")["settings"]["gain"]["in"], JsonValue(-6.0));
    Restart();
  }
}

TEST_F(StorageFollow, PresetFilesAddedChangedAndRemoved) {
  Start();
  auto listed = [this](const std::string& name) {
    for (const PresetInfo& info : State().presetlist)
      if (info.name == name) return true;
    return false;
  };
  // A new file from another process.
  JsonValue added = ReadJson("Other.pst");
  added["presetinfo"]["name"].SetString("Added", JsonAlloc());
  WriteJson("Added.pst", added);
  EXPECT_TRUE(listed("Added"));

  // The on-air preset's file with other values, nothing pending: reloaded,
  // and the state file follows.
  int requests = 0;
  processing_->SetDelayedSaveRequest([&] { ++requests; });
  JsonValue air = ReadJson("Air.pst");
  JsonValue values(rapidjson::kObjectType);
  values.AddMember("agcwide", JsonValue(rapidjson::kObjectType), JsonAlloc());
  values["agcwide"].AddMember("attack", 7.0, JsonAlloc());
  air.RemoveMember("preset");
  air.AddMember("preset", values, JsonAlloc());
  WriteJson("Air.pst", air, Writer::kInPlace);
  EXPECT_EQ(State().preset.tree.agcwide.attack, 7.0);
  EXPECT_FALSE(State().status.preset_changed);
  EXPECT_EQ(requests, 1);

  // With pending changes only the saved reference follows.
  State().preset.tree.agcwide.attack = 9;
  State().status.preset_changed = true;
  air["preset"]["agcwide"]["attack"].SetDouble(8.0);
  WriteJson("Air.pst", air);
  EXPECT_EQ(State().preset.tree.agcwide.attack, 9);
  EXPECT_EQ(State().saved.tree.agcwide.attack, 8);
  EXPECT_TRUE(State().status.preset_changed);

  // Deleting it marks the values on air as unsaved.
  State().status.preset_changed = false;
  std::filesystem::remove(File("Air.pst"));
  RunFor(kRenameSettleMs);
  EXPECT_TRUE(State().status.preset_changed);
  EXPECT_FALSE(listed("Air"));
  EXPECT_EQ(Warnings(), 0);
}

// A preset file that another process is still writing when its creation is
// followed (empty, or cut short) stays where it is, unlisted, and is listed
// once its writer has finished; it is never set aside.
TEST_F(StorageFollow, PresetFileStillBeingWrittenIsListedWhenComplete) {
  Start();
  auto listed = [this](const std::string& name) {
    for (const PresetInfo& info : State().presetlist)
      if (info.name == name) return true;
    return false;
  };
  const std::string text = directory_->Get("Other.pst");
  const struct {
    const char* name;
    size_t firstPart;  // bytes written before the creation is followed
    const char* error;
  } rows[] = {
      {"Empty", 0, "Loading preset Empty: failed to read file (File is empty)"},
      {"Cut", text.size() / 2, "Loading preset Cut: failed to read file (JSON Parsing error"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = std::string(row.name) + ".pst";
    {
      std::ofstream writer(File(file), std::ios::binary);
      writer << text.substr(0, row.firstPart) << std::flush;
      RunFor(kRenameSettleMs);
      EXPECT_FALSE(listed(row.name));
      EXPECT_EQ(capture_.Count(kError, row.error), 1);
      EXPECT_EQ(capture_.Count(kWarn, "retrying in"), 0);  // no sleeps on the update thread
      writer << text.substr(row.firstPart);
    }
    RunFor(kRewriteSettleMs);
    EXPECT_TRUE(listed(row.name));
    EXPECT_EQ(directory_->Get(file), text);
    EXPECT_FALSE(std::filesystem::exists(File(std::string(row.name) + ".old")));
  }
}

TEST_F(StorageFollow, NoticesThatAreIgnored) {
  Start();
  struct Row {
    int32_t kind;
    const char* path;
    bool followed;  // a deletion notice for the on-air preset's file that counts
  };
  const std::string absolute = File("Air.pst").string();
  const Row rows[] = {
      {4, "sub/Air.pst", false},     // not directly in the storage
      {4, absolute.c_str(), false},  // a root
      {4, "Air.PST", false},         // not the preset extension
      {3, "Air.pst", false},         // the file exists: a replace, not a deletion
      {4, "Air.pst", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    State().status.preset_changed = false;
    processing_->OnStorageChanged(row.kind, row.path);
    EXPECT_EQ(State().status.preset_changed, row.followed);
  }
  // Files in a subdirectory and upper-case extensions written on disk.
  State().status.preset_changed = false;
  std::filesystem::create_directory(File("sub"));
  test::WriteByRename(File("sub/Air.pst"), "{}");
  std::filesystem::remove(File("sub/Air.pst"));
  test::WriteByRename(File("Air.PST"), "{}");
  std::filesystem::remove(File("Air.PST"));
  RunFor(kRenameSettleMs);
  EXPECT_FALSE(State().status.preset_changed);
  processing_->OnStorageChanged(3, "state.json");
  EXPECT_EQ(capture_.Count(kWarn, "State has been deleted on storage"), 0);
}

TEST_F(StorageFollow, AccountsFileEditedByAnotherProcess) {
  Start();
  ASSERT_TRUE(std::filesystem::exists(File("auth.json")));
  const uint64_t before = processing_->AccountChangeCount();
  JsonValue accounts = ReadJson("auth.json");
  ASSERT_TRUE(accounts.IsObject());
  if (!accounts.HasMember("list")) accounts.AddMember("list", JsonValue(rapidjson::kArrayType), JsonAlloc());
  JsonValue user(rapidjson::kObjectType);
  user.AddMember("user", "eve", JsonAlloc());
  user.AddMember("secret", "e", JsonAlloc());
  accounts["list"].PushBack(user, JsonAlloc());
  WriteJson("auth.json", accounts);
  EXPECT_EQ(capture_.Count(kInfo, "Authentication changed on disk"), 1);
  EXPECT_EQ(processing_->AccountChangeCount(), before + 1);

  // The same content again, rewritten in place: nothing changes.
  capture_.Clear();
  test::RewriteInPlace(File("auth.json"), directory_->Get("auth.json"));
  RunFor(kRewriteSettleMs);
  EXPECT_EQ(capture_.Count(kInfo, "Authentication changed on disk"), 0);
  EXPECT_EQ(processing_->AccountChangeCount(), before + 1);
  EXPECT_EQ(Warnings(), 0);
}

// The storage directory goes away under the watch (a share unmounted and
// mounted again, a directory restored from a copy) and comes back: the
// files changed meanwhile are taken over and later changes are followed.
TEST_F(StorageFollow, AStorageDirectoryThatComesBackIsFollowedAgain) {
  struct Row {
    const char* what;
    bool replaced;  // by a copy, else moved away and back
  };
  for (const Row& row : {Row{"moved away and back", false}, Row{"replaced by a copy", true}}) {
    SCOPED_TRACE(row.what);
    Restart();
    Start();
    auto listed = [this](const std::string& name) {
      for (const PresetInfo& info : State().presetlist)
        if (info.name == name) return true;
      return false;
    };
    const std::filesystem::path root = directory_->Root();
    const std::filesystem::path away = root.string() + ".away";
    if (row.replaced) {
      std::filesystem::copy(root, away, std::filesystem::copy_options::recursive);
      std::filesystem::remove_all(root);
    } else {
      std::filesystem::rename(root, away);
    }
    RunFor(kRenameSettleMs);
    std::filesystem::rename(away, root);
    JsonValue gap = ReadJson("Other.pst");
    gap["presetinfo"]["name"].SetString("Gap", JsonAlloc());
    test::WriteByRename(File("Gap.pst"), JsonToText(gap, JsonTextForm::kFile).value());
    RunFor(2500);  // the directory is looked for again a second after the failure
    EXPECT_TRUE(listed("Gap"));

    JsonValue added = ReadJson("Other.pst");
    added["presetinfo"]["name"].SetString("Added", JsonAlloc());
    WriteJson("Added.pst", added);
    EXPECT_TRUE(listed("Added"));
    EXPECT_EQ(State().presetinfo.name, "Air");
    EXPECT_EQ(capture_.Count(kWarn, "is no longer watched"), 1);
    EXPECT_EQ(capture_.Count(kInfo, "Watching the storage directory " + root.string() + " again"), 1);
  }
}

TEST(StorageWatch, OnlyADirectoryStorageOutsideFileModeIsWatched) {
  test::EnsureEventLibrary();
  test::ProcessingHooksScope hooks{true};
  struct Row {
    bool fileMode;
    bool directory;
    bool watched;
  };
  for (const Row& row : {Row{false, true, true}, Row{true, true, false}, Row{false, false, false}}) {
    SCOPED_TRACE(::testing::Message() << "file mode " << row.fileMode << ", directory " << row.directory);
    test::TempDirectory directory;
    CProcessingInstance processing(row.fileMode, CParameters(), 64);
    if (row.directory) {
      auto storage = std::make_shared<CPreset_Provider_Directory>();
      ASSERT_TRUE(storage->CheckStateDirectory(directory.Root()));
      processing.SetStorage(storage);
    }
    auto services = std::make_shared<services::CEventServices>();
    ASSERT_TRUE(services->Start());
    ASSERT_TRUE(processing.OnUpdateLoopStart(services));
    EXPECT_EQ(processing.StorageWatch() != nullptr, row.watched);
    processing.OnUpdateLoopStop();
    EXPECT_EQ(processing.StorageWatch(), nullptr);
    services->Stop();
  }
}

}  // namespace
}  // namespace brelvox
