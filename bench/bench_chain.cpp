// The whole stage chain with the default parameter tree, the MPX output bound
// and RDS on, on programme-like noise, per build (chosen through the CPU-level override) and chunk size:
// the ratio to real time and the 99.9th-percentile chunk time as a share of
// the chunk period. Then single stages of the chain alone.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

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
#include "rds/static_init.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"

namespace brelvox::bench {
namespace {

template <int N>
void BM_StageChain(benchmark::State& state, IsaBuild build) {
  if (!Prepare(state, build)) return;
  SetCpuLevelOverrideForTesting(CpuLevelOf(build));
  test::PrepareBuild(SelectedBuild());
  StaticInitializeRdsTables();
  test::TestOwner owner;
  owner.settings.rds.on = true;
  owner.settings.rds.pi = "C2A5";
  owner.settings.rds.ps = "BRELVOX";
  owner.settings.rds.rt_on = true;
  owner.settings.rds.rt = "Benchmark radio text";
  owner.mpx.assign(size_t(4 * N), 0.0f);
  owner.Create(N, SelectedBuild());
  owner.ApplyAll();
  constexpr int kChunks = 48000 * 4 / N;
  const std::vector<float> in = test::ProgrammeNoise(size_t(N) * kChunks, 0.2f, 1);
  std::vector<float> out(2 * N);
  std::vector<double> times;
  times.reserve(1 << 20);
  int k = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    owner.Chain().Process(in.data() + 2 * N * k, out.data());
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(out.data());
    k = k + 1 == kChunks ? 0 : k + 1;
  }
  SetCpuLevelOverrideForTesting(0);
  CountRealTime<N>(state);
  if (!times.empty()) {
    const size_t at = std::min(times.size() - 1, size_t(double(times.size()) * 0.999));
    std::nth_element(times.begin(), times.begin() + at, times.end());
    state.counters["p999_share"] = times[at] / (double(N) / 48000.0);
  }
}

void StageChain32(benchmark::State& state) { BM_StageChain<32>(state, IsaBuild(state.range(0))); }
void StageChain256(benchmark::State& state) { BM_StageChain<256>(state, IsaBuild(state.range(0))); }

// The builds: SSE2, AVX2+FMA, AVX-512.
BENCHMARK(StageChain32)->Arg(0)->Arg(3)->Arg(4)->MinTime(2.0);
BENCHMARK(StageChain256)->Arg(0)->Arg(3)->Arg(4)->MinTime(2.0);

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
