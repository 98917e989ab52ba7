// The chain lock between the settings side and the audio thread: the audio
// thread never waits for it, and settings passes on one thread while audio
// runs on another are free of data races (this test runs under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"

namespace brelvox {
namespace {

using test::TestOwner;
constexpr int kN = 64;

// A settings pass that holds the chain lock (it waits inside the readiness
// query, which the pass asks with the lock held) while the audio thread
// processes: no block waits, the blocks run with the old settings, and the
// change reaches the first block after the pass.
TEST(ChainLock, BusyLockDelaysButNeverBlocksTheAudio) {
  test::PrepareBuild(SelectedBuild());
  TestOwner owner, reference;
  for (TestOwner* o : {&owner, &reference}) {
    o->Create(kN);
    o->ApplyAll();
  }
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, release = false, armed = true;
  owner.onReadyQuery = [&] {
    std::unique_lock<std::mutex> lock(m);
    if (!armed) return;
    armed = false;
    holding = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  std::thread settings([&] {
    std::lock_guard<std::mutex> lock(owner.ParameterLock());
    owner.settings.gain.out = -20.0;
    owner.Chain().ApplyChangedSettings();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return holding; });
  }
  constexpr int kHeld = 200, kAfter = 10;
  const std::vector<float> in = test::ProgrammeNoise(size_t(kN) * (kHeld + kAfter), 0.2f, 9);
  std::vector<float> a(2 * kN), b(2 * kN);
  // Every block runs while the lock is held (a waiting block would never
  // return), and none takes longer than the same block of the chain whose
  // lock is free, by more than scheduling noise.
  double longest = 0.0, longestFree = 0.0;
  const auto timed = [](IStageChain& chain, const float* in, float* out) {
    const auto start = std::chrono::steady_clock::now();
    chain.Process(in, out);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int k = 0; k < kHeld; ++k) {
    longest = std::max(longest, timed(owner.Chain(), in.data() + 2 * kN * k, a.data()));
    longestFree = std::max(longestFree, timed(reference.Chain(), in.data() + 2 * kN * k, b.data()));
    ASSERT_TRUE(a == b) << k;
  }
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  settings.join();
  owner.Chain().Process(in.data() + 2 * kN * kHeld, a.data());
  reference.Chain().Process(in.data() + 2 * kN * kHeld, b.data());
  EXPECT_FALSE(a == b);  // the output gain started to move in this block
  EXPECT_LT(longest, 4.0 * longestFree + 0.05);
}

// Settings passes with every kind of change on one thread, audio on another.
TEST(ChainLock, SettingsPassesWhileAudioRuns) {
  test::PrepareBuild(SelectedBuild());
  TestOwner owner;
  owner.Create(kN);
  owner.ApplyAll();
  std::atomic<bool> done{false};
  std::thread audio([&] {
    const std::vector<float> in = test::ProgrammeNoise(size_t(kN) * 200, 0.2f, 4);
    std::vector<float> out(2 * kN);
    int k = 0;
    while (!done.load()) {
      owner.Chain().Process(in.data() + 2 * kN * (k % 200), out.data());
      ++k;
    }
  });
  for (int pass = 0; pass < 200; ++pass) {
    {
      std::lock_guard<std::mutex> lock(owner.ParameterLock());
      owner.settings.gain.in = (pass % 7) - 3.0;
      owner.params.setup.hp_freq = 20.0 + pass % 50;
      owner.params.setup.preset_mode = pass % 5;
      owner.params.limiter.clippermode = pass % 2;
      owner.settings.delay.fm_on = pass % 3 != 0;
      owner.settings.delay.fm_delay = 0.01 * (pass % 40);
      owner.settings.gain.deemph_auto = pass % 4 != 0;
      owner.settings.stereo_gen.preemph = pass % 3;
      owner.Chain().ApplyChangedSettings();
    }
    owner.SetOperate(pass % 50 < 40);
    (void)owner.Chain().IsReady();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  done = true;
  audio.join();
}

}  // namespace
}  // namespace brelvox
