// Audio with plugins while other threads ask for delays, switch a plugin's
// output and set metadata; eight instances racing to load one plugin.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/chain/chain_test_util.h"
#include "tests/plugins/plugin_host_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::PluginOptions;
using test::PluginProcessing;
using test::TestPlug;

TEST(PluginConcurrency, AudioRunsWhileHostThreadsAskAndSet) {
  test::PrepareProcessTables();
  test::LogCapture capture(kInfo);
  PluginProcessing processing(false, PluginOptions({{"aux", "1"}}));
  PluginEntry first("tp", "testplug", "delay_samples=240");
  first.insert_pos_override = 4;
  PluginEntry second("tq", "testplug_v3", "nan_every=5");
  second.insert_pos_override = 16;
  processing.defaults = {first, second};
  processing.CreateStages(64);
  processing.BuildAuxiliaryOutputTable(256, 48000);
  ASSERT_TRUE(processing.Load(64));
  processing.ApplyAllSettings();
  const std::vector<float> in = test::ProgrammeNoise(64 * 400, 0.1f, 9);
  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<float> out(128);
    for (size_t f = 0; f + 128 <= in.size(); f += 128) processing.ProcessAudio(in.data() + f, out.data());
    done = true;
  });
  std::thread delays([&] {
    while (!done) {
      EXPECT_GT(processing.GetEstimatedDelay("").Seconds(), 0.0);
      EXPECT_EQ(processing.GetEstimatedDelay("TESTAUX").numerator, 0);
      processing.PluginTapWritesAudio(16);
    }
  });
  std::thread outputs([&] {
    while (!done) processing.ActivateAuxiliaryOutput("TESTAUX", true);
  });
  std::thread metadata([&] {
    for (int i = 0; !done; ++i) {
      processing.ParseMetadataKey("title", std::to_string(i));
      processing.SetMetadataMulti({{"tp.artist", "a"}, {"album", "b"}});
    }
  });
  for (std::thread* thread : {&audio, &delays, &outputs, &metadata}) thread->join();
  EXPECT_GT(TestPlug("testplug").Counter("process4"), 0);
}

TEST(PluginConcurrency, RacingInstancesInitialiseThePluginOnce) {
  std::vector<std::unique_ptr<PluginProcessing>> instances;
  for (int i = 0; i < 8; ++i)
    instances.push_back(std::make_unique<PluginProcessing>(
        false, PluginOptions({{"TEVORA_PLUGINS", "tp=testplug_v2"}, {"TEVORA_PLUGINS_NODEFAULT", "1"}})));
  std::vector<std::thread> threads;
  for (auto& instance : instances) threads.emplace_back([&instance] { EXPECT_TRUE(instance->Load(64)); });
  for (std::thread& thread : threads) thread.join();
  TestPlug plug("testplug_v2");
  for (const char* entry : {"TEVORA_Plugin_Init", "SetLogCallback", "SetLogLevel", "StaticInit"})
    EXPECT_EQ(plug.Count(entry), 1) << entry;
  EXPECT_EQ(plug.Count("CreateInstanceFrames"), 8);
  for (auto& instance : instances) EXPECT_EQ(instance->LoadedPlugins().size(), 1u);
}

}  // namespace
}  // namespace brelvox
