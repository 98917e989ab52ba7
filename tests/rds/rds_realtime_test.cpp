// The audio thread's side of a chain's RDS: the per-chunk take-over and
// snapshot steps and the group callable never allocate, free or wait, while
// settings passes, metadata updates and text set builds run on the update
// side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/rds/allocation_count.h"
#include "tests/rds/module_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::kReferenceRds;
using test::kSecond;
using test::ModuleFixture;

// One chunk on the audio thread: the take-over step, ten groups from the
// chain's group callable, the snapshot step.
int AudioChunk(MetadataModule& module, std::mutex& chain_lock) {
  module.ChunkStart(chain_lock);
  int sent = 0;
  for (int i = 0; i < 10; ++i) sent += module.NextGroup().a != 0;
  module.ChunkEnd(chain_lock);
  return sent;
}

void UpdatePass(ModuleFixture& f, int i) {
  f.live.rds.rt = "Text " + std::to_string(i) + " [+title[T]+]";
  f.live.rds.af = {{std::to_string(88 + i % 19) + ".1", 0}};
  if (i % 3 == 0) {
    f.owner.store.Set("title", "Song " + std::to_string(i));
    f.owner.store.Set("DURATION", "3:00");
    f.module->RdsDuration(f.owner.store);
  }
  f.ApplyChanged();
  std::lock_guard lock(f.chain_lock);
  f.module->ReadStatus();
}

// 20,000 groups with settings passes, metadata updates and text set builds
// between the chunks, group logging on and off.
TEST(RdsRealtimeTest, ChunksAndPullsNeitherAllocateNorFree) {
  for (const char* log_rds : {"1", "0"}) {
    SCOPED_TRACE(log_rds);
    ModuleFixture f(log_rds);
    test::LogCapture capture(kVerb);
    f.Set(kReferenceRds, true);
    f.Set(R"({"rds":{"rt_dyn_on":true,"rt_dyn":"{title}","ct_on":true,"lps_on":true,"lps":"Radio"}})");
    int allocations = 0, frees = 0, sent = 0;
    for (int chunk = 0; chunk < 2000; ++chunk) {
      if (chunk % 7 == 0) UpdatePass(f, chunk);
      if (chunk % 50 == 0) test::LogCapture::FlushRing();
      f.clock.ns.fetch_add(kSecond);
      test::StartCountingAllocations();
      sent += AudioChunk(*f.module, f.chain_lock);
      const test::AllocationCounts counts = test::StopCountingAllocations();
      allocations += counts.allocations;
      frees += counts.frees;
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(frees, 0);
    EXPECT_EQ(sent, 20000);
    test::LogCapture::FlushRing();
    if (log_rds[0] == '1')
      EXPECT_GT(capture.Count(kVerb, " "), 0);
    else
      EXPECT_EQ(capture.Count(kVerb, " "), 0);
  }
}

TEST(RdsRealtimeTest, PassesAndAudioStepsOnTwoThreads) {
  ModuleFixture f;
  f.Set(kReferenceRds, true);
  f.Set(R"({"rds":{"rt_dyn_on":true,"rt_dyn":"{title}"}})");
  std::atomic<bool> stop{false};
  std::atomic<int> audio_allocations{0};
  std::thread audio([&] {
    int sent = 0;
    test::StartCountingAllocations();
    while (!stop.load()) {
      sent += AudioChunk(*f.module, f.chain_lock);
      f.clock.ns.fetch_add(kSecond / 10);
    }
    const test::AllocationCounts counts = test::StopCountingAllocations();
    audio_allocations = counts.allocations + counts.frees;
    EXPECT_GT(sent, 0);
  });
  for (int i = 0; i < 300; ++i) UpdatePass(f, i);
  stop = true;
  audio.join();
  EXPECT_EQ(audio_allocations.load(), 0);
}

TEST(RdsRealtimeTest, HeldLocksNeverBlockTheAudioSteps) {
  ModuleFixture f;
  f.Set(kReferenceRds, true);
  std::atomic<bool> done{false};
  std::unique_lock chain(f.chain_lock);
  std::unique_lock sets(f.module->text_sets.text_set_mutex);
  std::thread audio([&] {
    for (int i = 0; i < 1000; ++i) AudioChunk(*f.module, f.chain_lock);
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done.load()) << "an audio step waited for a held lock";
  sets.unlock();
  chain.unlock();
  audio.join();
  EXPECT_EQ(f.module->encoder_state.encoder_text_set, nullptr) << "the busy mutex kept the (empty) held set";
  EXPECT_EQ(f.module->encoder_settings->pi, 0) << "the busy chain lock kept the previous record";
}

}  // namespace
}  // namespace brelvox
