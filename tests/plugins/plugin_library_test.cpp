// The plugin library registry: one load per path, cached failures with their
// warnings, the table check, the plugins' log lines and the shutdown.
#include "plugins/plugin_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "tests/plugins/testplug_access.h"
#include "tests/support/log_capture.h"

namespace brelvox::plugins {
namespace {

using test::LogCapture;
using test::PluginPath;
using test::TestPlug;

TEST(PluginLibrary, LoadsOncePerPathAndSharesTheTable) {
  LogCapture capture;
  const std::string path = PluginPath("testplug_v5");
  std::shared_ptr<PluginLibrary> first = LoadPluginLibrary(path);
  ASSERT_TRUE(first);
  std::shared_ptr<PluginLibrary> second = LoadPluginLibrary(path);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->name, path);
  ASSERT_NE(first->table, nullptr);
  EXPECT_EQ(first->table->version, 5);
  TestPlug plug("testplug_v5");
  EXPECT_EQ(plug.Entries(), (std::vector<std::string>{"TEVORA_Plugin_Init", "SetLogCallback", "SetLogLevel",
                                                      "StaticInit"}));
  EXPECT_EQ(plug.Args("SetLogLevel"), std::vector<std::string>{"10"});
  // The plugin's DEBUG line is dropped, its ERROR line written as it is.
  EXPECT_EQ(capture.Count(kDebug, "testplug debug line"), 0);
  EXPECT_EQ(capture.Count(kError, "testplug error line"), 1);
}

TEST(PluginLibrary, RacingLoadsInitialiseOnce) {
  const std::string path = PluginPath("testplug_v4");
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<PluginLibrary>> results(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { results[i] = LoadPluginLibrary(path); });
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, results[0]);
  TestPlug plug("testplug_v4");
  for (const char* entry : {"TEVORA_Plugin_Init", "SetLogCallback", "SetLogLevel", "StaticInit"})
    EXPECT_EQ(plug.Count(entry), 1) << entry;
}

TEST(PluginLibrary, FailuresAreLoggedOnceAndCached) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "brelvox_plugin_library_test";
  std::filesystem::create_directories(dir);
  const std::string notElf = (dir / "tevora.notelf.so").string();
  std::ofstream(notElf) << "not a shared object\n";
  struct Case {
    std::string path;
    std::string line;  // empty: no line at all
  };
  const Case cases[] = {
      {PluginPath("testplug_noentry"), PluginPath("testplug_noentry") + " TEVORA_Plugin_Init not found"},
      {PluginPath("testplug_nulltable"), PluginPath("testplug_nulltable") + ".TEVORA_Plugin_Init failed"},
      {PluginPath("testplug_initfail"), PluginPath("testplug_initfail") + ".StaticInit failed"},
      {PluginPath("testplug_nullentry"), PluginPath("testplug_nullentry") + " function table lacks ProcessAudio"},
      {notElf, notElf + " exists but can not be loaded: " + notElf + ": "},
      {(dir / "tevora.missing.so").string(), ""},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    EXPECT_FALSE(LoadPluginLibrary(c.path)) << c.path;
    EXPECT_FALSE(LoadPluginLibrary(c.path)) << c.path;
    std::vector<std::string> messages;
    for (const test::CapturedRecord& record : capture.Records())
      if (record.severity == kWarn) messages.push_back(record.message);
    if (c.line.empty()) {
      EXPECT_TRUE(messages.empty()) << c.path;
      continue;
    }
    ASSERT_EQ(messages.size(), 1u) << c.path;
    EXPECT_EQ(messages[0].rfind(c.line, 0), 0u) << messages[0];
    EXPECT_EQ(capture.Count(kWarn, c.line), 1);
  }
  // A failing StaticInit ran once; a table that lacks an entry is never initialised.
  EXPECT_EQ(TestPlug("testplug_initfail").Count("StaticInit"), 1);
  EXPECT_EQ(TestPlug("testplug_nullentry").Count("SetLogCallback"), 0);
  std::filesystem::remove_all(dir);
}

// Plugin files are trusted only where nobody but root or this user could have
// written them; a symlink is checked at its target.
TEST(PluginLibrary, OnlyFilesNobodyElseCouldWriteAreLoaded) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("brelvox_plugin_trust_" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto makeDir = [&](const std::string& name, fs::perms perms) {
    fs::create_directories(root / name);
    fs::permissions(root / name, perms);
    return root / name;
  };
  fs::create_directories(root);
  fs::permissions(root, fs::perms(0755));
  const fs::path good = makeDir("good", fs::perms(0755));
  const fs::path open = makeDir("open", fs::perms(0777));
  const auto copy = [&](const fs::path& dir, const std::string& name, fs::perms perms) {
    const fs::path file = dir / ("tevora." + name + ".so");
    fs::copy_file(PluginPath("testplug_v1"), file, fs::copy_options::overwrite_existing);
    fs::permissions(file, perms);
    return file.string();
  };
  const std::string fine = copy(good, "fine", fs::perms(0644));
  const std::string inOpenDir = copy(open, "opendir", fs::perms(0644));
  const std::string writable = copy(good, "writable", fs::perms(0666));
  const std::string linkToFine = (good / "tevora.linkfine.so").string();
  fs::create_symlink(fine, linkToFine);
  const std::string linkToOpenDir = (good / "tevora.linkopen.so").string();
  fs::create_symlink(inOpenDir, linkToOpenDir);
  const std::string notAFile = (good / "tevora.dir.so").string();
  fs::create_directories(notAFile);
  struct Case {
    std::string path;
    std::string reason;  // empty: loaded
  };
  std::vector<Case> cases = {
      {fine, ""},
      {linkToFine, ""},
      {inOpenDir, "its directory " + open.string() + " is writable by group or others"},
      {writable, "the file is writable by group or others"},
      {linkToOpenDir, "its directory " + open.string() + " is writable by group or others"},
      {notAFile, "it is not a regular file"},
  };
  if (::geteuid() == 0) {
    const std::string foreign = copy(good, "foreign", fs::perms(0644));
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({foreign, "the file is owned by user 65534"});
  }
  for (const Case& c : cases) {
    LogCapture capture;
    std::shared_ptr<PluginLibrary> library = LoadPluginLibrary(c.path);
    if (c.reason.empty()) {
      ASSERT_TRUE(library) << c.path;
      EXPECT_EQ(library->table->version, 1) << c.path;
      EXPECT_EQ(capture.Count(kWarn, ""), 0) << c.path;
    } else {
      EXPECT_FALSE(library) << c.path;
      EXPECT_EQ(capture.Count(kWarn, c.path + " is not loaded: " + c.reason), 1) << c.path;
    }
  }
  fs::remove_all(root);
}

// A table of the version, every entry set to a dummy, size = sizeof.
PluginFunctionTable FullTable(uint8_t version) {
  PluginFunctionTable table;
  std::memset(&table, 0x11, sizeof table);
  table.size = sizeof table;
  table.version = version;
  return table;
}

TEST(PluginLibrary, TableCheckFollowsTheVersionGates) {
  struct Case {
    uint8_t version;
    std::function<void(PluginFunctionTable&)> change;
    const char* missing;  // null: usable
  };
  const Case cases[] = {
      {1, [](PluginFunctionTable&) {}, nullptr},
      {0, [](PluginFunctionTable&) {}, "version"},
      {1, [](PluginFunctionTable& t) { t.IsReady = nullptr; }, nullptr},
      {1, [](PluginFunctionTable& t) { t.CreateInstance = nullptr; }, "CreateInstance"},
      {2, [](PluginFunctionTable& t) { t.CreateInstance = nullptr; }, nullptr},
      {1, [](PluginFunctionTable& t) { t.CreateInstanceFrames = nullptr; }, nullptr},
      {2, [](PluginFunctionTable& t) { t.SupportedFrameCounts = nullptr; }, "SupportedFrameCounts"},
      {2, [](PluginFunctionTable& t) { t.SetMetadataList = nullptr; }, nullptr},
      {3, [](PluginFunctionTable& t) { t.SetMetadataList = nullptr; }, "SetMetadataList"},
      {4, [](PluginFunctionTable& t) { t.HasAudioOutput = nullptr; }, "HasAudioOutput"},
      {5, [](PluginFunctionTable& t) { t.OnUpdateThreadStop = nullptr; }, "OnUpdateThreadStop"},
      {6, [](PluginFunctionTable& t) { t.SetBlockActivityId = nullptr; }, "SetBlockActivityId"},
      {7, [](PluginFunctionTable& t) { t.GetInstanceVarsXml = nullptr; }, nullptr},
      {8, [](PluginFunctionTable& t) { t.GetInstanceVarsXml = nullptr; }, "GetInstanceVarsXml"},
      {8, [](PluginFunctionTable& t) { t.GetVarsXml = nullptr; }, nullptr},
      {7, [](PluginFunctionTable& t) { t.GetVarsXml = nullptr; }, "GetVarsXml"},
      {1, [](PluginFunctionTable& t) { t.name = nullptr; }, "name"},
      {1, [](PluginFunctionTable& t) { t.StaticTerminate = nullptr; }, "StaticTerminate"},
      // Output entries carry no gate and may be null.
      {8, [](PluginFunctionTable& t) { t.GetAuxOutputs = nullptr; }, nullptr},
      // The size must cover the version's members.
      {1, [](PluginFunctionTable& t) { t.size = offsetof(PluginFunctionTable, LoadState); }, "LoadState"},
      {1, [](PluginFunctionTable& t) { t.size = offsetof(PluginFunctionTable, IsReady); }, "size"},
      {1, [](PluginFunctionTable& t) { t.size = offsetof(PluginFunctionTable, CreateInstanceFrames); }, nullptr},
      {6, [](PluginFunctionTable& t) { t.size = offsetof(PluginFunctionTable, SetActivityId); }, "SetActivityId"},
      {6, [](PluginFunctionTable& t) { t.size = offsetof(PluginFunctionTable, GetAuxOutputs); }, nullptr},
  };
  for (const Case& c : cases) {
    PluginFunctionTable table = FullTable(c.version);
    c.change(table);
    const char* missing = MissingPluginMember(table);
    if (c.missing == nullptr)
      EXPECT_EQ(missing, nullptr) << int(c.version) << " " << missing;
    else
      EXPECT_STREQ(missing, c.missing) << int(c.version);
  }
  // A table whose size ends before the output members has no outputs.
  PluginFunctionTable table = FullTable(6);
  table.size = offsetof(PluginFunctionTable, GetAuxOutputs);
  EXPECT_EQ(BRELVOX_PLUGIN_ENTRY(table, GetAuxOutputs), nullptr);
  table.size = sizeof table;
  EXPECT_NE(BRELVOX_PLUGIN_ENTRY(table, GetAuxOutputs), nullptr);
}

// Last: empties the registry.
TEST(PluginLibrary, ShutdownTerminatesEachLibraryOnceInPathOrder) {
  ASSERT_TRUE(LoadPluginLibrary(PluginPath("testplug_v4")));
  ASSERT_TRUE(LoadPluginLibrary(PluginPath("testplug_v3")));
  ASSERT_TRUE(LoadPluginLibrary(PluginPath("testplug_v2")));
  ASSERT_FALSE(LoadPluginLibrary(PluginPath("testplug_initfail")));
  // The same file under a second name (a link) is the library loaded already.
  namespace fs = std::filesystem;
  const fs::path links = fs::temp_directory_path() / ("brelvox_plugin_links_" + std::to_string(::getpid()));
  fs::remove_all(links);
  fs::create_directories(links);
  fs::permissions(links, fs::perms(0755));
  const std::string link = (links / "tevora.linked.so").string();
  fs::create_symlink(PluginPath("testplug_v2"), link);
  std::shared_ptr<PluginLibrary> linked = LoadPluginLibrary(link);
  fs::remove_all(links);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked, LoadPluginLibrary(PluginPath("testplug_v2")));
  UnloadPluginLibraries();
  UnloadPluginLibraries();
  TestPlug v2("testplug_v2"), v3("testplug_v3"), v4("testplug_v4"), fail("testplug_initfail");
  EXPECT_EQ(v2.Count("StaticInit"), 1);
  ASSERT_EQ(v2.Count("StaticTerminate"), 1);
  ASSERT_EQ(v3.Count("StaticTerminate"), 1);
  EXPECT_EQ(v4.Count("StaticTerminate"), 1);
  EXPECT_EQ(fail.Count("StaticTerminate"), 0);
  auto at = [](const TestPlug& plug) {
    for (const test::PluginCall& call : plug.Calls())
      if (call.entry == "StaticTerminate") return call.ns;
    return int64_t{0};
  };
  EXPECT_LT(at(v2), at(v3));
  EXPECT_LT(at(v3), at(v4));
}

}  // namespace
}  // namespace brelvox::plugins
