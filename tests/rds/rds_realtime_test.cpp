// The audio thread's side of a chain's RDS: the per-chunk take-over and
// snapshot steps and the text set hand-over never allocate, free or wait,
// while settings passes and metadata updates run on the update side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "tests/rds/module_fixture.h"

namespace {
thread_local bool t_count = false;
thread_local int t_allocations = 0;
thread_local int t_frees = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (t_count) ++t_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (t_count && p) ++t_frees;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace brelvox {
namespace {

using test::kReferenceRds;
using test::kSecond;
using test::ModuleFixture;

// One audio-thread step: the chunk take-over, the text set hand-over and the
// snapshot; reads what the encoder would read.
int AudioStep(MetadataModule& module, std::mutex& chain_lock, RdsTextSetRef& held) {
  module.ChunkStart(chain_lock);
  TakeOverRdsTextSet(module.text_sets, held);
  int sum = module.encoder_settings->pi;
  if (held) sum += static_cast<int>(held->rt.Choose(module.wall_clock.Now()).text.size());
  module.encoder_status.rt_text.assign(held ? std::string_view(held->rt.static_text.text) : std::string_view());
  module.ChunkEnd(chain_lock);
  return sum;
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

TEST(RdsRealtimeTest, AudioStepsNeitherAllocateNorFree) {
  ModuleFixture f;
  f.Set(kReferenceRds, true);
  f.Set(R"({"rds":{"rt_dyn_on":true,"rt_dyn":"{title}"}})");
  RdsTextSetRef held;
  int allocations = 0, frees = 0, sum = 0;
  for (int i = 0; i < 2000; ++i) {
    if (i % 7 == 0) UpdatePass(f, i);
    t_count = true;
    t_allocations = t_frees = 0;
    sum += AudioStep(*f.module, f.chain_lock, held);
    allocations += t_allocations;
    frees += t_frees;
    t_count = false;
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(frees, 0);
  EXPECT_GT(sum, 0);
  held.reset();
}

TEST(RdsRealtimeTest, PassesAndAudioStepsOnTwoThreads) {
  ModuleFixture f;
  f.Set(kReferenceRds, true);
  f.Set(R"({"rds":{"rt_dyn_on":true,"rt_dyn":"{title}"}})");
  std::atomic<bool> stop{false};
  std::atomic<int> audio_allocations{0};
  std::thread audio([&] {
    RdsTextSetRef held;
    bool sent = false;
    t_count = true;
    while (!stop.load()) {
      sent = AudioStep(*f.module, f.chain_lock, held) > 0 || sent;
      f.clock.ns.fetch_add(kSecond / 10);
    }
    t_count = false;
    audio_allocations = t_allocations + t_frees;
    EXPECT_TRUE(sent);
    // held is released here: its set is still in the retired list or current.
  });
  for (int i = 0; i < 300; ++i) UpdatePass(f, i);
  stop = true;
  audio.join();
  EXPECT_EQ(audio_allocations.load(), 0);
}

TEST(RdsRealtimeTest, HeldLocksNeverBlockTheAudioSteps) {
  ModuleFixture f;
  f.Set(kReferenceRds, true);
  RdsTextSetRef held;
  std::atomic<bool> done{false};
  std::unique_lock chain(f.chain_lock);
  std::unique_lock sets(f.module->text_sets.text_set_mutex);
  std::thread audio([&] {
    for (int i = 0; i < 1000; ++i) AudioStep(*f.module, f.chain_lock, held);
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done.load()) << "an audio step waited for a held lock";
  sets.unlock();
  chain.unlock();
  audio.join();
  EXPECT_EQ(held, nullptr) << "the busy mutex kept the (empty) held set";
  EXPECT_EQ(f.module->encoder_settings->pi, 0) << "the busy chain lock kept the previous record";
}

}  // namespace
}  // namespace brelvox
