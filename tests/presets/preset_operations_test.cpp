// Preset files and the preset operations on a storage in memory: the file
// names, reading and scanning, free names, and new, load, save, delete,
// rename, import and export.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "instance/processing.h"
#include "params/param_json.h"
#include "params/state_document.h"
#include "presets/factory_presets.h"
#include "presets/preset.h"
#include "presets/preset_file_name.h"
#include "presets/provider_memory.h"
#include "tests/instance/processing_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::LogCapture;
using test::ProcessingHooksScope;

constexpr const char* kAc = "Kalmeric - AC";
constexpr const char* kRock = "Kalmeric - Rock";

// A storage in memory that fails reads, commits and removals of chosen names
// with a system error and records the writes and removals in order.
class StorageDouble : public CPreset_Provider_Memory {
 public:
  std::unique_ptr<std::istream> OpenRead(const std::filesystem::path& name, std::ios_base::openmode mode) override {
    ++reads[name.string()];
    if (failRead.count(name.string())) {
      SetLastError(EIO);
      return nullptr;
    }
    return CPreset_Provider_Memory::OpenRead(name, mode);
  }
  bool CommitFile(const std::filesystem::path& name, std::string_view text, FileAccess access) override {
    if (failCommit.count(name.string())) {
      SetLastError(ENOSPC);
      return false;
    }
    operations.push_back("commit " + name.string());
    return CPreset_Provider_Memory::CommitFile(name, text, access);
  }
  bool Remove(const std::filesystem::path& name) override {
    if (failRemove.count(name.string())) {
      SetLastError(EROFS);
      return false;
    }
    operations.push_back("remove " + name.string());
    return CPreset_Provider_Memory::Remove(name);
  }
  bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    operations.push_back("rename " + from.string() + " " + to.string());
    return CPreset_Provider_Memory::Rename(from, to);
  }

  void Put(const std::string& name, const std::string& text) {
    CPreset_Provider_Memory::CommitFile(name, text, FileAccess::kShared);
  }
  std::string Text(const std::string& name) {
    auto stream = CPreset_Provider_Memory::OpenRead(name, std::ios_base::in);
    if (!stream) return "(missing)";
    return std::string(std::istreambuf_iterator<char>(*stream), {});
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& name : List()) names.push_back(name.string());
    return names;
  }

  std::set<std::string> failRead, failCommit, failRemove;
  std::vector<std::string> operations;
  std::map<std::string, int> reads;  // reads through OpenRead, by name
};

std::string PresetText(const char* factory, const std::string& extra = "") {
  return std::string(R"({"presetinfo":{"name":"x","factory_name":")") + factory + R"("})" + extra + "}";
}

JsonValue Parsed(const std::string& text) {
  JsonValue value;
  EXPECT_TRUE(ParseJson(text, value)) << text;
  return value;
}

std::tm Day(int year, int day) {
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mday = day;
  return date;
}

std::string Compact(const JsonValue& value) { return JsonToText(value).value_or("(no text)"); }

std::vector<std::string> ListNames(const std::vector<PresetInfo>& list) {
  std::vector<std::string> names;
  for (const PresetInfo& info : list) names.push_back(info.name);
  return names;
}

std::vector<std::string> MemberNames(const JsonValue& object) {
  std::vector<std::string> names;
  for (const auto& member : object.GetObject()) names.emplace_back(member.name.GetString());
  return names;
}

class Presets : public ::testing::Test {
 protected:
  Presets() { processing.SetStorage(storage); }

  CProcessorState& State() { return processing.State(); }
  ParsedPreset Read(const std::string& name) { return ParsePresetFile(preset, name); }

  ProcessingHooksScope hooks{true};
  CProcessingInstance processing{false, CParameters(), 64};
  std::shared_ptr<StorageDouble> storage = std::make_shared<StorageDouble>();
  CPreset& preset = processing.Presets();
};

// --- preset files ----------------------------------------------------------------------------

TEST(PresetFileNames, LookAlikesAndRefusals) {
  LogCapture capture;
  const struct {
    const char* name;
    const char* file;  // empty: refused
  } cases[] = {
      {"a/b:c\\d", "a\xE2\x88\x95" "b\xE2\x88\xB6" "c\xE2\x88\x96" "d.pst"},
      {"//::", "\xE2\x88\x95\xE2\x88\x95\xE2\x88\xB6\xE2\x88\xB6.pst"},
      {" Rock ", " Rock .pst"},
      {"..", "...pst"},
      {"", ""},
      {"bad\xFF", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PresetFileNameOf(c.name).string(), c.file) << c.name;
  }
  EXPECT_EQ(PresetFileNameOf(std::string("a\0b", 3)).string(), "");
  EXPECT_EQ(capture.Count(kError, "Trying to save file with path "), 3);
}

TEST_F(Presets, ReadsUnderBothFormsOfTheName) {
  storage->Put("a\xE2\x88\x95" "b\xE2\x88\xB6" "c\xE2\x88\x96" "d.pst", PresetText(kAc, R"(,"preset":{"limiter":{"drive":3}})"));
  for (const char* name : {"a/b:c\\d", "a\xE2\x88\x95" "b\xE2\x88\xB6" "c\xE2\x88\x96" "d"}) {
    ParamTree factory;
    const ParsedPreset read = ParsePresetFile(preset, std::string(name), &factory);
    ASSERT_TRUE(read.valid) << name << ": " << read.result.ToString();
    EXPECT_EQ(read.presetinfo.name, "x");  // the name the file holds
    EXPECT_EQ(read.preset.tree.limiter.drive, 3);
    ParamTree expected = FindFactoryPreset(kAc).params;
    EXPECT_TRUE(factory == expected);
    expected.limiter.drive = 3;
    EXPECT_TRUE(read.preset.tree == expected);
  }
  EXPECT_EQ(ListNames(ScanPresetDirectory(preset)),
            std::vector<std::string>{"a\xE2\x88\x95" "b\xE2\x88\xB6" "c\xE2\x88\x96" "d"});
}

// What a file holds beyond its factory preset, and the reasons a read fails.
TEST_F(Presets, ParseCases) {
  const std::vector<std::string> natural = FindFactoryPreset(kAc).info.library;
  const struct {
    const char* text;
    bool valid;
    const char* message;
  } cases[] = {
      {R"({"presetinfo":{"factory_name":"Kalmeric - AC","library":["mine"]}})", true, ""},
      {R"({"presetinfo":{"factory_name":"Kalmeric - AC"},"preset":null,"undoredo":{"undo":7}})", true, ""},
      {R"({"presetinfo":{"factory_name":"Kalmeric - AC"},"preset":{}})", true, ""},
      {R"({"presetinfo":{}})", false, "Loading preset P: failed to load factory invalid"},
      {R"({"presetinfo":{"factory_name":"Kalmeric - AC "}})", false,
       "Loading preset P: failed to load factory Kalmeric - AC "},
      {R"({"preset":{}})", false, "Loading preset P: no presetinfo"},
      {R"([1,2])", false, "Loading preset P: no presetinfo"},
      {R"({"presetinfo":5})", false, "Loading preset P: bad presetinfo:"},
      {"", false, "Loading preset P: failed to read file (File is empty)"},
  };
  for (const auto& c : cases) {
    storage->Put("P.pst", c.text);
    const ParsedPreset read = Read("P");
    EXPECT_EQ(read.valid, c.valid) << c.text << ": " << read.result.ToString();
    EXPECT_EQ(read.result.ok, c.valid) << c.text;
    EXPECT_EQ(read.result.ToString().rfind(c.message, 0), 0u) << c.text << ": " << read.result.ToString();
    if (c.valid) {
      EXPECT_TRUE(read.preset.tree == FindFactoryPreset(kAc).params) << c.text;
      EXPECT_EQ(read.presetinfo.library, natural) << c.text;
    }
  }
  const ParsedPreset missing = Read("nothing");
  EXPECT_EQ(missing.result.ToString(), "Loading preset nothing: failed to read file (No such file or directory)");
  const ParsedPreset state = ParsePresetFile(preset, std::nullopt);
  EXPECT_EQ(state.result.ToString(), "Loading preset (state): failed to read file (No such file or directory)");
}

// Only preset files are listed; readable files that are no preset are set
// aside under a free ".old" name; a file that could not be read, one that is
// empty or cut short (its writer may not have finished) and a description
// that does not read are left in place.
TEST_F(Presets, ScanListsSkipsAndSetsAside) {
  LogCapture capture;
  storage->Put("Good.pst", PresetText(kAc, R"(,"presetinfo":{"onair":"2024-01-02T03:04:05Z"})"));
  for (const char* other : {"Case.PST", "Old.old", "x.pst.tmp", ".pst", "state.json"})
    storage->Put(other, PresetText(kAc));
  storage->Put("Gone.pst", PresetText("Kalmeric - Removed"));
  storage->Put("Gone.old", "kept");
  storage->Put("Broken.pst", R"({"presetinfo":{}} {})");
  storage->Put("Empty.pst", "");
  storage->Put("Cut.pst", R"({"presetinfo":{"factory_name")");
  storage->Put("Nameless.pst", R"({"preset":{}})");
  storage->Put("Number.pst", R"({"presetinfo":5})");
  storage->Put("Locked.pst", PresetText(kAc));
  storage->failRead.insert("Locked.pst");
  preset.OnAirTimes()["Good"] = Day(2025, 9);

  const std::vector<PresetInfo> list = ScanPresetDirectory(preset);
  ASSERT_EQ(ListNames(list), std::vector<std::string>{"Good"});
  EXPECT_EQ(list[0].onair.tm_year, 125);  // the on-air time table wins
  EXPECT_EQ(list[0].library, FindFactoryPreset(kAc).info.library);
  EXPECT_EQ(capture.Count(kError, "Loading preset Gone: factory does not exists anymore, remove"), 1);
  EXPECT_EQ(capture.Count(kError, "Loading preset Nameless: no name"), 1);
  EXPECT_EQ(capture.Count(kError, "Loading preset Number: bad format:"), 1);
  EXPECT_EQ(capture.Count(kError, "Loading preset Locked: failed to read file (Input/output error)"), 1);
  EXPECT_EQ(capture.Count(kError, "Loading preset Broken: failed to read file (JSON Parsing error"), 1);
  EXPECT_EQ(capture.Count(kError, "Loading preset Empty: failed to read file (File is empty)"), 1);
  EXPECT_EQ(capture.Count(kError, "Loading preset Cut: failed to read file (JSON Parsing error"), 1);

  EXPECT_EQ(storage->Text("Gone.old"), "kept");
  EXPECT_EQ(storage->Text("Gone(1).old"), PresetText("Kalmeric - Removed"));
  EXPECT_EQ(storage->Text("Nameless.old"), R"({"preset":{}})");
  EXPECT_NE(storage->Text("Broken.old"), "(missing)");
  for (const char* kept :
       {"Number.pst", "Locked.pst", "Empty.pst", "Cut.pst", "Good.pst", "Case.PST", "Old.old", "x.pst.tmp", ".pst"})
    EXPECT_NE(storage->Text(kept), "(missing)") << kept;
  std::vector<std::string> renames;
  for (const std::string& operation : storage->operations)
    if (operation.rfind("commit ", 0) == 0 || operation.rfind("rename ", 0) == 0) renames.push_back(operation);
  EXPECT_EQ(renames, (std::vector<std::string>{"rename Broken.pst Broken.old", "rename Gone.pst Gone(1).old",
                                               "rename Nameless.pst Nameless.old"}));
}

// A change of one preset file reads that file alone, however many others
// the storage holds, and leaves the entries a scan of the storage lists; an
// entry that stays keeps its place.
TEST_F(Presets, AChangedPresetFileIsReadAlone) {
  for (int i = 0; i < 300; ++i) storage->Put("P" + std::to_string(1000 + i) + ".pst", PresetText(kAc));
  State().presetlist = ScanPresetDirectory(preset);
  const struct {
    const char* file;
    const char* text;  // null: removed
    int32_t kind;
  } rows[] = {
      {"P1007.pst", R"({"presetinfo":{"factory_name":"Kalmeric - Rock"}})", 2},
      {"New.pst", R"({"presetinfo":{"factory_name":"Kalmeric - AC"}})", 1},
      {"P1003.pst", nullptr, 4},
      {"P1005.pst", "[1]", 2},                              // no preset: set aside
      {"P1009.pst", R"({"presetinfo":{"factory_name")", 2},  // still being written
      // Saved as "a/b", listed so until its file (the other form) is followed.
      {"a\xE2\x88\x95" "b.pst", R"({"presetinfo":{"factory_name":"Kalmeric - AC"}})", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    if (row.text)
      storage->Put(row.file, row.text);
    else
      storage->Remove(row.file);
    if (row.file[0] == 'a') {
      State().presetlist.push_back(State().presetlist.front());
      State().presetlist.back().name = "a/b";
    }
    storage->reads.clear();
    const std::vector<std::string> before = ListNames(State().presetlist);

    processing.OnStorageChanged(row.kind, row.file);

    // The file alone (read again while it looks cut short), no other.
    std::vector<std::string> readNames;
    for (const auto& [name, count] : storage->reads) readNames.push_back(name);
    EXPECT_EQ(readNames, row.text ? std::vector<std::string>{row.file} : std::vector<std::string>{});
    std::vector<std::string> listed = ListNames(State().presetlist), scanned = ListNames(ScanPresetDirectory(preset));
    std::vector<std::string> stayed;
    std::copy_if(before.begin(), before.end(), std::back_inserter(stayed),
                 [&](const std::string& name) { return std::count(listed.begin(), listed.end(), name) > 0; });
    EXPECT_TRUE(std::equal(stayed.begin(), stayed.end(), listed.begin()));
    std::sort(listed.begin(), listed.end());
    std::sort(scanned.begin(), scanned.end());
    EXPECT_EQ(listed, scanned);
  }
  for (const PresetInfo& info : State().presetlist)
    EXPECT_EQ(info.factory_name, info.name == "P1007" ? kRock : kAc) << info.name;
  EXPECT_EQ(storage->Text("P1005.old"), "[1]");
  EXPECT_EQ(storage->Text("P1009.pst"), R"({"presetinfo":{"factory_name")");
}

TEST_F(Presets, ReadOnlyScanRenamesNothing) {
  storage->Put("Good.pst", PresetText(kAc));
  storage->Put("Gone.pst", PresetText("nope"));
  storage->SetReadOnly(true);
  EXPECT_EQ(ListNames(ScanPresetDirectory(preset)), std::vector<std::string>{"Good"});
  EXPECT_TRUE(storage->operations.empty());
}

TEST_F(Presets, UniqueNames) {
  EXPECT_EQ(preset.MakeUniqueName("Jazz"), "Jazz");
  storage->Put("Jazz.pst", PresetText(kAc));
  storage->Put("Jazz(1).pst", PresetText(kAc));
  storage->Put("Jazz(2).pst", "not a preset");  // a file that does not read is free
  EXPECT_EQ(preset.MakeUniqueName("Jazz"), "Jazz(2)");
  EXPECT_EQ(preset.MakeUniqueName("Jazz(1)"), "Jazz(1)(1)");
  for (int i = 2; i <= 1000; ++i) storage->Put("Jazz(" + std::to_string(i) + ").pst", PresetText(kAc));
  EXPECT_EQ(preset.MakeUniqueName("Jazz"), "Jazz(1000)");
}

// --- new, load, save ----------------------------------------------------------------------------

// In a container a missing file is read again with waits; a name without a
// file is free at once, so creating presets never waits.
TEST_F(Presets, FreeNamesAreFoundWithoutRetriesInAContainer) {
  StorageRetryHooks hooks;
  std::vector<int> sleeps;
  hooks.runningInContainer = [] { return true; };
  hooks.sleep = [&sleeps](int ms) { sleeps.push_back(ms); };
  SetStorageRetryHooks(&hooks);
  LogCapture capture;
  std::string created;
  EXPECT_TRUE(preset.New(std::string(kAc) + ":" + kRock, std::string("X"), &created).ok);
  EXPECT_EQ(created, "X(1)");
  EXPECT_TRUE(preset.Rename("X(1)", "Y").ok);
  SetStorageRetryHooks(nullptr);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(capture.Count(kWarn, "retrying in"), 0);
}

TEST_F(Presets, NewNamesAndFiles) {
  std::string created = "untouched";
  ASSERT_TRUE(preset.New(std::string(kAc) + ":" + kRock, std::string("X"), &created).ok);
  EXPECT_EQ(created, "X(1)");
  ASSERT_TRUE(preset.New(std::string(kRock) + ":", std::nullopt, &created).ok);
  EXPECT_EQ(created, "Rock");
  // A factory without a short name lends its full name.
  ASSERT_TRUE(preset.New("VD II - NW16 - Deep", std::nullopt, &created).ok);
  EXPECT_EQ(created, "VD II - NW16 - Deep");
  EXPECT_EQ(ListNames(State().presetlist), (std::vector<std::string>{"X", "X(1)", "Rock", "VD II - NW16 - Deep"}));
  EXPECT_STREQ(Parsed(storage->Text("VD II - NW16 - Deep.pst"))["presetinfo"]["factory_name"].GetString(),
               "VD II - NW16 - Deep");

  const JsonValue file = Parsed(storage->Text("X(1).pst"));
  EXPECT_EQ(MemberNames(file), std::vector<std::string>{"presetinfo"});
  EXPECT_EQ(MemberNames(file["presetinfo"]),
            (std::vector<std::string>{"name", "factory_name", "create", "modify", "onair", "library", "tags"}));
  EXPECT_TRUE(file["presetinfo"]["onair"].IsNull());
  EXPECT_STREQ(file["presetinfo"]["factory_name"].GetString(), kRock);
  const ParsedPreset read = Read("X(1)");
  ASSERT_TRUE(read.valid);
  EXPECT_TRUE(read.preset.tree == FindFactoryPreset(kRock).params);

  // The empty text creates nothing; an empty item, a missing factory and an
  // empty name fail.
  created = "untouched";
  EXPECT_TRUE(preset.New("", std::nullopt, &created).ok);
  EXPECT_EQ(created, "untouched");
  LogCapture capture;
  EXPECT_FALSE(preset.New(":" + std::string(kAc), std::nullopt).ok);
  EXPECT_EQ(capture.Count(kError, "New preset : failed to load factory "), 1);
  EXPECT_EQ(preset.New("nope", std::nullopt).ToString(), "New preset nope: failed to load factory nope");
  EXPECT_EQ(capture.Count(kError, "New preset nope: failed to load factory nope"), 1);
  EXPECT_EQ(preset.New(kAc, std::string("")).ToString(), "New preset: invalid preset name ''");
  EXPECT_EQ(storage->Text(".pst"), "(missing)");
  // A file that cannot be written fails with the reason and lists nothing.
  storage->failCommit.insert("Y.pst");
  EXPECT_EQ(preset.New(kAc, std::string("Y")).ToString(), "Failed to save preset Y (No space left on device)");
  EXPECT_EQ(State().presetlist.size(), 4u);
}

// A listed name is known to be taken without reading its file.
TEST_F(Presets, NewReadsNoListedPresetToNumberItsName) {
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(preset.New(kAc, std::string("X")).ok);
  storage->reads.clear();
  std::string created;
  ASSERT_TRUE(preset.New(kAc, std::string("X"), &created).ok);
  EXPECT_EQ(created, "X(30)");
  EXPECT_TRUE(storage->reads.empty()) << storage->reads.begin()->first;
}

TEST_F(Presets, NewFailsWhenEveryNumberedNameIsTaken) {
  storage->Put("X.pst", PresetText(kAc));
  for (int i = 1; i <= 1000; ++i) storage->Put("X(" + std::to_string(i) + ").pst", PresetText(kAc));
  LogCapture capture;
  EXPECT_EQ(preset.New(kAc, std::string("X")).ToString(), "Failed to create preset: can not create more preset X(1000)");
  EXPECT_EQ(capture.Count(kError, "Failed to create preset: can not create more preset X(1000)"), 1);
  EXPECT_TRUE(State().presetlist.empty());
}

TEST_F(Presets, LoadFactoryAndUserPresets) {
  LogCapture capture;
  CJsonResult result = preset.Load(std::string("nope"), std::string("nope"), true);
  EXPECT_EQ(result.ToString(), "Invalid Factory Preset nope");
  EXPECT_EQ(capture.Count(kError, "Invalid Factory Preset nope"), 1);

  State().undoredo.PushUndo(std::tm{}, JsonValue(1));
  ASSERT_TRUE(preset.Load(std::nullopt, std::string(kRock), true).ok);
  EXPECT_EQ(State().presetinfo.name, "Rock");
  EXPECT_EQ(State().presetinfo.factory_name, kRock);
  EXPECT_TRUE(State().preset.tree == FindFactoryPreset(kRock).params);
  EXPECT_TRUE(State().saved.tree == State().preset.tree);
  EXPECT_TRUE(State().factory.tree == State().preset.tree);
  EXPECT_TRUE(State().undoredo.undo.entries.empty());
  EXPECT_EQ(preset.OnAirTimes().count("Rock"), 1u);
  EXPECT_GT(hooks.chain->applyChanged, 0);

  storage->Put("Mine.pst", PresetText(kAc, R"(,"preset":{"limiter":{"drive":3}},"preset2":1)"));
  EXPECT_EQ(preset.Load(std::string("Other"), std::string("Mine"), true).ToString(),
            "Invalid Factory Preset Mine");  // the name is free, the factory is not one
  EXPECT_EQ(preset.Load(std::string("Mine"), std::string(kAc), true).ToString(), "Preset already exist Mine");
  State().status.preset_changed = true;
  ASSERT_TRUE(preset.Load(std::string("Mine"), std::nullopt, false).ok);
  EXPECT_EQ(State().presetinfo.name, "x");
  EXPECT_EQ(State().preset.tree.limiter.drive, 3);
  EXPECT_TRUE(State().factory.tree == FindFactoryPreset(kAc).params);
  EXPECT_FALSE(State().status.preset_changed);
  EXPECT_EQ(preset.OnAirTimes().count("x"), 0u);  // not put on air

  const PresetData before = State().preset;
  EXPECT_FALSE(preset.Load(std::string("missing"), std::nullopt, true).ok);
  EXPECT_EQ(capture.Count(kError, "Error loading preset missing:Loading preset missing: failed to read file"), 1);
  EXPECT_TRUE(State().preset.tree == before.tree);
}

// Save writes the description, the differences and the history, in that
// order; equal values give null.
TEST_F(Presets, SaveWritesTheDifferences) {
  ASSERT_TRUE(preset.Load(std::nullopt, std::string(kAc), true).ok);
  State().preset.tree.limiter.drive = 3;
  State().undoredo.PushUndo(Day(2024, 1), Parsed(R"({"limiter":{"drive":3}})"));
  State().status.preset_changed = true;
  ASSERT_TRUE(preset.Save(std::nullopt, true).ok);
  const JsonValue file = Parsed(storage->Text("AC.pst"));
  EXPECT_EQ(MemberNames(file), (std::vector<std::string>{"presetinfo", "preset", "undoredo"}));
  EXPECT_FALSE(file["presetinfo"].HasMember("onair"));
  EXPECT_EQ(Compact(file["preset"]), R"({"limiter":{"drive":3.0}})");
  EXPECT_EQ(file["undoredo"]["undo"].IsNull(), false);
  EXPECT_TRUE(State().saved.tree == State().preset.tree);
  EXPECT_FALSE(State().status.preset_changed);
  EXPECT_EQ(ListNames(State().presetlist), std::vector<std::string>{"AC"});

  // Saved back unchanged under another name: the preset on air is renamed.
  State().preset.tree.limiter.drive = FindFactoryPreset(kAc).params.limiter.drive;
  ASSERT_TRUE(preset.Save(std::string("Plain"), true).ok);
  EXPECT_TRUE(Parsed(storage->Text("Plain.pst"))["preset"].IsNull());
  EXPECT_EQ(State().presetinfo.name, "Plain");
  EXPECT_EQ(ListNames(State().presetlist), (std::vector<std::string>{"AC", "Plain"}));
  const ParsedPreset read = Read("Plain");
  ASSERT_TRUE(read.valid);
  EXPECT_TRUE(read.preset.tree == FindFactoryPreset(kAc).params);

  // Saved over a preset of another factory: the factory values follow it.
  ASSERT_TRUE(preset.New(kRock, std::string("Loud")).ok);
  ASSERT_TRUE(preset.Save(std::string("Loud"), true).ok);
  EXPECT_EQ(State().presetinfo.factory_name, kRock);
  EXPECT_TRUE(State().factory.tree == FindFactoryPreset(kRock).params);
}

TEST_F(Presets, SaveRefusals) {
  LogCapture capture;
  ASSERT_TRUE(preset.Load(std::nullopt, std::string(kAc), true).ok);
  State().presetinfo.factory_name = "Kalmeric - Removed";
  State().status.preset_changed = true;
  const CJsonResult missing = preset.Save(std::nullopt, true);
  EXPECT_EQ(missing.ToString(), "Can not find factory Kalmeric - Removed to save current preset");
  EXPECT_EQ(storage->Text("AC.pst"), "(missing)");
  EXPECT_TRUE(State().presetlist.empty());
  EXPECT_TRUE(State().status.preset_changed);

  State().presetinfo.factory_name = kAc;
  EXPECT_FALSE(preset.Save(std::string(""), true).ok);
  EXPECT_TRUE(storage->Names().empty());

  storage->failCommit.insert("AC.pst");
  const CJsonResult failed = preset.Save(std::nullopt, true);
  EXPECT_EQ(failed.ToString(), "Failed to save preset AC (No space left on device)");
  EXPECT_TRUE(State().status.preset_changed);

  storage->SetReadOnly(true);
  EXPECT_TRUE(preset.Save(std::nullopt, true).ok);
  EXPECT_FALSE(State().status.preset_changed);
  EXPECT_TRUE(storage->Names().empty());
}

// A save whose file is not written leaves the preset on air, its list entry
// and its on-air time as they were: no preset shows on air, listed and
// unchanged, without a file.
TEST_F(Presets, FailedSaveChangesNeitherThePresetOnAirNorTheList) {
  ASSERT_TRUE(preset.New(kAc, std::nullopt).ok);
  ASSERT_TRUE(preset.Load(std::string("AC"), std::nullopt, true).ok);
  // Dates of another day, so that a save's new dates show.
  State().presetinfo.modify = State().presetinfo.onair = Day(2020, 1);
  State().presetlist.front() = State().presetinfo;
  const PresetInfo onAir = State().presetinfo;
  const std::vector<PresetInfo> list = State().presetlist;
  for (const char* target : {"AC", "Another"}) {
    SCOPED_TRACE(target);
    storage->failCommit.insert(std::string(target) + ".pst");
    EXPECT_FALSE(preset.Save(std::string(target), true).ok);
    EXPECT_TRUE(State().presetinfo == onAir) << State().presetinfo.name;
    EXPECT_TRUE(State().presetlist == list) << ListNames(State().presetlist).size();
    EXPECT_FALSE(State().status.preset_changed);
    EXPECT_EQ(preset.OnAirTimes().count("Another"), 0u);
  }
}

// --- delete, rename, import -------------------------------------------------------------------

TEST_F(Presets, DeleteReportsWhatItDidNotDelete) {
  ASSERT_TRUE(preset.New(std::string(kAc) + ":" + kRock + ":" + kRock, std::nullopt).ok);
  ASSERT_TRUE(preset.Load(std::string("AC"), std::nullopt, true).ok);
  State().presetlist.push_back(DefaultPresetInfo());
  State().presetlist.back().name = "NoFile";
  preset.OnAirTimes()["Rock"] = CurrentUtcTime();

  const CJsonResult result = preset.Delete({"AC", "unknown", "NoFile", "Rock"});
  EXPECT_TRUE(result.ok);
  ASSERT_EQ(result.details.size(), 3u);
  EXPECT_EQ(result.details[0].ToString(), "Preset:AC OnAir");
  EXPECT_EQ(result.details[1].ToString(), "Preset:unknown not found!");
  EXPECT_EQ(result.details[2].ToString(), "Preset:NoFile can not be deleted, file does not exist, ");
  EXPECT_EQ(ListNames(State().presetlist), (std::vector<std::string>{"AC", "Rock(1)"}));
  EXPECT_EQ(storage->Text("Rock.pst"), "(missing)");
  EXPECT_EQ(preset.OnAirTimes().count("Rock"), 0u);
  EXPECT_TRUE(preset.Delete({}).details.empty());
}

// A preset saved as "Rock/Pop" is listed by the scan as "Rock∕Pop", the same
// file: deleting that name keeps the file of the preset on air.
TEST_F(Presets, DeletingTheOtherFormOfTheOnAirNameKeepsItsFile) {
  ASSERT_TRUE(preset.New(kRock, std::string("Rock/Pop")).ok);
  ASSERT_TRUE(preset.Load(std::string("Rock/Pop"), std::nullopt, true).ok);
  State().presetlist = ScanPresetDirectory(preset);
  const std::string listed = "Rock\xE2\x88\x95Pop";
  ASSERT_EQ(ListNames(State().presetlist), std::vector<std::string>{listed});

  const CJsonResult result = preset.Delete({listed});
  EXPECT_TRUE(result.ok);
  EXPECT_NE(storage->Text(listed + ".pst"), "(missing)");
  ASSERT_EQ(result.details.size(), 1u);
  EXPECT_EQ(result.details[0].ToString(), "Preset:" + listed + " OnAir");
  EXPECT_EQ(ListNames(State().presetlist), std::vector<std::string>{listed});

  // Renamed by its listed form, the preset on air takes the new name.
  ASSERT_TRUE(preset.Rename(listed, "Breakfast").ok);
  EXPECT_EQ(State().presetinfo.name, "Breakfast");
}

// A file that cannot be removed keeps its preset listed, with its on-air
// time, and fails the delete with the storage's reason; the other names are
// still deleted.
TEST_F(Presets, DeleteFailsWhenTheFileCannotBeRemoved) {
  ASSERT_TRUE(preset.New(std::string(kAc) + ":" + kRock + ":" + kRock, std::nullopt).ok);
  preset.OnAirTimes()["AC"] = CurrentUtcTime();
  storage->failRemove = {"AC.pst", "Rock(1).pst"};
  LogCapture capture;
  const CJsonResult result = preset.Delete({"AC", "Rock", "Rock(1)"});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.ToString(),
            "Failed to delete preset AC (Read-only file system); "
            "Failed to delete preset Rock(1) (Read-only file system)");
  for (const char* name : {"AC", "Rock(1)"})
    EXPECT_EQ(capture.Count(kError, std::string("Failed to delete preset ") + name + " (Read-only file system)"), 1);
  EXPECT_EQ(ListNames(State().presetlist), (std::vector<std::string>{"AC", "Rock(1)"}));
  EXPECT_EQ(preset.OnAirTimes().count("AC"), 1u);
  EXPECT_NE(storage->Text("AC.pst"), "(missing)");
  EXPECT_NE(storage->Text("Rock(1).pst"), "(missing)");
  EXPECT_EQ(storage->Text("Rock.pst"), "(missing)");
}

TEST_F(Presets, RenameWritesBeforeRemovingAndListsLast) {
  ASSERT_TRUE(preset.New(std::string(kAc) + ":" + kRock, std::nullopt).ok);
  storage->Put("AC.pst", PresetText(kAc, R"(,"preset":{"limiter":{"drive":3}},"undoredo":{"undo":[]})"));
  ASSERT_TRUE(preset.Load(std::string("AC"), std::nullopt, true).ok);
  State().presetinfo.name = "AC";
  storage->operations.clear();

  ASSERT_TRUE(preset.Rename("AC", "B").ok);
  EXPECT_EQ(storage->operations, (std::vector<std::string>{"commit B.pst", "remove AC.pst"}));
  EXPECT_EQ(ListNames(State().presetlist), (std::vector<std::string>{"Rock", "B"}));
  EXPECT_EQ(State().presetinfo.name, "B");
  EXPECT_EQ(preset.OnAirTimes().count("AC"), 0u);
  EXPECT_EQ(preset.OnAirTimes().count("B"), 1u);
  const JsonValue file = Parsed(storage->Text("B.pst"));
  EXPECT_EQ(MemberNames(file), (std::vector<std::string>{"presetinfo", "preset", "undoredo"}));
  EXPECT_STREQ(file["presetinfo"]["name"].GetString(), "B");
  EXPECT_EQ(Compact(file["preset"]), R"({"limiter":{"drive":3.0}})");

  // A failed write changes nothing.
  LogCapture capture;
  storage->failCommit.insert("C.pst");
  const CJsonResult failed = preset.Rename("B", "C");
  EXPECT_EQ(failed.ToString(), "Failed to rename preset B to C (No space left on device)");
  EXPECT_EQ(ListNames(State().presetlist), (std::vector<std::string>{"Rock", "B"}));
  EXPECT_EQ(State().presetinfo.name, "B");
  EXPECT_NE(storage->Text("B.pst"), "(missing)");

  // So does an old file that cannot be removed: the new one goes again.
  storage->failCommit.clear();
  storage->failRemove = {"B.pst"};
  EXPECT_EQ(preset.Rename("B", "C").ToString(), "Failed to rename preset B to C (Read-only file system)");
  EXPECT_EQ(capture.Count(kError, "Failed to rename preset B to C (Read-only file system)"), 1);
  EXPECT_EQ(ListNames(State().presetlist), (std::vector<std::string>{"Rock", "B"}));
  EXPECT_EQ(State().presetinfo.name, "B");
  EXPECT_NE(storage->Text("B.pst"), "(missing)");
  EXPECT_EQ(storage->Text("C.pst"), "(missing)");
  storage->failRemove.clear();

  EXPECT_EQ(preset.Rename("B", "Rock").ToString(), "Error renaming preset B. Preset Rockalready exist");
  EXPECT_EQ(preset.Rename("B", "B").ToString(), "Error renaming preset B. Preset Balready exist");
  EXPECT_FALSE(preset.Rename("B", "").ok);
  EXPECT_EQ(preset.Rename("gone", "D").ToString(),
            "Loading preset gone: failed to read file (No such file or directory)");
  storage->Put("Stray.pst", PresetText(kAc));
  EXPECT_EQ(preset.Rename("Stray", "D").ToString(), "Preset:Stray not found!");
  EXPECT_EQ(ListNames(State().presetlist), (std::vector<std::string>{"Rock", "B"}));
  // A file of the new name that does not read as a preset stays as it is.
  storage->Put("Typo.pst", R"({"presetinfo":)");
  EXPECT_EQ(preset.Rename("B", "Typo").ToString(), "Preset Rename:Typo.pst file already exist, ");
  EXPECT_EQ(storage->Text("Typo.pst"), R"({"presetinfo":)");
  EXPECT_EQ(ListNames(State().presetlist), (std::vector<std::string>{"Rock", "B"}));
}

TEST_F(Presets, ExportAndImport) {
  ASSERT_TRUE(preset.New(kAc, std::string("A")).ok);
  storage->Put("A.pst", PresetText(kAc, R"(,"preset":{"limiter":{"drive":3}})"));
  ASSERT_TRUE(preset.New(kRock, std::string("R")).ok);
  ASSERT_TRUE(preset.Load(std::string("R"), std::nullopt, true).ok);
  State().preset.tree.limiter.drive = 4;  // unsaved: exported as it stands
  State().processorname = "Studio";

  std::string text;
  ASSERT_TRUE(preset.Export("A:R", text).ok);
  const JsonValue document = Parsed(text);
  EXPECT_EQ(MemberNames(document), (std::vector<std::string>{"processor", "presets"}));
  EXPECT_STREQ(document["processor"].GetString(), "Studio");
  EXPECT_EQ(MemberNames(document["presets"]), (std::vector<std::string>{"x", "R"}));  // the names inside
  const JsonValue& a = document["presets"]["x"];
  EXPECT_EQ(MemberNames(a), (std::vector<std::string>{"presetinfo", "preset"}));
  EXPECT_TRUE(a["presetinfo"].HasMember("onair"));
  EXPECT_EQ(Compact(a["preset"]), R"({"limiter":{"drive":3.0}})");
  EXPECT_EQ(Compact(document["presets"]["R"]["preset"]), R"({"limiter":{"drive":4.0}})");

  std::string empty;
  ASSERT_TRUE(preset.Export(std::string(), empty).ok);
  EXPECT_EQ(empty, R"({"processor":"Studio","presets":{}})");
  LogCapture capture;
  std::string failed = "stale";
  EXPECT_FALSE(preset.Export("A::R", failed).ok);
  EXPECT_EQ(failed, "");
  EXPECT_EQ(capture.Count(kError, "Error exporting preset :Loading preset : failed to read file"), 1);

  // An exported preset imports under a free name.
  JsonValue content = JsonCopy(a);
  const CJsonResult imported = preset.Import("A", content);
  ASSERT_TRUE(imported.ok) << imported.ToString();
  EXPECT_EQ(State().presetlist.back().name, "A(1)");
  const ParsedPreset read = Read("A(1)");
  ASSERT_TRUE(read.valid);
  EXPECT_EQ(read.presetinfo.name, "A(1)");
  EXPECT_EQ(read.preset.tree.limiter.drive, 3);

  const struct {
    const char* content;
    const char* message;
  } refused[] = {
      {"5", "Failed to import preset: invalid data"},
      {R"({"preset":{}})", "Failed to import preset: invalid data"},
      {R"({"presetinfo":{"name":5}})", "Failed to import preset: invalid presetinfo data:"},
      {R"({"presetinfo":{"factory_name":"nope"}})", "Failed to import preset: Factory preset does not exists"},
  };
  const size_t files = storage->Names().size();
  for (const auto& c : refused) {
    JsonValue bad = Parsed(c.content);
    const CJsonResult result = preset.Import("I", bad);
    EXPECT_FALSE(result.ok) << c.content;
    EXPECT_EQ(result.ToString().rfind(c.message, 0), 0u) << result.ToString();
  }
  EXPECT_EQ(storage->Names().size(), files);
}

// An imported preset is listed as a later scan of the storage lists it: with
// its factory preset's library, whatever the content gives.
TEST_F(Presets, ImportListsThePresetAsTheStorageReadsIt) {
  const struct {
    const char* name;
    const char* info;
  } cases[] = {
      {"NoLibrary", R"({"name":"x","factory_name":"Kalmeric - AC"})"},
      {"OtherLibrary", R"({"name":"x","factory_name":"Kalmeric - AC","library":["Elsewhere"],"tags":["t"]})"},
  };
  for (const auto& c : cases) {
    JsonValue content = Parsed(std::string(R"({"presetinfo":)") + c.info + "}");
    ASSERT_TRUE(preset.Import(c.name, content).ok) << c.name;
    const PresetInfo listed = State().presetlist.back();
    EXPECT_EQ(listed.library, FindFactoryPreset(kAc).info.library) << c.name;
    const std::vector<PresetInfo> scanned = ScanPresetDirectory(preset);
    const auto entry =
        std::find_if(scanned.begin(), scanned.end(), [&](const PresetInfo& i) { return i.name == c.name; });
    ASSERT_NE(entry, scanned.end()) << c.name;
    EXPECT_TRUE(PresetListEntryEquals(listed, *entry)) << c.name;
  }
}

// A preset file of another version reads with its unknown members
// ignored, each logged once.
TEST_F(Presets, UnknownMembersOfAFileAreIgnoredAndLoggedOnce) {
  storage->Put("Future.pst", PresetText(kAc, R"(,"preset":{"limiter":{"drive":2,"future":1},"futureblock":{}},)"
                                              R"("futuretop":[1])"));
  LogCapture capture(kVerb);
  for (int i = 0; i < 2; ++i) {
    const ParsedPreset read = Read("Future");
    ASSERT_TRUE(read.valid) << read.result.ToString();
    EXPECT_EQ(read.preset.tree.limiter.drive, 2);
  }
  for (const char* path : {"preset.limiter.future", "preset.futureblock", "futuretop"})
    EXPECT_EQ(capture.Count(kVerb, std::string("Loading preset Future: ignored unknown member ") + path), 1) << path;
  EXPECT_EQ(capture.Count(kVerb, "Loading preset Future: ignored unknown member presetinfo"), 0);
}

// An import stores only what a preset has: unknown members, at any level,
// are dropped; content that has nothing a preset has is refused.
TEST_F(Presets, ImportKeepsOnlyTheMembersOfAPreset) {
  const std::string junk(100000, 'j');
  JsonValue content = Parsed(std::string(R"({"presetinfo":{"name":"x","factory_name":")") + kAc +
                             R"(","junk":")" + junk + R"("},"preset":{"limiter":{"drive":3,"junk":")" + junk +
                             R"("},"junkblock":{"a":")" + junk + R"("}},"junktop":")" + junk + R"("})");
  const CJsonResult imported = preset.Import("J", content);
  ASSERT_TRUE(imported.ok) << imported.ToString();
  const std::string stored = storage->Text("J.pst");
  EXPECT_LT(stored.size(), 1000u) << stored.substr(0, 300);
  EXPECT_EQ(stored.find("junk"), std::string::npos) << stored.substr(0, 300);
  const ParsedPreset read = Read("J");
  ASSERT_TRUE(read.valid);
  EXPECT_EQ(read.preset.tree.limiter.drive, 3);

  const size_t files = storage->Names().size();
  JsonValue unknown = Parsed(std::string(R"({"presetinfo":{"factory_name":")") + kAc +
                             R"("},"preset":{"junkblock":{"a":1},"other":2}})");
  const CJsonResult refused = preset.Import("U", unknown);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.ToString(), "Failed to import preset: unknown member in preset.junkblock");
  EXPECT_EQ(storage->Names().size(), files);
}

// A storage holds at most 10000 presets: new names are refused beyond it,
// a preset already listed is still saved.
TEST_F(Presets, AtMostTenThousandPresets) {
  ASSERT_TRUE(preset.New(kAc, std::string("Kept")).ok);
  while (State().presetlist.size() < kMaxPresets) {
    PresetInfo info = State().presetlist.front();
    info.name = "Listed " + std::to_string(State().presetlist.size());
    State().presetlist.push_back(info);
  }
  const size_t files = storage->Names().size();
  const std::string limit = "the storage holds 10000 presets, the most it can hold";
  EXPECT_EQ(preset.Save(std::string("Another"), true).ToString(), "Failed to save preset: " + limit);
  EXPECT_EQ(preset.New(kAc, std::string("Another")).ToString(), "New preset: " + limit);
  JsonValue content = Parsed(PresetText(kAc));
  EXPECT_EQ(preset.Import("Another", content).ToString(), "Failed to import preset: " + limit);
  EXPECT_EQ(storage->Names().size(), files);
  EXPECT_EQ(State().presetlist.size(), kMaxPresets);
  EXPECT_TRUE(preset.Save(std::string("Kept"), true).ok);

  // A storage filled by others lists no more than the limit.
  for (size_t i = 0; i <= kMaxPresets; ++i) storage->Put("P" + std::to_string(i) + ".pst", PresetText(kAc));
  LogCapture capture(kError);
  EXPECT_EQ(ScanPresetDirectory(preset).size(), kMaxPresets);
  EXPECT_EQ(capture.Count(kError, "Loading presets: the storage holds more than 10000 presets"), 1);
}

TEST_F(Presets, ExportFactoryWritesEveryValue) {
  ASSERT_TRUE(preset.New(kAc, std::string("A")).ok);
  std::string text;
  ASSERT_TRUE(preset.ExportFactory(std::vector<std::string>{"A"}, text).ok);
  JsonValue document = Parsed(text);
  JsonValue all;
  ASSERT_TRUE(WriteJsonParamTree(all, FindFactoryPreset(kAc).params,
                                 BindPresetTagsOnly | BindStorageMembers | BindFileForm).ok);
  JsonValue& values = document["presets"]["A"]["preset"];
  ASSERT_TRUE(values.IsObject());
  EXPECT_TRUE(values["plugins"].IsNull());
  values.RemoveMember("plugins");
  EXPECT_EQ(Compact(values), Compact(all));
}

// A state file changed by another program: its settings are taken and
// handed to the chain, or not taken at all, whatever becomes of the preset
// its description names.
TEST_F(Presets, StateFileSettingsAreTakenWholeOrNotAtAll) {
  processing.LoadStoredState();
  const struct {
    const char* name;
    const char* presetinfo;  // null: none
  } rows[] = {
      {"a preset not stored", R"({"name":"Missing","factory_name":"Kalmeric - Rock"})"},
      {"no description", nullptr},
      {"an unreadable description", "[1]"},
  };
  int row = 0;
  for (const auto& [name, presetinfo] : rows) {
    SCOPED_TRACE(name);
    JsonValue document = Parsed(storage->Text("state.json"));
    ASSERT_TRUE(document.IsObject() && document["settings"].IsObject());
    JsonValue rds(rapidjson::kObjectType);
    const std::string ps = "PS" + std::to_string(++row);
    rds.AddMember("ps", JsonValue(ps.c_str(), JsonAlloc()), JsonAlloc());
    document["settings"].RemoveMember("rds");
    document["settings"].AddMember("rds", rds, JsonAlloc());
    document.RemoveMember("presetinfo");
    if (presetinfo) document.AddMember("presetinfo", Parsed(presetinfo), JsonAlloc());
    storage->Put("state.json", Compact(document));
    const int applied = hooks.chain->applyChanged.load();

    processing.OnStorageChanged(2, "state.json");

    EXPECT_EQ(State().settings.rds.ps == ps, hooks.chain->applyChanged.load() > applied) << State().settings.rds.ps;
  }
}

}  // namespace
}  // namespace brelvox
