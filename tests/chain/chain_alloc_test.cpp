// No allocation and no free on the audio thread: the global allocation
// functions count calls made while the calling thread is marked as the audio
// thread, during ten seconds of audio (two under the sanitizers) with settings
// passes between every few chunks (filter redesigns, delay changes, mode and
// clip-path changes); and the whole chain with RDS on a thread of its own that
// makes no system call either.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chain/chain_meters.h"
#include "chain/stage_chain.h"
#include "core/log.h"
#include "metadata/metadata_module.h"
#include "params/settings_json.h"
#include "rds/static_init.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"
#include "tests/rds/encoder_fixture.h"
#include "tests/rds/module_fixture.h"
#include "tests/support/audio_thread_allocations.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_build.h"
#include "tests/support/system_call_watch.h"

namespace brelvox {
namespace {

// Filter redesigns, delay changes, mode and clip-path changes of one settings pass.
void VaryChainSettings(test::TestOwner& owner, int pass) {
  owner.settings.gain.in = (pass % 7) - 3.0;
  owner.settings.gain.out = -(pass % 3);
  owner.params.setup.hp_freq = 20.0 + pass % 50;
  owner.params.setup.hp_on = pass % 11 != 0;
  owner.params.setup.preset_mode = pass % 5;
  owner.params.limiter.clippermode = pass % 2;
  owner.settings.delay.fm_on = pass % 3 != 0;
  owner.settings.delay.fm_delay = 0.5 * (pass % 9);
  owner.settings.delay.mpx_on = pass % 4 != 0;
  owner.settings.delay.mpx_delay = 0.25 * (pass % 13);
  owner.settings.stereo_gen.preemph = pass % 3;
  owner.settings.r128.on = pass % 6 < 3;
  owner.params.tonefx.eq_gain[1] = pass % 3;
  owner.params.tonefx.bass_freq = 60.0 + pass % 40;
  owner.params.tonefx.bass_fix_mode = pass % 2 == 0;
  owner.params.stereofx.enh_width = 20.0 * (pass % 4);
  owner.params.parameq.eq_gain[2] = pass % 4 - 1.0;
  owner.params.bandlim.on = pass % 4 != 1;
  owner.params.bandlim.freq[0] = 100.0 + pass % 40;
  owner.params.bandlim.listen = pass % 7 == 3 ? 2 : 0;
  owner.params.optidrive.on = pass % 3 != 2;
  owner.params.optidrive.latency = 0.5 + pass % 5;
  owner.params.optidrive.eq_on[0] = pass % 2 == 0;
  owner.params.optidrive.eq_gain[0] = 3.0 + pass % 4;
  owner.params.setup.band_matricing = pass % 4 == 1;
  owner.params.bandprocess.freq[2] = 1000.0 + 10.0 * (pass % 8);
  owner.params.bandprocess.listen = pass % 9 == 0 ? 3 : 0;
  owner.params.stereofx.lim_threshold[1] = pass % 3 == 0 ? 100.0 : 50.0;
  owner.params.bandlook.latency = 0.5 + 0.25 * (pass % 7);
  owner.params.bandlook.fidelity_on = pass % 5 != 0;
}

constexpr int kN = 64;

// Every optional stage on and the FM and DMPX outputs bound.
void SwitchOnEveryStage(test::TestOwner& owner) {
  owner.fm.resize(4 * kN);
  owner.dmpx.resize(4 * kN);
  owner.params.bandexp.on = true;
  owner.params.bandprocess.on = true;
  owner.params.stereofx.on = owner.params.stereofx.lim_on = owner.params.stereofx.clean_on = true;
  owner.params.bandlook.on = owner.params.bandlook.fidelity_on = true;
}

// The counters count: one allocation and one free on the marked thread show.
void ExpectTheCountersCount() {
  test::MarkAudioThread(true);
  ::operator delete(::operator new(16));
  test::MarkAudioThread(false);
  ASSERT_EQ(test::AudioThreadAllocations() + test::AudioThreadFrees(), 2);
  test::ResetAudioThreadCounts();
}

TEST(AudioThread, NeverAllocates) {
  test::PrepareBuild(SelectedBuild());
  test::TestOwner owner;
  SwitchOnEveryStage(owner);
  owner.Create(kN);
  owner.ApplyAll();
  const int chunks = int(48000 * test::FullOrSanitized(10, 2) / kN);
  const std::vector<float> in = test::ProgrammeNoise(size_t(kN) * 500, 0.2f, 8);
  std::vector<float> out(5 * 2 * kN);
  ExpectTheCountersCount();
  for (int k = 0; k < chunks; ++k) {
    const float* from = in.data() + 2 * kN * (k % 500);
    if (k % 5 == 0) {
      const int pass = k / 5;
      VaryChainSettings(owner, pass);
      owner.SetOperate(pass % 100 < 70);
      owner.ApplyChanged();
      // Every other pass as one call of five chunks.
      if (pass % 2 == 1 && k + 5 <= chunks) {
        test::MarkAudioThread(true);
        owner.Chain().ProcessChunks(from, out.data(), kN, 5, nullptr, nullptr);
        test::MarkAudioThread(false);
        k += 4;
        continue;
      }
    }
    test::MarkAudioThread(true);
    owner.Chain().Process(from, out.data());
    test::MarkAudioThread(false);
  }
  EXPECT_EQ(test::AudioThreadAllocations(), 0);
  EXPECT_EQ(test::AudioThreadFrees(), 0);
}

// RDS with every group kind the settings switch on; the group log is on too.
constexpr std::string_view kFullRds =
    R"({"rds":{"on":true,"pi":"F201","ps":"Cafe FM","ecc":"E1","pty":"pty10","tp":true,)"
    R"("af":[{"value":"98.5"},{"value":"101.1 mhz"},{"value":"531"}],"rt_on":true,)"
    R"("rt":"[+artist[Ann]+] - [+title[Blue]+]","rtplus_on":true,"ert_mode":true,)"
    R"("lps_on":true,"lps":"Café FM – the long name","ct_on":true}})";

void ReadRds(test::TestOwner& owner, std::string_view json) {
  const CJsonResult result = ReadJsonProcessorSettings(test::Json(json), owner.settings, BindPresetTagsOnly);
  ASSERT_TRUE(result.ok) << result.ToString() << json;
}

// New texts, PS, AF list and programme type, with RDS kept fully on.
std::string RdsPass(int pass) {
  const std::string n = std::to_string(pass);
  return R"({"rds":{"rt":"Pass )" + n + R"( [+title[T]+] by [+artist[A]+]","ps":"PASS )" + n + R"(",)" +
         R"("lps":"Long name of pass )" + n + R"(","af":[{"value":")" + std::to_string(88 + pass % 19) +
         R"(.1"},{"value":"101.1 mhz"}],"pty":"pty)" + std::to_string(10 + pass % 10) + R"("}})";
}

// The whole chain with the MPX output bound and RDS fully on (PS, AF,
// RadioText with RT+, eRT, long PS, ECC, clock time across a minute edge,
// the group log) runs a minute of audio on a thread of its own, and this
// thread makes 150 settings passes (RDS and chain settings) during the run
// and drains the log ring. That audio thread never allocates and never makes a system call:
// a seccomp filter on it alone traps every call. The sanitizers' runtimes make
// calls of their own, so there the filter is left out.
TEST(AudioThread, WholeChainWithRdsMakesNoAllocationAndNoSystemCall) {
  ASSERT_TRUE(StaticInitializeRdsTables());
  test::PrepareBuild(SelectedBuild());
  test::LogCapture capture(kVerb);
  test::TestOwner owner;
  owner.metadata.options.Set("LOG_RDS", "1");
  SwitchOnEveryStage(owner);
  owner.mpx.resize(4 * kN);
  owner.params.mpx.embedpilot = true;
  owner.settings.stereo_gen.rds_level = 4.0;
  ReadRds(owner, kFullRds);
  owner.Create(kN);
  test::ManualClock clock;
  clock.ns = test::kMarch5At090659950;
  owner.Chain().Metadata()->wall_clock = clock.Clock();
  owner.ApplyAll();

  constexpr long kPasses = 150;
  const long chunks = long(48000 * test::FullOrSanitized(60, 4) / kN);
  const long stride = chunks / (kPasses + 1);
  const std::vector<float> in = test::ProgrammeNoise(size_t(kN) * 500, 0.2f, 8);
  std::vector<float> out(2 * kN);
  ExpectTheCountersCount();
  // Pass p starts once the audio thread has reached chunk (p + 1) * stride and
  // runs while it goes on: the settings passes and status read-outs take the
  // chain lock while chunks try it, and whoever loses must not make the
  // audio thread wake the other through the kernel.
  std::atomic<long> reached{0};
  test::SystemCallWatch watch;
  std::atomic<double> mpxEnergy{0.0};
  std::thread audio([&] {
    // A thread asks the system for its id once, for its first log record:
    // this one writes that record before the watch starts.
    BVX_RTLOG(kVerb) << " audio thread";
    watch.Start();
    double energy = 0.0;
    test::MarkAudioThread(true);
    for (long k = 0; k < chunks; ++k) {
      clock.ns.store(test::kMarch5At090659950 + k * kN * 1'000'000'000LL / 48000, std::memory_order_relaxed);
      owner.Chain().Process(in.data() + 2 * kN * (k % 500), out.data());
      for (float v : owner.mpx) energy += double(v) * v;
      reached.store(k + 1, std::memory_order_release);
    }
    test::MarkAudioThread(false);
    mpxEnergy.store(energy);
    watch.Finish();
  });
  // Meter copies take the chain lock back to back, so the audio thread often
  // finds it taken and often holds it while a copy waits. They start after the
  // first chunk, which takes over the settings applied above (a chunk that
  // finds the lock taken keeps the ones it has): the clock time group of the
  // minute edge, 50 ms in, needs RDS on from the start.
  std::atomic<bool> audioDone{false};
  std::thread meters([&] {
    while (reached.load(std::memory_order_acquire) < 1) std::this_thread::sleep_for(std::chrono::microseconds(50));
    auto copy = std::make_unique<ChainMeterCopy>();
    while (!audioDone.load(std::memory_order_acquire)) owner.Chain().CopyPublishedMeters(*copy);
  });
  long overlapped = 0;
  for (long pass = 0; pass < kPasses; ++pass) {
    while (reached.load(std::memory_order_acquire) < (pass + 1) * stride)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    const long before = reached.load(std::memory_order_acquire);
    {
      std::lock_guard<std::mutex> lock(owner.ParameterLock());
      VaryChainSettings(owner, int(pass));
      ReadRds(owner, RdsPass(int(pass)));
    }
    owner.ApplyChanged();
    {
      std::lock_guard<std::mutex> lock(owner.ParameterLock());
      owner.Chain().ReadStatus();
    }
    test::LogCapture::FlushRing();
    if (reached.load(std::memory_order_acquire) != before) ++overlapped;
  }
  audio.join();
  audioDone.store(true, std::memory_order_release);
  meters.join();
  test::LogCapture::FlushRing();

  EXPECT_EQ(test::AudioThreadAllocations(), 0);
  EXPECT_EQ(test::AudioThreadFrees(), 0);
  EXPECT_GT(mpxEnergy.load(), 0.0);
  EXPECT_GT(overlapped, 0) << "no settings pass ran while chunks were processed";
  // The group log ran on the audio thread and saw the clock time of the minute edge.
  EXPECT_GE(capture.Count(kVerb, "Date/Time: 05/03/2024 09:07"), 1);
  EXPECT_GE(capture.Count(kVerb, "LPS="), 1);
  watch.ExpectNoSystemCall();
}

}  // namespace
}  // namespace brelvox
