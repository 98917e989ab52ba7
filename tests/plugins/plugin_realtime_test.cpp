// Three plugins at taps of the real chain: the audio thread allocates
// nothing, also while a plugin is bypassed and its line goes to the ring.
#include <gtest/gtest.h>

#include "tests/chain/chain_test_util.h"
#include "tests/plugins/plugin_host_fixture.h"
#include "tests/support/audio_thread_allocations.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

TEST(PluginRealtime, TheAudioThreadAllocatesNothing) {
  test::PrepareProcessTables();
  test::LogCapture capture;
  test::PluginProcessing processing(false, test::PluginOptions({}));
  PluginEntry listen("ta", "testplug_listen");
  listen.insert_pos_override = 1;
  PluginEntry nan("tb", "testplug_v5", "nan_every=3");
  nan.insert_pos_override = 4 | 32;
  PluginEntry delay("tc", "testplug_v8", "delay_samples=480");
  delay.insert_pos_override = 16;
  processing.defaults = {listen, nan, delay};
  processing.CreateStages(64);
  processing.BuildAuxiliaryOutputTable(256, 48000);
  ASSERT_TRUE(processing.Load(64));
  ASSERT_EQ(processing.LoadedPlugins().size(), 3u);
  processing.ApplyAllSettings();
  const std::vector<float> in = test::ProgrammeNoise(64 * 200, 0.1f, 3);
  std::vector<float> out(in.size());
  processing.ProcessAudio(in.data(), out.data());  // first chunk outside the count
  test::ResetAudioThreadCounts();
  test::MarkAudioThread(true);
  for (size_t f = 128; f + 128 <= in.size(); f += 128) processing.ProcessAudio(in.data() + f, out.data() + f);
  test::MarkAudioThread(false);
  EXPECT_EQ(test::AudioThreadAllocations(), 0);
  EXPECT_EQ(test::AudioThreadFrees(), 0);
  test::LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(kWarn, "Plugin 'tb' returned non-finite audio -> bypassing it"), 1);
  test::TestPlug plug("testplug_v8");
  EXPECT_GT(plug.Counter("process16"), 100);
}

}  // namespace
}  // namespace brelvox
