// The whole stage chain with the default parameter tree, the MPX output bound
// and RDS on, on programme-like noise, per build (chosen through the CPU-level override) and chunk size:
// the ratio to real time and the 99.9th-percentile chunk time as a share of
// the chunk period; with RDS fully on and its group log, the chunk time's
// median, 99.9th percentile and maximum too; paced, one chunk per period as
// an audio thread runs it, the chunk time's 99.9th percentile and maximum.
// Then single stages of the chain alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "bench/bench_util.h"
#include "chain/settings/band_limiter_settings.h"
#include "chain/settings/drive_bass_settings.h"
#include "chain/stages/band_limiter.h"
#include "chain/stages/drive_optimiser_stage.h"
#include "dsp/drive_optimiser.h"
#include "chain/settings/band_section_settings.h"
#include "chain/settings/io_settings.h"
#include "chain/settings/mode_settings.h"
#include "chain/stages/band_section.h"
#include "core/json.h"
#include "core/log_ring.h"
#include "params/settings_json.h"
#include "rds/static_init.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"

namespace brelvox::bench {
namespace {

// RDS with every group kind on (PS, AF, RadioText with RT+, eRT, long PS,
// ECC, clock time) and the group log, which a thread drains as the update
// loop would.
constexpr const char* kFullRds =
    R"({"rds":{"on":true,"pi":"F201","ps":"Cafe FM","ecc":"E1","pty":"pty10","tp":true,)"
    R"("af":[{"value":"98.5"},{"value":"101.1 mhz"},{"value":"531"}],"rt_on":true,)"
    R"("rt":"[+artist[Ann]+] - [+title[Blue]+]","rtplus_on":true,"ert_mode":true,)"
    R"("lps_on":true,"lps":"Cafe FM, the long name","ct_on":true}})";

class GroupLogDrain {
 public:
  GroupLogDrain() {
    log::EnsureLogging();
    log::GetLogger(log::kRingLogger)->SetLevel(kVerb);
    thread_ = std::thread([this] {
      log::LogRing::Entry entry;
      while (!stop_.load()) {
        while (log::CLogCallbackRing::Ring()->Pop(entry)) benchmark::DoNotOptimize(entry.messageSize);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~GroupLogDrain() {
    stop_.store(true);
    thread_.join();
    log::GetLogger(log::kRingLogger)->SetLevel(log::DefaultLevel());
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Raises the calling thread to the nice value airhost's RTP mode gives its
// audio thread, where the system allows it, and puts the old one back.
class AudioThreadPriority {
 public:
  AudioThreadPriority() : old_(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))) {
    raised_ = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10) == 0;
  }
  ~AudioThreadPriority() {
    if (raised_) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), old_);
  }
  bool Raised() const { return raised_; }

 private:
  int old_;
  bool raised_ = false;
};

// Sleeps until the chunk's deadline on the monotonic clock; the next deadline
// is one period later, or now when the chunk ended past it (an underrun).
class ChunkPacer {
 public:
  explicit ChunkPacer(double period) : period_(static_cast<long>(period * 1e9)) {
    clock_gettime(CLOCK_MONOTONIC, &next_);
  }
  void Wait() {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next_, nullptr) != 0) {
    }
  }
  void Step() {
    next_.tv_nsec += period_;
    while (next_.tv_nsec >= 1000000000L) {
      next_.tv_nsec -= 1000000000L;
      ++next_.tv_sec;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > next_.tv_sec || (now.tv_sec == next_.tv_sec && now.tv_nsec > next_.tv_nsec)) {
      next_ = now;
      ++late_;
    }
  }
  int64_t Late() const { return late_; }

 private:
  long period_;
  timespec next_;
  int64_t late_ = 0;
};

template <int N>
void BM_StageChain(benchmark::State& state, IsaBuild build, bool fullRds, bool paced = false) {
  if (!Prepare(state, build)) return;
  StaticInitializeRdsTables();
  test::TestOwner owner;
  std::unique_ptr<GroupLogDrain> drain;
  if (fullRds) {
    owner.metadata.options.Set("LOG_RDS", "1");
    JsonValue json;
    std::string error;
    if (!ParseJson(kFullRds, json, &error) || !ReadJsonProcessorSettings(json, owner.settings, BindPresetTagsOnly).ok) {
      state.SkipWithError("the RDS settings do not read");
      return;
    }
    drain = std::make_unique<GroupLogDrain>();
  } else {
    owner.settings.rds.on = true;
    owner.settings.rds.pi = "C2A5";
    owner.settings.rds.ps = "BRELVOX";
    owner.settings.rds.rt_on = true;
    owner.settings.rds.rt = "Benchmark radio text";
  }
  SetCpuLevelOverrideForTesting(CpuLevelOf(build));
  test::PrepareBuild(SelectedBuild());
  owner.mpx.assign(size_t(4 * N), 0.0f);
  owner.Create(N, SelectedBuild());
  owner.ApplyAll();
  constexpr int kChunks = 48000 * 4 / N;
  const std::vector<float> in = test::ProgrammeNoise(size_t(N) * kChunks, 0.2f, 1);
  std::vector<float> out(2 * N);
  std::vector<double> times;
  times.reserve(1 << 20);
  const double period = double(N) / 48000.0;
  std::unique_ptr<AudioThreadPriority> priority;
  std::unique_ptr<ChunkPacer> pacer;
  if (paced) {
    priority = std::make_unique<AudioThreadPriority>();
    pacer = std::make_unique<ChunkPacer>(period);
  }
  int k = 0;
  for (auto _ : state) {
    if (pacer) pacer->Wait();
    const auto start = std::chrono::steady_clock::now();
    owner.Chain().Process(in.data() + 2 * N * k, out.data());
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(out.data());
    if (pacer) pacer->Step();
    k = k + 1 == kChunks ? 0 : k + 1;
  }
  SetCpuLevelOverrideForTesting(0);
  if (paced) {
    state.counters["nice_raised"] = priority->Raised() ? 1 : 0;
    state.counters["late"] = double(pacer->Late());
  } else {
    CountRealTime<N>(state);
  }
  if (!times.empty()) {
    const auto at = [&](double share) { return std::min(times.size() - 1, size_t(double(times.size()) * share)); };
    std::nth_element(times.begin(), times.begin() + at(0.999), times.end());
    const double p999 = times[at(0.999)];
    state.counters["p999_share"] = p999 / period;
    if (fullRds || paced) {
      std::nth_element(times.begin(), times.begin() + at(0.5), times.begin() + at(0.999));
      const double median = times[at(0.5)];
      const double max = *std::max_element(times.begin(), times.end());
      if (paced) {
        state.counters["median_share"] = median / period;
        state.counters["max_share"] = max / period;
      } else {
        state.counters["p999_us"] = 1e6 * p999;
        state.counters["median_us"] = 1e6 * median;
        state.counters["max_us"] = 1e6 * max;
      }
    }
  }
}

void StageChain32(benchmark::State& state) { BM_StageChain<32>(state, IsaBuild(state.range(0)), false); }
void StageChain256(benchmark::State& state) { BM_StageChain<256>(state, IsaBuild(state.range(0)), false); }
// The chunk time's median, 99.9th percentile and maximum with RDS fully on.
void StageChainFullRds32(benchmark::State& state) { BM_StageChain<32>(state, IsaBuild(state.range(0)), true); }
// One chunk per period (10 s at N = 32), at airhost's audio priority.
void StageChainPaced32(benchmark::State& state) { BM_StageChain<32>(state, IsaBuild(state.range(0)), false, true); }

// The builds: SSE2, AVX2+FMA, AVX-512.
BENCHMARK(StageChain32)->Arg(0)->Arg(3)->Arg(4)->MinTime(2.0);
BENCHMARK(StageChain256)->Arg(0)->Arg(3)->Arg(4)->MinTime(2.0);
BENCHMARK(StageChainFullRds32)->Arg(0)->Arg(3)->Arg(4)->MinTime(4.0);
BENCHMARK(StageChainPaced32)->Arg(0)->Arg(3)->Arg(4)->Iterations(15000)->UseRealTime();

// Runs step on successive blocks of 2N frames of programme-like noise.
template <int N, class Step>
void RunStageBlocks(benchmark::State& state, uint32_t seed, Step step) {
  constexpr int kBlocks = 48000 / N;
  const std::vector<float> in = test::ProgrammeNoise(size_t(2 * N) * kBlocks, 0.3f, seed);
  StereoBlock<N> block;
  int b = 0;
  for (auto _ : state) {
    std::memcpy(block.s, in.data() + 4 * N * b, sizeof block.s);
    step(block);
    benchmark::DoNotOptimize(block.s);
    b = b + 1 == kBlocks ? 0 : b + 1;
  }
  CountRealTime<N>(state);
}

// The six-band section's own stages in the vd5 mode with bandexp and
// bandprocess on, per chunk: stage 0 split and combiner, 1 with the expander,
// 2 with the band processing, 3 all four.
template <int N>
void BM_BandSection(benchmark::State& state, IsaBuild build, int stages) {
  if (!Prepare(state, build)) return;
  test::TestOwner owner;
  owner.readyWithoutChain = true;
  owner.params.setup.preset_mode = kPresetModeVd5;
  owner.params.bandexp.on = true;
  OutputRouting routing{};
  ApplyModeSettings(owner.Link(), false, routing);
  chain::BandSplitStageSettings split = MakeSixBandStageCoeffs();
  chain::ApplyBandSplitSettings(owner.Link(), split);
  chain::BandExpanderStageSettings expander{};
  chain::ApplyBandExpSettings(owner.Link(), expander);
  chain::BandProcessStageSettings process{};
  chain::ApplyBandProcessSettings(owner.Link(), process);
  const auto& k = BRELVOX_ISA_TABLE(kBandSectionKernels, build).template For<N>();
  chain::BandSplitStageState splitState = chain::BandSplitStageStart();
  chain::FidelityRecord fidelity{};
  chain::BandExpanderStageState expanderState = MakeBandExpanderState();
  chain::BandExpanderReport expanderReport{};
  chain::BandProcessStageState processState = chain::BandProcessStageStart();
  chain::BandProcessReport processReport{};
  const MonoDetectReport mono{0, 0, 2 * N};
  GateMask gate{};
  gate.present = 1;
  constexpr int kBlocks = 750;
  const std::vector<float> in = test::ProgrammeNoise(size_t(2 * N) * kBlocks, 0.2f, 3);
  StereoBlock<N> x, y;
  BandBlock<N> bands;
  int b = 0;
  for (auto _ : state) {
    std::copy(in.begin() + 4 * N * b, in.begin() + 4 * N * (b + 1), x.s);
    k.split(bands, splitState, x, split, fidelity, gate, false);
    if (stages & 1) k.expander(bands, expanderState, bands, expander, expanderReport);
    if (stages & 2) k.process(bands, processState, bands, process, processReport, fidelity, mono);
    k.combine(y, splitState, bands, split, fidelity);
    benchmark::DoNotOptimize(y.s);
    b = b + 1 == kBlocks ? 0 : b + 1;
  }
  CountRealTime<N>(state);
}

// Per-stage figures: the band limiter (split, limiter, combine) and the drive
// optimiser alone on programme-like noise at 96 kHz, settings of the default
// tree with the stage on (the limiters working), per build and chunk size.
template <int N>
void BM_BandLimiterStage(benchmark::State& state, IsaBuild build) {
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kBandLimiterKernels, build).template For<N>();
  BandlimParams p;
  p.base_thres = {-6, -6, -6};
  SetupParams setup;
  BandLimCrossoverSettings x = BandLimCrossoverSettingsStart();
  ApplyBandLimCrossovers(x, p, setup, true, true);
  BandLimiterSettings s = BandLimiterSettingsStart();
  ApplyBandLimGains(s, p, true, true);
  const auto design = DesignBandLimHilbert();
  s.design = design.get();
  auto xs = std::make_unique<chain::BandLimCrossoverState>();
  auto ls = std::make_unique<HilbertBandLimiterState>();
  InitHilbertBandLimiterState(*ls);
  auto bands = std::make_unique<BandLimiterBlock<N>[]>(2);
  BandLimiterAnalysisTable fidelity;
  chain::BandLimiterReport report = chain::BandLimiterReportIdle();
  GateMask gate{};
  const chain::BandLimOwnerInputs owner{true, 0, &gate, false};
  RunStageBlocks<N>(state, 2, [&](StereoBlock<N>& block) {
    k.split(bands[0], *xs, block, x, owner, fidelity, report);
    k.limit(bands[1], *ls, bands[0], s, fidelity, report);
    k.combine(block, *xs, bands[1], x, report);
  });
}

template <int N>
void BM_DriveOptimiserStage(benchmark::State& state, IsaBuild build) {
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kDriveOptimiserKernels, build).template For<N>();
  OptidriveParams p;
  p.on = true;
  p.threshold = -6;
  p.eq_on[1] = true;
  p.eq_gain[1] = 6;
  DriveOptimiserSettings s = DriveOptimiserSettingsStart();
  DesignDriveOptimizer(s, p, true, true);
  auto st = std::make_unique<DriveOptimiserState>();
  DriveOptimiserStateInit(*st);
  chain::DriveOptimiserReport report;
  RunStageBlocks<N>(state, 3, [&](StereoBlock<N>& block) { k.block(block, block, *st, s, report.gain); });
}

void BandLimiterStage32(benchmark::State& state) { BM_BandLimiterStage<32>(state, IsaBuild(state.range(0))); }
void BandLimiterStage256(benchmark::State& state) { BM_BandLimiterStage<256>(state, IsaBuild(state.range(0))); }
void DriveOptimiserStage32(benchmark::State& state) { BM_DriveOptimiserStage<32>(state, IsaBuild(state.range(0))); }
void DriveOptimiserStage256(benchmark::State& state) { BM_DriveOptimiserStage<256>(state, IsaBuild(state.range(0))); }

BENCHMARK(BandLimiterStage32)->Arg(0)->Arg(3)->Arg(4);
BENCHMARK(BandLimiterStage256)->Arg(0)->Arg(3)->Arg(4);
BENCHMARK(DriveOptimiserStage32)->Arg(0)->Arg(3)->Arg(4);
BENCHMARK(DriveOptimiserStage256)->Arg(0)->Arg(3)->Arg(4);
void BandSection32(benchmark::State& state) {
  BM_BandSection<32>(state, IsaBuild(state.range(0)), int(state.range(1)));
}
void BandSection256(benchmark::State& state) {
  BM_BandSection<256>(state, IsaBuild(state.range(0)), int(state.range(1)));
}

BENCHMARK(BandSection32)->ArgsProduct({{0, 3, 4}, {0, 1, 2, 3}});
BENCHMARK(BandSection256)->ArgsProduct({{0, 3, 4}, {0, 1, 2, 3}});

}  // namespace
}  // namespace brelvox::bench
