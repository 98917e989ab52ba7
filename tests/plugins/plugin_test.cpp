// The plugin record: version gates, the option and release rules, the
// metadata and output wrappers, and the exception guard.
#include "plugins/plugin.h"

#include <gtest/gtest.h>

#include "tests/plugins/testplug_access.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::LogCapture;
using test::TestPlug;

// Drives single CPlugin objects without the chain and compares the library entries they call with
// the record kept by the test plugin. Loaded opens a library only, while Created also sets options
// and makes the instance. The record belongs to the library and not to the CPlugin, so it can
// still be read after the object is gone, and tests reset it to drop the calls made during set-up.
// This table outlives the plugins that are given its address.
const HostInterfaceTable kHost{};

// An insertPos of 0 leaves the plugin's own position in force; another value replaces it.
std::shared_ptr<CPlugin> Loaded(const std::string& variant, uint8_t insertPos = 0) {
  auto plugin = std::make_shared<CPlugin>("tp", std::unordered_map<std::string, std::string>{}, 0, insertPos, &kHost);
  EXPECT_TRUE(plugin->LoadLibrary("tevora." + variant + ".so", test::PluginDir()));
  return plugin;
}

std::shared_ptr<CPlugin> Created(const std::string& variant,
                                 const std::vector<std::pair<std::string, std::string>>& options = {}) {
  std::shared_ptr<CPlugin> plugin = Loaded(variant);
  // Options go into the config that CreateInstance hands to the library, so they have to be set
  // before it.
  for (const auto& [key, value] : options) plugin->SetOption(key, value);
  EXPECT_TRUE(plugin->CreateInstance("", 64));
  return plugin;
}

TEST(Plugin, OptionsCreateTheConfigOnceAndReleaseFreesOnce) {
  {
    std::shared_ptr<CPlugin> plugin = Loaded("testplug");
    TestPlug plug("testplug");
    plug.Reset();
    // The first option creates the config and the second reuses it, hence one CreateConfig and two
    // SetConfigValue entries.
    plugin->SetOption("a", "1");
    plugin->SetOption("b", "2");
    PluginPresetManager manager;
    manager.flag = 5;
    plugin->SetPresetManager(manager);
    ASSERT_TRUE(plugin->CreateInstance("/dir", 64));
    plugin->Release();
    // The second release must call nothing: the list below has one FreeConfig and one
    // DestroyInstance, the config going first.
    plugin->Release();
    EXPECT_EQ(plug.Entries(), (std::vector<std::string>{"CreateConfig", "SetConfigValue", "SetConfigValue",
                                                        "SetPresetManager", "CreateInstanceFrames", "FreeConfig",
                                                        "DestroyInstance"}));
    // Only the first 15 characters are compared; the rest of the text is left open.
    EXPECT_EQ(plug.Args("SetPresetManager")[0].substr(0, 15), "cfg,tp,-,-,1,(n");
    EXPECT_EQ(plug.Args("CreateInstanceFrames"), std::vector<std::string>{"/dir,cfg,64"});
  }
  // The plugin has been destroyed by now. A count still at 1 shows that its destructor did not
  // free the config again.
  TestPlug plug("testplug");
  EXPECT_EQ(plug.Count("FreeConfig"), 1);
}

TEST(Plugin, DestructionReleasesWhatRemains) {
  TestPlug* plug = nullptr;
  {
    std::shared_ptr<CPlugin> plugin = Created("testplug", {{"x", "y"}});
    // Static, so that the pointer stays valid after the block in which the plugin is destroyed.
    static TestPlug record("testplug");
    plug = &record;
    // Reset after creation, so the record contains just what the destructor causes.
    plug->Reset();
  }
  EXPECT_EQ(plug->Entries(), (std::vector<std::string>{"FreeConfig", "DestroyInstance"}));
}

TEST(Plugin, VersionOneCreatesOnlyAtItsFrameCount) {
  LogCapture capture;
  std::shared_ptr<CPlugin> plugin = Loaded("testplug_v1");
  EXPECT_EQ(plugin->SupportedFrameCounts(), std::vector<int32_t>{64});
  // The wrong frame count is refused with a log line and leaves the object usable: 64 succeeds
  // further down.
  EXPECT_FALSE(plugin->CreateInstance("", 32));
  EXPECT_EQ(capture.Count(kFatal, "Test plugin: Plugin does not support this number of frames 32 but only 64"), 1);
  plugin->SetPresetManager(PluginPresetManager{});
  EXPECT_EQ(capture.Count(kError, "Can not set plugin's Preset Manager : unsupported version"), 1);
  TestPlug plug("testplug_v1");
  plug.Reset();
  EXPECT_TRUE(plugin->CreateInstance("", 64));
  // Version 1 is created through CreateInstance, without the frame count that CreateInstanceFrames
  // takes. No option was set, so no config was created either.
  EXPECT_EQ(plug.Entries(), std::vector<std::string>{"CreateInstance"});
  EXPECT_EQ(Loaded("testplug_v2")->SupportedFrameCounts(), (std::vector<int32_t>{32, 48, 64, 128, 240, 256}));
}

TEST(Plugin, GatesByVersion) {
  struct Case {
    std::string variant;
    bool hasAudioOutputCalled;
    bool metadataList;
    bool threadStop;
    bool tracing;
    const char* varsEntry;
  };
  // Each row opens more entries: the metadata list from version 3, the audio output question from
  // 4, the thread stop from 5, and the variables per instance in testplug_v8.
  const Case cases[] = {
      {"testplug_v2", false, false, false, false, "GetVarsXml"},
      {"testplug_v3", false, true, false, false, "GetVarsXml"},
      {"testplug_v4", true, true, false, false, "GetVarsXml"},
      {"testplug_v5", true, true, true, false, "GetVarsXml"},
      {"testplug", true, true, true, true, "GetVarsXml"},
      {"testplug_v8", true, true, true, true, "GetInstanceVarsXml"},
  };
  for (const Case& c : cases) {
    // The plugin answers 0, so a result of true can only come from the host's default for versions
    // that are not asked.
    std::shared_ptr<CPlugin> plugin = Created(c.variant, {{"has_audio_output", "0"}});
    TestPlug plug(c.variant);
    plug.Reset();
    // Below version 4 a block always counts as written.
    EXPECT_EQ(plugin->HasAudioOutput(), !c.hasAudioOutputCalled) << c.variant;
    MetadataValueMap values{{"a", "1"}, {"b", "2"}, {"c", nullptr}};
    plugin->SetMetadataList(values);
    // An empty list makes no call at all, so the counts stay at one list call, or at three single
    // calls, one of them for the null value.
    plugin->SetMetadataList({});
    EXPECT_EQ(plug.Count("SetMetadataList"), c.metadataList ? 1 : 0) << c.variant;
    EXPECT_EQ(plug.Count("SetMetadata"), c.metadataList ? 0 : 3) << c.variant;
    plugin->OnUpdateThreadStop();
    EXPECT_EQ(plug.Count("OnUpdateThreadStop"), c.threadStop ? 1 : 0) << c.variant;
    plugin->SetTraceProvider(nullptr);
    plugin->SetActivityId(brelvoxa_activity_id{{7}});
    EXPECT_EQ(plug.Count("SetActivityId"), c.tracing ? 1 : 0) << c.variant;
    plugin->GetVarsXml();
    EXPECT_EQ(plug.Entries({"GetVarsXml", "GetInstanceVarsXml"}), std::vector<std::string>{c.varsEntry});
  }
  EXPECT_EQ(Loaded("testplug")->GetInsertPos(), 16);
  EXPECT_EQ(Loaded("testplug", 5)->GetInsertPos(), 5);
}

TEST(Plugin, ReadinessOfANullEntryIsNever) {
  // A library with a null readiness entry is never ready, whereas one that has the entry gives its
  // own answer.
  EXPECT_FALSE(Created("testplug_nullready")->IsReady());
  EXPECT_TRUE(Created("testplug")->IsReady());
  EXPECT_FALSE(Created("testplug", {{"is_ready", "0"}})->IsReady());
}

TEST(Plugin, MetadataInfosAndOutputsAreCopied) {
  LogCapture capture;
  std::shared_ptr<CPlugin> plugin = Created("testplug", {{"aux", "1"}, {"aux_delay", "480"}});
  EXPECT_EQ(plugin->GetMetadataInfos(),
            (std::vector<MetadataVariableInfo>{{"The station of the test plugin", "station"}}));
  std::vector<PluginAuxOutput> outputs = plugin->GetAuxOutputs();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].id, "TESTAUX");
  EXPECT_EQ(outputs[0].description, "Test auxiliary output");
  EXPECT_EQ(outputs[0].sampleRate, 48000u);
  EXPECT_EQ(outputs[0].channels, 2u);
  EXPECT_NE(outputs[0].buffer, nullptr);
  const DelayFraction delay = plugin->GetAuxOutputDelay("TESTAUX");
  // The fraction is samples over the output's sample rate and is not reduced, unlike the delay of
  // a tap.
  EXPECT_EQ(delay.numerator, 480);
  EXPECT_EQ(delay.denominator, 48000);
  // The library's 0 means success and becomes true; its 1 becomes false.
  EXPECT_TRUE(plugin->ActivateAuxOutput("TESTAUX", true));
  EXPECT_FALSE(Created("testplug", {{"aux", "1"}, {"aux_activate", "1"}})->ActivateAuxOutput("TESTAUX", true));
  EXPECT_TRUE(Created("testplug")->GetAuxOutputs().empty());
  // An output without an id is skipped, not copied from a null text.
  EXPECT_TRUE(Created("testplug", {{"aux", "1"}, {"aux_null_id", "1"}})->GetAuxOutputs().empty());
  EXPECT_EQ(capture.Count(kWarn, "Plugin 'tp' auxiliary output without id or description, skipped"), 1);
}

TEST(Plugin, ExceptionsAreContainedAndLogged) {
  struct Case {
    std::string entry;
    // Wrappers without a return value just give true here, and for them the log line is the whole
    // check.
    std::function<bool(std::shared_ptr<CPlugin>&)> failed;  // the wrapper gave the failure value
  };
  const Case cases[] = {
      {"TerminateInstance", [](auto& p) { return p->Terminate() == -1; }},
      {"LoadState", [](auto& p) { return p->LoadState() == 0; }},
      {"SaveState", [](auto& p) { return p->SaveState() == 0; }},
      {"GetAuxOutputs", [](auto& p) { return p->GetAuxOutputs().empty(); }},
      {"SetMetadata", [](auto& p) {
         p->SetMetadata("a", "b");
         return true;
       }},
      {"AttachServices", [](auto& p) {
         p->AttachServices(nullptr);
         return true;
       }},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    // With aux set the plugin has an output to offer, so an empty list from GetAuxOutputs is due
    // to the throw.
    std::shared_ptr<CPlugin> plugin = Created("testplug", {{"throw_in", c.entry}, {"aux", "1"}});
    EXPECT_TRUE(c.failed(plugin)) << c.entry;
    EXPECT_EQ(capture.Count(kError, "Plugin 'tp' " + c.entry + ": unexpected exception: test throw in " + c.entry), 1)
        << c.entry;
  }
  LogCapture capture;
  // Not made with Created, which expects the creation to succeed.
  std::shared_ptr<CPlugin> plugin = Loaded("testplug");
  plugin->SetOption("throw_in", "CreateInstance");
  EXPECT_FALSE(plugin->CreateInstance("", 64));
  // The line names the entry that was really called, CreateInstanceFrames, although the option
  // says CreateInstance.
  EXPECT_EQ(capture.Count(kError, "Plugin 'tp' CreateInstanceFrames: unexpected exception: test throw in "), 1);
  // On the audio side the wrapper only reports the throw.
  std::shared_ptr<CPlugin> audio = Created("testplug", {{"throw_in", "ProcessAudio"}});
  float block[128] = {};
  // The wrapper returns false and logs nothing itself; the chain reports the bypass, at most once
  // per hour.
  EXPECT_FALSE(audio->ProcessAudio(block, block, 16));
  EXPECT_EQ(capture.Count(kError, "ProcessAudio"), 0);
}

TEST(Plugin, TerminateGivesThePluginsResult) {
  // The plugin's own value passes through unchanged, while -1 is what the wrapper gives after an
  // exception.
  EXPECT_EQ(Created("testplug", {{"terminate_result", "-2"}})->Terminate(), -2);
  EXPECT_EQ(Loaded("testplug")->Terminate(), 0);  // no instance: not called
}

}  // namespace
}  // namespace brelvox
