// Audio with plugins while other threads ask for delays, switch a plugin's
// output and set metadata; eight instances racing to load one plugin; the
// host table's any-thread entries while the loop runs timers and JSON.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <future>

#include "plugins/host_table.h"
#include "services/services_handle.h"
#include "tests/chain/chain_test_util.h"
#include "tests/commands/station_fixture.h"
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
  // The two plugins get different insert positions, 4 and 16, so the audio thread passes through
  // both while the other threads ask about them.
  first.insert_pos_override = 4;
  PluginEntry second("tq", "testplug_v3", "nan_every=5");
  second.insert_pos_override = 16;
  // Takes the place of the built-in default list, so it has to be set before Load reads that list.
  processing.defaults = {first, second};
  processing.CreateStages(64);
  processing.BuildAuxiliaryOutputTable(256, 48000);
  ASSERT_TRUE(processing.Load(64));
  processing.ApplyAllSettings();
  const std::vector<float> in = test::ProgrammeNoise(64 * 400, 0.1f, 9);
  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<float> out(128);
    // Each call takes 128 floats, two for each of the 64 frames set up above; an incomplete block
    // at the end is left out.
    for (size_t f = 0; f + 128 <= in.size(); f += 128) processing.ProcessAudio(in.data() + f, out.data());
    // Set after the last block. The other three threads loop until they see it, so their calls
    // overlap the audio for its whole length.
    done = true;
  });
  std::thread delays([&] {
    while (!done) {
      EXPECT_GT(processing.GetEstimatedDelay("").Seconds(), 0.0);
      EXPECT_EQ(processing.GetEstimatedDelay("TESTAUX").numerator, 0);
      // Position 16 is the second plugin's. The answer is ignored; the call is there to run
      // against the audio thread.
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
  // Guards against an empty pass: the plugin must really have processed audio during the race.
  EXPECT_GT(TestPlug("testplug").Counter("process4"), 0);
}

TEST(PluginConcurrency, RacingInstancesInitialiseThePluginOnce) {
  // All instances are built before any thread starts, so that the loads are what races.
  std::vector<std::unique_ptr<PluginProcessing>> instances;
  for (int i = 0; i < 8; ++i)
    instances.push_back(std::make_unique<PluginProcessing>(
        false, PluginOptions({{"TEVORA_PLUGINS", "tp=testplug_v2"}, {"TEVORA_PLUGINS_NODEFAULT", "1"}})));
  std::vector<std::thread> threads;
  // The capture refers to the vector's element, not to a loop copy, and stays valid because the
  // vector no longer grows.
  for (auto& instance : instances) threads.emplace_back([&instance] { EXPECT_TRUE(instance->Load(64)); });
  for (std::thread& thread : threads) thread.join();
  TestPlug plug("testplug_v2");
  // These entries belong to the plugin as a whole and must run once however many instances load
  // it, while the instance creation below runs once for each of the eight.
  for (const char* entry : {"TEVORA_Plugin_Init", "SetLogCallback", "SetLogLevel", "StaticInit"})
    EXPECT_EQ(plug.Count(entry), 1) << entry;
  EXPECT_EQ(plug.Count("CreateInstanceFrames"), 8);
  for (auto& instance : instances) EXPECT_EQ(instance->LoadedPlugins().size(), 1u);
}

// Runs fn on the instance's update loop and waits for it.
void OnLoop(services::CEventServices& services, const std::function<void()>& fn) {
  // The promise is fulfilled after fn returns, so the wait also keeps the locals captured by
  // reference alive. Calling this from the loop itself would block the loop on its own event.
  std::promise<void> done;
  auto event = services.NewEvent([&] {
    fn();
    done.set_value();
  });
  event->Trigger();
  done.get_future().wait();
}

TEST(PluginConcurrency, AnyThreadHostEntriesRaceTheLoopsTimersAndJson) {
  test::Station station({}, {{"TEVORA_PLUGINS_DIR", test::PluginDir()}, {"TEVORA_PLUGINS_NODEFAULT", "1"},
                             {"TEVORA_PLUGINS", "tp=testplug_json"}});
  ASSERT_TRUE(station.Ready());
  std::shared_ptr<services::CEventServices> services = station.Instance().Services().GetServicesShared();
  ASSERT_TRUE(services);
  const HostInterfaceTable& host = *PluginHostTable();
  struct Counts {
    std::atomic<int> triggers{0};
    std::atomic<int> timers{0};
  } counts;
  tevora_trigger* trigger = nullptr;
  tevora_timer* timer = nullptr;
  OnLoop(*services, [&] {
    // Lambdas without captures convert to the plain function pointers the table takes; the
    // counters travel through the context pointer and must outlive the trigger and timer.
    trigger = host.NewTrigger(services.get(), [](void* c) { ++static_cast<Counts*>(c)->triggers; }, &counts);
    timer = host.NewTimer(services.get(), 1, [](void* c) { ++static_cast<Counts*>(c)->timers; }, &counts);
    host.StartTimer(timer, 5);
  });
  const int32_t before = services->RunCount();
  std::thread audio([&] {
    for (int i = 0; i < 3000; ++i) {
      host.FireTrigger(trigger);
      // Sleeps on 188 of the 3000 rounds, at least 37 ms in all, which spreads the firing over
      // time for the loop to run its timers and JSON in between.
      if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) {
      // Each added reference is released in the same round, so the run count must be back at its
      // starting value once the worker is joined.
      host.AddRunRef(services.get(), 1);
      host.ReleaseRunRef(services.get(), 0);
    }
  });
  test::ClientHandle client = station.NewClient();
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(test::Ask(client.get(), R"({"get":{"tp":null}})"), R"({"get":{"tp":{"preset":{"level":0.25}}}})");
  audio.join();
  worker.join();
  EXPECT_EQ(services->RunCount(), before);
  // Freed on the loop and after both joins, so no thread can still fire the trigger.
  OnLoop(*services, [&] {
    host.FreeTimer(timer);
    host.FreeTrigger(trigger);
  });
  EXPECT_GT(counts.triggers.load(), 0);
  EXPECT_GT(counts.timers.load(), 0);
}

}  // namespace
}  // namespace brelvox
