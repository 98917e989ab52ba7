// The chain lock between the settings side and the audio thread: the audio
// thread never waits for it, and settings passes (changed and complete) on one
// thread while audio runs on another are free of data races and never free a
// record a running block reads (this test runs under ThreadSanitizer and
// AddressSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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

// Holds the owner's first readiness query, which a settings pass asks with
// the chain lock held, until Release.
class PassHold {
 public:
  explicit PassHold(TestOwner& owner) {
    owner.onReadyQuery = [this] {
      std::unique_lock<std::mutex> lock(m_);
      if (!armed_) return;
      armed_ = false;
      holding_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return release_; });
    };
  }
  void WaitHolding() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return holding_; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_);
      release_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool holding_ = false, release_ = false, armed_ = true;
};

// A settings pass that holds the chain lock (it waits inside the readiness
// query, which the pass asks with the lock held) while the audio thread
// processes: no block waits, the blocks run with the old settings (the main
// output switched away from D-MPX too keeps the decoded composite), and the
// change reaches the first block after the pass.
struct BusyCase {
  const char* name;
  void (*setUp)(TestOwner&);
  void (*change)(TestOwner&);
  int delayBlocks;  // blocks at most from the changed stage to the output
};

TEST(ChainLock, BusyLockDelaysButNeverBlocksTheAudio) {
  const BusyCase cases[] = {
      {"output gain", [](TestOwner&) {}, [](TestOwner& o) { o.settings.gain.out = -20.0; }, 0},
      {"output from D-MPX to FM", [](TestOwner& o) { o.settings.gain.output = 1; },
       [](TestOwner& o) { o.settings.gain.output = 0; }, 0},
      // The blocks a preset mode offers, the AGC it runs and the band
      // limiter's stereo link keep theirs until the take-over as well.
      {"preset mode from Kalmeric to VD3", [](TestOwner&) {},
       [](TestOwner& o) { o.params.setup.preset_mode = kPresetModeVd3; }, 8},
      {"preset mode from VD2 to Kalmeric", [](TestOwner& o) { o.params.setup.preset_mode = kPresetModeVd2; },
       [](TestOwner& o) { o.params.setup.preset_mode = kPresetModeKalmeric; }, 8},
      {"wide-band AGC", [](TestOwner&) {}, [](TestOwner& o) { o.params.setup.agc_usewide = true; }, 8},
      {"stereo link off", [](TestOwner&) {}, [](TestOwner& o) { o.params.setup.stereo_link = false; }, 8},
  };
  test::PrepareBuild(SelectedBuild());
  for (const BusyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestOwner owner, reference;
    for (TestOwner* o : {&owner, &reference}) {
      c.setUp(*o);
      o->Create(kN);
      o->ApplyAll();
    }
    PassHold hold(owner);
    std::thread settings([&] {
      std::lock_guard<std::mutex> lock(owner.ParameterLock());
      c.change(owner);
      owner.Chain().ApplyChangedSettings();
    });
    hold.WaitHolding();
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
    bool same = true;
    for (int k = 0; k < kHeld; ++k) {
      longest = std::max(longest, timed(owner.Chain(), in.data() + 2 * kN * k, a.data()));
      longestFree = std::max(longestFree, timed(reference.Chain(), in.data() + 2 * kN * k, b.data()));
      same = same && a == b;
    }
    hold.Release();
    settings.join();
    EXPECT_TRUE(same);
    // The first block after the pass takes the change over; the output shows
    // it after the chain's delay from the changed stage.
    int first = kAfter;
    for (int k = 0; k < kAfter && first == kAfter; ++k) {
      owner.Chain().Process(in.data() + 2 * kN * (kHeld + k), a.data());
      reference.Chain().Process(in.data() + 2 * kN * (kHeld + k), b.data());
      if (a != b) first = k;
    }
    EXPECT_LE(first, c.delayBlocks);
    EXPECT_LT(longest, 4.0 * longestFree + 0.05);
  }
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

// Complete passes on one thread while audio runs on another. Every pass
// builds new shared coefficient sets (High Power clip, HF limiter, final
// limiter, band limiter, stereo encoder); the ones a running block still reads
// must outlive it. Every output sample stays finite and within the clamp.
TEST(ChainLock, CompletePassesWhileAudioRuns) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kPasses = 25;
#else
  constexpr int kPasses = 150;
#endif
  test::PrepareBuild(SelectedBuild());
  TestOwner owner;
  owner.fm.assign(4 * kN, 0.0f);
  owner.mpx.assign(4 * kN, 0.0f);
  owner.Create(kN);
  owner.ApplyAll();
  std::atomic<bool> done{false}, inPass{false};
  std::atomic<int> overlapped{0};
  bool bounded = true;
  std::thread audio([&] {
    const std::vector<float> in = test::ProgrammeNoise(size_t(kN) * 200, 0.3f, 5);
    std::vector<float> out(2 * kN);
    for (int k = 0; !done.load(); ++k) {
      const bool during = inPass.load();
      owner.Chain().Process(in.data() + 2 * kN * (k % 200), out.data());
      if (during && inPass.load()) overlapped.fetch_add(1);
      for (float v : out) bounded = bounded && std::isfinite(v) && std::fabs(v) <= 0.99884939f;
    }
  });
  // A loaded machine may not schedule the audio thread during the first
  // passes; go on until some blocks ran inside a pass, within a time limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int pass = 0; pass < kPasses || (overlapped.load() == 0 && std::chrono::steady_clock::now() < deadline);
       ++pass) {
    {
      std::lock_guard<std::mutex> lock(owner.ParameterLock());
      owner.params.limiter.clippermode = pass % 2;
      owner.params.setup.hp_freq = 20.0 + pass % 30;
      owner.settings.gain.in = (pass % 5) - 2.0;
      owner.settings.delay.fm_on = pass % 3 != 0;
      owner.settings.delay.fm_delay = 0.005 * (pass % 10);
    }
    // A changed pass between complete ones raises the flags again for sets
    // the body has already taken over.
    inPass = true;
    owner.ApplyAll();
    owner.ApplyChanged();
    inPass = false;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  done = true;
  audio.join();
  EXPECT_TRUE(bounded);
  // The passes really ran while blocks were being processed.
  EXPECT_GT(overlapped.load(), 0);
}

}  // namespace
}  // namespace brelvox
