// The life of a plugin through the C interface: the calls on the creating
// thread, the update thread and at the exit, with their threads; readiness,
// termination and the state results.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <thread>

#include "capi/brelvoxa.h"
#include "tests/plugins/plugin_host_fixture.h"
#include "presets/provider_memory.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::LogCapture;
using test::PluginCall;
using test::PluginOptions;
using test::PluginProcessing;
using test::TestPlug;

void NoEvent(void*, const char*, int32_t, uint64_t, int32_t, const brelvoxa_activity_id*, const brelvoxa_activity_id*,
             const char*) {}

struct LoopRun {
  brelvoxa_instance* instance = nullptr;
  uint64_t creator = 0;
  uint64_t updater = 0;
};

// Creates an instance with the options, runs its update loop once and exits it.
LoopRun CreateRunExit(const std::vector<std::pair<std::string, std::string>>& options, bool traced) {
  LoopRun run;
  brelvoxa_parameters* parameters = brelvoxa_NewParameters();
  brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS_DIR", test::PluginDir().c_str());
  brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS_NODEFAULT", "1");
  for (const auto& [key, value] : options) brelvoxa_SetParameter(parameters, key.c_str(), value.c_str());
  static brelvoxa_tracing_provider provider{nullptr, &NoEvent, 0, 0, 0};
  if (traced) brelvoxa_SetInstanceTracing(parameters, &provider, brelvoxa_activity_id{{9, 1}});
  run.creator = static_cast<uint64_t>(pthread_self());
  run.instance = brelvoxa_InitProcess3(nullptr, parameters, 64);
  brelvoxa_FreeParameters(parameters);
  if (!run.instance) return run;
  std::thread loop([&] {
    run.updater = static_cast<uint64_t>(pthread_self());
    brelvoxa_StartUpdateThread(run.instance, 0);
  });
  brelvoxa_WaitUpdateThreadReady(run.instance, 5000);
  brelvoxa_StopUpdateThread(run.instance);
  loop.join();
  return run;
}

std::vector<std::string> Sequence(const std::vector<PluginCall>& calls, uint64_t thread) {
  std::vector<std::string> entries;
  for (const PluginCall& call : calls)
    if (call.thread == thread && call.entry != "SetConfigValue" && call.entry != "CreateConfig" &&
        call.entry != "IsReady")
      entries.push_back(call.entry);
  return entries;
}

TEST(PluginLifecycle, CallsArriveInOrderOnTheirThreads) {
  struct Case {
    std::string variant;
    const char* vars;
    bool stop;
  };
  for (const Case& c : {Case{"testplug", "GetVarsXml", true}, Case{"testplug_v8", "GetInstanceVarsXml", true},
                        Case{"testplug_v4", "GetVarsXml", false}}) {
    std::vector<PluginCall> calls;
    {
      // The variant is loaded by the first creation; reset its record after.
      LogCapture capture;
      LoopRun run = CreateRunExit({{"TEVORA_PLUGINS", "tp=" + c.variant}}, true);
      ASSERT_NE(run.instance, nullptr) << c.variant;
      TestPlug record(c.variant);
      calls = record.Calls();
      const std::vector<PluginCall> beforeExit = calls;
      brelvoxa_ExitProcess(run.instance);
      calls = record.Calls();
      const std::vector<PluginCall> exitCalls(calls.begin() + beforeExit.size(), calls.end());
      std::vector<std::string> creating = Sequence(beforeExit, run.creator);
      // The library's own first calls come first on the creating thread.
      while (!creating.empty() && creating.front() != "AcceptHost") creating.erase(creating.begin());
      // The output table asks for the plugin's outputs once, at creation.
      std::vector<std::string> expected = {"AcceptHost", "CreateInstanceFrames", "SetTraceProvider", "SetActivityId",
                                           c.vars,       "GetAuxOutputs",        "LoadState"};
      if (c.variant == "testplug_v4")
        expected = {"AcceptHost", "CreateInstanceFrames", c.vars, "GetAuxOutputs", "LoadState"};
      EXPECT_EQ(creating, expected) << c.variant;
      expected = {"AttachServices", "OnUpdateThreadStopping", "OnUpdateThreadStop", "SaveState"};
      if (!c.stop) expected.erase(expected.begin() + 2);
      EXPECT_EQ(Sequence(beforeExit, run.updater), expected) << c.variant;
      // The exit terminates a plugin not yet terminated, saves, then releases.
      EXPECT_EQ(Sequence(exitCalls, run.creator), (std::vector<std::string>{"TerminateInstance", "SaveState",
                                                                            "FreeConfig", "DestroyInstance"}))
          << c.variant;
      EXPECT_EQ(Sequence(exitCalls, run.updater).size(), 0u);
      // The options came before the creation; the creation had 64 frames.
      for (const PluginCall& call : beforeExit) {
        if (call.entry == "CreateInstanceFrames") {
          EXPECT_EQ(call.args, ",cfg,64");
        }
      }
    }
  }
}

TEST(PluginLifecycle, APluginThatIsNotReadyStopsTheStart) {
  for (const auto& [variant, ready] : {std::pair<std::string, std::string>{"testplug_nullready", "1"},
                                       std::pair<std::string, std::string>{"testplug", "0"}}) {
    LogCapture capture;
    LoopRun run = CreateRunExit({{"TEVORA_PLUGINS", "tp=" + variant}, {"is_ready", ready}}, false);
    ASSERT_NE(run.instance, nullptr);
    EXPECT_EQ(capture.Count(kFatal, "Processing can not start"), 1) << variant;
    brelvoxa_ExitProcess(run.instance);
  }
  LogCapture capture;
  LoopRun run = CreateRunExit({{"TEVORA_PLUGINS", "tp=testplug"}}, false);
  EXPECT_EQ(capture.Count(kFatal, "Processing can not start"), 0);
  brelvoxa_ExitProcess(run.instance);
}

TEST(PluginLifecycle, TerminationGivesTheFirstFailureAndStopsEveryPlugin) {
  PluginProcessing processing(false, PluginOptions({}));
  processing.defaults = {PluginEntry("tp", "testplug", "terminate_result=-2"),
                         PluginEntry("tq", "testplug_v2", "terminate_result=-3"),
                         PluginEntry("tr", "testplug_v3", "terminate_result=0")};
  ASSERT_TRUE(processing.Load(64));
  ASSERT_EQ(processing.LoadedPlugins().size(), 3u);
  TestPlug tp("testplug"), tq("testplug_v2"), tr("testplug_v3");
  for (const TestPlug* plug : {&tp, &tq, &tr}) plug->Reset();
  EXPECT_EQ(processing.TerminatePlugins(), -2);
  for (const TestPlug* plug : {&tp, &tq, &tr}) EXPECT_EQ(plug->Count("TerminateInstance"), 1);
  // Through the C interface the same loop answers brelvoxa_TerminateProcess.
  LogCapture capture;
  brelvoxa_parameters* parameters = brelvoxa_NewParameters();
  brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS_DIR", test::PluginDir().c_str());
  brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS_NODEFAULT", "1");
  brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS", "tp=testplug|tq=testplug_v2");
  brelvoxa_SetParameter(parameters, "terminate_result", "-4");
  brelvoxa_instance* instance = brelvoxa_InitProcess3(nullptr, parameters, 64);
  brelvoxa_FreeParameters(parameters);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(brelvoxa_TerminateProcess(instance), -4);
  brelvoxa_ExitProcess(instance);
}

TEST(PluginLifecycle, StateResultsCombineBitwise) {
  // What the stored state alone answers, without plugins.
  PluginProcessing bare(false, PluginOptions({}));
  bare.defaults = std::vector<PluginEntry>{};
  bare.SetStorage(std::make_shared<CPreset_Provider_Memory>());
  ASSERT_TRUE(bare.Load(64));
  const bool loads = bare.LoadStoredState();
  const bool saves = bare.SaveStateIfChanged();
  ASSERT_TRUE(saves);
  struct Case {
    const char* failIn;
    bool loaded;
    bool saved;
  };
  for (const Case& c : {Case{"", loads, true}, Case{"LoadState", false, true}, Case{"SaveState", loads, false}}) {
    PluginProcessing processing(false, PluginOptions({{"fail_in", c.failIn}}));
    processing.defaults = {PluginEntry("tp", "testplug"), PluginEntry("tq", "testplug_v2")};
    processing.SetStorage(std::make_shared<CPreset_Provider_Memory>());
    ASSERT_TRUE(processing.Load(64));
    EXPECT_EQ(processing.LoadStoredState(), c.loaded) << c.failIn;
    EXPECT_EQ(processing.SaveStateIfChanged(), c.saved) << c.failIn;
  }
}

// The host's save request answers what the plugins' saves answer.
TEST(PluginLifecycle, APluginsFailedSaveFailsTheHostsSaveRequest) {
  for (const char* failIn : {"", "SaveState"}) {
    SCOPED_TRACE(failIn);
    brelvoxa_parameters* parameters = brelvoxa_NewParameters();
    brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS_DIR", test::PluginDir().c_str());
    brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS_NODEFAULT", "1");
    brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS", "tp=testplug");
    brelvoxa_SetParameter(parameters, "fail_in", failIn);
    brelvoxa_instance* instance = brelvoxa_InitProcess3(nullptr, parameters, 64);
    brelvoxa_FreeParameters(parameters);
    ASSERT_NE(instance, nullptr);
    std::thread loop([instance] { brelvoxa_StartUpdateThread(instance, 0); });
    ASSERT_EQ(brelvoxa_WaitUpdateThreadReady(instance, 5000), 0);
    EXPECT_EQ(brelvoxa_SaveState(instance), *failIn ? -1 : 0);
    brelvoxa_StopUpdateThread(instance);
    loop.join();
    brelvoxa_ExitProcess(instance);
  }
}

// A host storage that keeps nothing: reads fail, writes and the rest succeed.
const char* ReadNothing(const char16_t*, void*) { return nullptr; }
int32_t Stored(const char16_t*, const char*, void*) { return 0; }
int32_t Missing(const char16_t*, void*) { return 1; }
const char16_t* const* NoList(void*) { return nullptr; }
void ReleaseList(const char16_t* const*, void*) {}
int32_t Renamed(const char16_t*, const char16_t*, void*) { return 0; }

TEST(PluginLifecycle, TheHostsPresetManagerReachesThePlugin) {
  test::LogCapture capture;
  brelvoxa_parameters* parameters = brelvoxa_NewParameters();
  brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS_DIR", test::PluginDir().c_str());
  brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS_NODEFAULT", "1");
  brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS", "tp=testplug");
  int context = 0;
  brelvoxa_SetPresetManager(parameters, &ReadNothing, nullptr, &Stored, &Missing, &NoList, &ReleaseList, &Missing,
                            &Renamed, 1, &context);
  TestPlug::ResetIfLoaded("testplug");
  brelvoxa_instance* instance = brelvoxa_InitProcess3(nullptr, parameters, 64);
  brelvoxa_FreeParameters(parameters);
  ASSERT_NE(instance, nullptr);
  TestPlug plug("testplug");
  char expected[64];
  std::snprintf(expected, sizeof expected, "cfg,tp,cb1,cb8,1,%p", static_cast<void*>(&context));
  EXPECT_EQ(plug.Args("SetPresetManager"), std::vector<std::string>{expected});
  EXPECT_EQ(plug.Args("CreateInstanceFrames"), std::vector<std::string>{",cfg,64"});
  brelvoxa_ExitProcess(instance);
}

}  // namespace
}  // namespace brelvox
