// Loading the plugins of an instance: the load list, the search, every check
// against the instance with its log line, the options and credentials, the
// storage directory and the preset manager.
#include "plugins/plugin_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/plugins/plugin_host_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::LogCapture;
using test::OwnDir;
using test::PluginDir;
using test::PluginOptions;
using test::PluginProcessing;
using test::TestPlug;

std::string Searched() { return OwnDir() + ", " + PluginDir(); }

TEST(PluginLoader, MissingDefaultsAreToldOnlyWhenNotSilent) {
  LogCapture capture(kVerb3);
  PluginProcessing processing(false, PluginOptions({}));
  ASSERT_TRUE(processing.Load(64));
  std::vector<std::string> lines;
  for (const std::string& message : capture.Messages())
    if (message.find("Can not load") != std::string::npos) lines.push_back(message);
  std::vector<std::string> expected;
  for (const char* name : {"zevodo", "stream", "roriveri", "vadiro"})
    expected.push_back(std::string("Can not load plugin tevora.") + name + ".so, searched in: " + Searched());
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(processing.LoadedPlugins().empty());
}

TEST(PluginLoader, ParsesTheListAndRefusesUnsafePieces) {
  LogCapture capture;
  const std::vector<PluginEntry> entries = ParsePluginList("a|b=x||c");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name + "/" + entries[0].library, "plug1/a");
  EXPECT_EQ(entries[1].name + "/" + entries[1].library, "b/x");
  EXPECT_EQ(entries[2].name + "/" + entries[2].library, "plug2/c");
  EXPECT_EQ(ParsePluginList("k=")[0].library, "k");
  for (const char* piece : {"../e=testplug", "a=../testplug", "a=sub/testplug", "=testplug", ".=testplug"}) {
    LogCapture refused;
    PluginProcessing processing(false, PluginOptions({{"TEVORA_PLUGINS", piece}, {"TEVORA_PLUGINS_NODEFAULT", "1"}}));
    ASSERT_TRUE(processing.Load(64));
    EXPECT_EQ(refused.Count(kError, std::string("TEVORA_PLUGINS entry '") + piece +
                                        "' refused: a name or library must not be empty or '.', nor contain '/' "
                                        "or '..'"),
              1)
        << piece;
    EXPECT_TRUE(processing.LoadedPlugins().empty());
    EXPECT_EQ(refused.Count(kInfo, "Loaded plugin"), 0) << piece;
  }
}

TEST(PluginLoader, LoadsAPluginOnlyUnderAUtf8Name) {
  const struct {
    const char* piece;
    size_t loaded;
  } rows[] = {{"caf\xc3\xa9=testplug", 1}, {"caf\xe9=testplug", 0}};
  for (const auto& row : rows) {
    LogCapture capture;
    PluginProcessing processing(false,
                                PluginOptions({{"TEVORA_PLUGINS", row.piece}, {"TEVORA_PLUGINS_NODEFAULT", "1"}}));
    ASSERT_TRUE(processing.Load(64));
    EXPECT_EQ(processing.LoadedPlugins().size(), row.loaded) << row.piece;
    EXPECT_EQ(capture.Count(kError, "TEVORA_PLUGINS entry 'caf\xef\xbf\xbd=testplug' refused: the name is not UTF-8"),
              row.loaded == 0 ? 1 : 0)
        << row.piece;
  }
}

TEST(PluginLoader, AFullLibraryNameIsToldAndNotFound) {
  LogCapture capture;
  PluginProcessing processing(
      false, PluginOptions({{"TEVORA_PLUGINS", "tevora.zevodo.so"}, {"TEVORA_PLUGINS_NODEFAULT", "1"}}));
  ASSERT_TRUE(processing.Load(64));
  EXPECT_EQ(capture.Messages(),
            (std::vector<std::string>{
                "TEVORA_PLUGINS does not accept full library name, only short : tevora.zevodo.so -> zevodo",
                "Can not load requested plugin plug1 (tevora.tevora.zevodo.so.so), searched in: " + Searched()}));
}

TEST(PluginLoader, ARelativePluginDirectoryIsIgnored) {
  LogCapture capture;
  CParameters options;
  options.Set("TEVORA_PLUGINS", "tp=testplug");
  options.Set("TEVORA_PLUGINS_NODEFAULT", "1");
  options.Set("TEVORA_PLUGINS_DIR", "plugins");
  PluginProcessing processing(false, options);
  ASSERT_TRUE(processing.Load(64));
  EXPECT_EQ(capture.Count(kWarn, "TEVORA_PLUGINS_DIR must be an absolute path, ignored: plugins"), 1);
  EXPECT_EQ(capture.Count(kWarn, "Can not load requested plugin tp (tevora.testplug.so), searched in: " + OwnDir()),
            1);
}

TEST(PluginLoader, ACopyInTheWorkingDirectoryIsNeverLoaded) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "brelvox_plugin_cwd";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(test::PluginPath("testplug"), dir / "tevora.cwdonly.so",
                             std::filesystem::copy_options::overwrite_existing);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  LogCapture capture;
  PluginProcessing processing(false,
                              PluginOptions({{"TEVORA_PLUGINS", "c=cwdonly"}, {"TEVORA_PLUGINS_NODEFAULT", "1"}}));
  ASSERT_TRUE(processing.Load(64));
  std::filesystem::current_path(previous);
  EXPECT_TRUE(processing.LoadedPlugins().empty());
  EXPECT_EQ(capture.Count(kWarn, "Can not load requested plugin c (tevora.cwdonly.so), searched in: "), 1);
  EXPECT_EQ(capture.Count(kWarn, dir.string()), 0);
  EXPECT_EQ(capture.Count(kInfo, "Loaded plugin"), 0);
  std::filesystem::remove_all(dir);
}

// One row: the plugin list, the mode and chunk size, and the lines that follow
// "Loaded plugin" (or stand alone), and whether a plugin stays.
struct LoadRow {
  std::string plugins;
  bool fileMode;
  int frames;
  std::vector<std::pair<int32_t, std::string>> lines;
  size_t loaded;
};

TEST(PluginLoader, ChecksEachPluginAgainstTheInstance) {
  const std::string tp = "Plugin tevora.testplug";
  const LoadRow rows[] = {
      {"tp=testplug", false, 64,
       {{kInfo, "Loaded plugin tevora.testplug.so name='Test plugin' version=1.0.0"},
        {kInfo, tp + ".so Selecting processing frames per chunk=64 possible:32,48,64,128,240,256,"}},
       1},
      {"tp=testplug_file", false, 64, {{kInfo, tp + "_file.so does not support live mode (flags=2), skipped"}}, 0},
      {"tp=testplug_flags1e", false, 64,
       {{kInfo, tp + "_flags1e.so does not support live mode (flags=1e), skipped"}},
       0},
      {"tp=testplug_live", true, 64, {{kInfo, tp + "_live.so does not support file mode, skipped"}}, 0},
      {"tp=testplug_file", true, 64, {{kInfo, tp + "_file.so Selecting processing frames per chunk=64"}}, 1},
      {"tp=testplug_96k", false, 64,
       {{kInfo, tp + "_96k.so Selecting processing frames per chunk=128 possible:64,128,"}},
       1},
      {"tp=testplug_44k", false, 64, {{kWarn, tp + "_44k.so samplerate not compatible, skipped"}}, 0},
      {"tp=testplug_96k_fixed", false, 64, {{kWarn, tp + "_96k_fixed.so has not same samplerate, skipped"}}, 0},
      {"tp=testplug_mono", false, 64, {{kWarn, tp + "_mono.so has not same number of channels, skipped"}}, 0},
      {"tp=testplug_chunk", false, 48,
       {{kWarn, tp + "_chunk.so does not support chunk size 48 (possible:64,128,), skipped"}},
       0},
      // A version-1 plugin offers its one frame count; the creation's own
      // refusal of another count is the record's (Plugin tests).
      {"tp=testplug_v1", false, 32,
       {{kWarn, tp + "_v1.so does not support chunk size 32 (possible:64,), skipped"}},
       0},
      {"tp=testplug_v1", false, 64, {{kInfo, "Loaded plugin tevora.testplug_v1.so"}}, 1},
      {"tp=testplug_nullentry", false, 64,
       {{kWarn, test::PluginPath("testplug_nullentry") + " function table lacks ProcessAudio"}},
       0},
      {"x=testplug|x=testplug_v2", false, 64,
       {{kError, "Adding plugin x: there is already a plugin with this name"},
        {kFatal, "Can not init plugin tevora.testplug_v2.so failed init"}},
       1},
      {"status=testplug", false, 64, {{kError, "Adding plugin status: this name is reserved"}}, 0},
      {"Status=testplug", false, 64, {{kInfo, "Loaded plugin tevora.testplug.so"}}, 1},
  };
  for (const LoadRow& row : rows) {
    LogCapture capture;
    PluginProcessing processing(row.fileMode,
                                PluginOptions({{"TEVORA_PLUGINS", row.plugins}, {"TEVORA_PLUGINS_NODEFAULT", "1"}}));
    ASSERT_TRUE(processing.Load(row.frames)) << row.plugins;
    for (const auto& [severity, line] : row.lines)
      EXPECT_EQ(capture.Count(severity, line), 1) << row.plugins << ": " << line;
    EXPECT_EQ(processing.LoadedPlugins().size(), row.loaded) << row.plugins;
  }
}

TEST(PluginLoader, ADefaultAlreadyRequestedIsLeftOut) {
  LogCapture capture;
  PluginProcessing processing(false, PluginOptions({{"TEVORA_PLUGINS", "zevodo=testplug"}}));
  ASSERT_TRUE(processing.Load(64));
  EXPECT_EQ(capture.Count(kWarn, "Trying to install twice the plugin zevodo"), 1);
  ASSERT_EQ(processing.LoadedPlugins().size(), 1u);
  EXPECT_EQ(processing.LoadedPlugins()[0]->Name(), "zevodo");
}

TEST(PluginLoader, AThrowingCreationSkipsThePlugin) {
  LogCapture capture;
  PluginProcessing processing(false, PluginOptions({{"TEVORA_PLUGINS_NODEFAULT", ""}}));
  processing.defaults = {PluginEntry("tp", "testplug", "throw_in=CreateInstance")};
  ASSERT_TRUE(processing.Load(64));
  EXPECT_EQ(capture.Count(kError, "Plugin 'tp' CreateInstanceFrames: unexpected exception: test throw in "), 1);
  EXPECT_EQ(capture.Count(kFatal, "Can not init plugin tevora.testplug.so failed init"), 1);
  EXPECT_TRUE(processing.LoadedPlugins().empty());
}

TEST(PluginLoader, CredentialsReachOnlyAPluginThatIsGrantedThem) {
  for (bool granted : {false, true}) {
    LogCapture capture;
    std::vector<std::pair<std::string, std::string>> options = {
        {"SETUP_SECRET", "s1"}, {"ADMIN_SECRET", "s2"}, {"X_PASSWORD", "s3"}, {"api_token", "s4"},
        {"EMPTY", ""},          {"COLOR", "blue"},      {"LOG_HEADER", "inst"}};
    if (granted) options.emplace_back("TEVORA_PLUGINS_SECRETS", "tp=ADMIN_SECRET|other=X_PASSWORD");
    PluginProcessing processing(false, PluginOptions(options));
    PluginEntry entry("tp", "testplug", std::string(kSilentIfMissing) + "=1");
    entry.options["gain"] = "1";
    entry.options["blank"] = "";
    processing.defaults = {entry};
    TestPlug::ResetIfLoaded("testplug");
    ASSERT_TRUE(processing.Load(64));
    std::vector<std::string> given = TestPlug("testplug").Args("SetConfigValue");
    std::vector<std::string> expected = {"COLOR=blue", "LOG_HEADER=inst", "TEVORA_PLUGINS_DIR=" + PluginDir()};
    if (granted) expected.insert(expected.begin(), "ADMIN_SECRET=s2");
    expected.push_back("gain=1");
    expected.push_back("LOG_HEADER=inst{tp} ");
    EXPECT_EQ(given, expected);
    EXPECT_EQ(capture.Count(kWarn, "Plugin tp receives the credential option ADMIN_SECRET"), granted ? 1 : 0);
    EXPECT_EQ(capture.Count(kWarn, "receives the credential option"), granted ? 1 : 0);
  }
}

TEST(PluginLoader, StorageDirectoryOrPresetManager) {
  const std::filesystem::path storage = std::filesystem::temp_directory_path() / "brelvox_plugin_storage";
  std::filesystem::remove_all(storage);
  std::filesystem::create_directories(storage);
  {
    LogCapture capture;
    // A second entry of the name and a reserved name are refused before
    // they are made: nothing is created on the first one's directory, and
    // no directory is left for the reserved name.
    PluginProcessing processing(false, PluginOptions({{"TEVORA_PLUGINS", "tp=testplug|tp=testplug|settings=testplug"},
                                                      {"TEVORA_PLUGINS_NODEFAULT", "1"}}));
    TestPlug::ResetIfLoaded("testplug");
    PluginLoadSetup setup;
    setup.storageDir = storage.string();
    ASSERT_TRUE(processing.Load(64, setup));
    const std::string dir = (storage / "tp").string();
    EXPECT_EQ(capture.Count(kInfo, "Path " + dir + " does not exist, creating"), 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(TestPlug("testplug").Args("CreateInstanceFrames"), std::vector<std::string>{dir + ",cfg,64"});
    EXPECT_FALSE(std::filesystem::exists(storage / "settings"));
    EXPECT_EQ(capture.Count(kError, "Adding plugin tp: there is already a plugin with this name"), 1);
    EXPECT_EQ(capture.Count(kError, "Adding plugin settings: this name is reserved"), 1);
  }
  for (const char* variant : {"testplug", "testplug_v1"}) {
    LogCapture capture;
    PluginProcessing processing(false, PluginOptions({{"TEVORA_PLUGINS", std::string("tq=") + variant},
                                                      {"TEVORA_PLUGINS_NODEFAULT", "1"}}));
    TestPlug::ResetIfLoaded(variant);
    int context = 0;
    PluginPresetManager manager;
    manager.callbacks[0] = reinterpret_cast<tevora_preset_callback>(&abort);
    manager.callbacks[7] = reinterpret_cast<tevora_preset_callback>(&abort);
    manager.flag = 1;
    manager.context = &context;
    PluginLoadSetup setup;
    setup.storageDir = storage.string();
    setup.presetManager = &manager;
    ASSERT_TRUE(processing.Load(64, setup));
    TestPlug plug(variant);
    EXPECT_FALSE(std::filesystem::exists(storage / "tq"));
    if (std::string(variant) == "testplug") {
      char expected[64];
      std::snprintf(expected, sizeof expected, "cfg,tq,cb1,cb8,1,%p", static_cast<void*>(&context));
      EXPECT_EQ(plug.Args("SetPresetManager"), std::vector<std::string>{expected});
      EXPECT_EQ(plug.Args("CreateInstanceFrames"), std::vector<std::string>{",cfg,64"});
    } else {
      EXPECT_EQ(capture.Count(kError, "Can not set plugin's Preset Manager : unsupported version"), 1);
      EXPECT_EQ(processing.LoadedPlugins().size(), 1u);
    }
  }
  std::filesystem::remove_all(storage);
}

}  // namespace
}  // namespace brelvox
