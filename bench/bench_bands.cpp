// Speed of the six-band blocks per build at N = 32 (the band processing
// also at N = 256) with the default
// parameter tree. "x_realtime": how many times faster than real time the work
// of one chunk runs (one chunk of N frames at 48 kHz lasts N / 48000 s).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "bench/bench_util.h"
#include "core/isa.h"
#include "dsp/band_expander.h"
#include "dsp/band_meter.h"
#include "dsp/band_processing.h"
#include "dsp/band_split.h"
#include "chain/settings/stereo_band_settings.h"
#include "chain/stages/stereo_band_stage.h"
#include "params/param_tree.h"

namespace brelvox {
namespace {

using bench::CountRealTime;
using bench::Prepare;

// Programme-like bands: a different tone per lane at about -20 dBFS.
template <int N>
BandBlock<N> TestBands(int block) {
  BandBlock<N> b;
  for (int n = 0; n < 2 * N; ++n)
    for (int l = 0; l < 12; ++l)
      b.s[12 * n + l] = 0.1f * float(std::sin(0.001 * (l + 1) * (n + 2 * N * block) * 37.0));
  return b;
}

template <int N>
StereoBlock<N> TestStereo() {
  StereoBlock<N> block;
  for (int i = 0; i < 4 * N; ++i) block.s[i] = 0.3f * float(std::sin(0.0173 * i) + 0.5 * std::sin(0.21 * i));
  return block;
}

template <int N>
void BandSplit(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const BandSplitKernels<N>& k = BRELVOX_ISA_TABLE(kBandSplitKernels, build).template For<N>();
  const ParamTree tree;
  SixBandStageCoeffs coeffs = MakeSixBandStageCoeffs();
  DesignStageFilters(coeffs, tree.bandexp, tree.bandprocess, tree.setup, true);
  auto split = std::make_unique<BandSplitState6>();
  const StereoBlock<N> in = TestStereo<N>();
  BandBlock<N> out;
  for (auto _ : state) {
    k.splitStageBands(in, *split, coeffs.split, out);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime<N>(state);
}

// The band limiter's three-band split.
template <int N>
void ThreeBandSplit(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const BandSplitKernels<N>& k = BRELVOX_ISA_TABLE(kBandSplitKernels, build).template For<N>();
  BandSplitCoeffs3 coeffs = MakeBandSplitCoeffs3();
  DesignThreeBandSplit(coeffs, true, false, {180.0, 3500.0});
  auto split = std::make_unique<BandSplitState3>();
  const StereoBlock<N> in = TestStereo<N>();
  BandBlock<N, 3> out;
  for (auto _ : state) {
    k.splitThreeBands(in, *split, coeffs, out);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime<N>(state);
}

// The split's two level meters and the balance read-out, as the six-band
// stage runs them, and the gain meter of the band processing.
template <int N>
void BandMeters(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const BandMeterKernels<N>& k = BRELVOX_ISA_TABLE(kBandMeterKernels, build).template For<N>();
  BandPeakMeterState in{}, out{};
  BandTroughMeterState gain = UnityTroughMeterState();
  BandBalanceState balance{};
  BandAnalysisTable table;
  BandMeterRecord record;
  const BandBlock<N> bands = TestBands<N>(0);
  for (auto _ : state) {
    k.bandPeakHoldMeter(bands, in, record);
    k.computeBandMetersDb(bands, balance, 0.0001f, true, false, table);
    k.bandPeakHoldMeter(bands, out, record);
    k.minHoldBandMeter(bands, gain, record);
    benchmark::DoNotOptimize(record);
    benchmark::DoNotOptimize(table);
  }
  CountRealTime<N>(state);
}

// The stereo band limiter (range 0) or cleaner (1) on the default tree; the
// second argument 1 takes the bands as mid and side.
template <int N>
void StereoBand(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const StereoBandKernels<N>& k = BRELVOX_ISA_TABLE(kStereoBandKernels, build).template For<N>();
  ParamTree tree;
  tree.setup.band_matricing = state.range(2) != 0;
  const bool cleaner = state.range(1) != 0;
  StereoBandSettings settings = StereoBandSettingsStart(cleaner);
  if (cleaner) ApplyStereoCleanSettings(settings, tree.stereofx, tree.setup, true);
  else ApplyStereoLimiterSettings(settings, tree.stereofx, tree.setup, true);
  StereoBandState stereo = StereoBandStateStart();
  StereoBandReport report;
  const BandBlock<N> in[2] = {TestBands<N>(0), TestBands<N>(1)};
  BandBlock<N> out;
  int i = 0;
  for (auto _ : state) {
    (cleaner ? k.clean : k.limit)(out, stereo, in[i ^= 1], settings, report);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime<N>(state);
}

// The expander runs only above preset mode vd1: vd2, the rest default.
template <int N>
void BandExpander(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const BandExpanderKernels<N>& k = BRELVOX_ISA_TABLE(kBandExpanderKernels, build).template For<N>();
  ParamTree tree;
  tree.setup.preset_mode = kPresetModeVd2;
  auto entry = std::make_unique<BandExpanderEntry>();
  ApplyBandExpanderSettings(*entry, tree.bandexp, tree.setup, true);
  BandExpanderState expander = MakeBandExpanderState();
  BandExpanderMeters meters;
  const BandBlock<N> in[2] = {TestBands<N>(0), TestBands<N>(1)};
  BandBlock<N> out;
  int i = 0;
  for (auto _ : state) {
    k.bandExpanderStage(out, in[i ^= 1], expander, *entry, meters);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime<N>(state);
}

// Noise whose sign alternates from frame to frame on every lane: every
// frame ends a half-wave and the mean level moves on every frame, so every
// frame's gain ratios run through the power curve.
template <int N>
BandBlock<N> NoiseBands(uint32_t seed) {
  BandBlock<N> b;
  for (int i = 0; i < BandBlock<N>::kValues; ++i) {
    seed = seed * 1664525u + 1013904223u;
    b.s[i] = (i / 12 % 2 ? -0.01f : 0.01f) * (1.0f + float(seed >> 8) / 1048576.0f);
  }
  return b;
}

template <int N, bool kNoise>
void BandProcessingOn(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const BandProcessKernels<N>& k = BRELVOX_ISA_TABLE(kBandProcessKernels, build).template For<N>();
  const ParamTree tree;
  auto settings = std::make_unique<BandProcessRecord>();
  ApplyBandStageSettings(*settings, tree.bandprocess, tree.setup, true);
  auto processing = std::make_unique<BandProcessState>(MakeBandProcessState());
  BandProcessMeters meters;
  BandAnalysisTable table{};
  table.count = 1;
  const MonoDetectorState mono{false, false, 2 * N};
  const BandBlock<N> in[2] = {kNoise ? NoiseBands<N>(1) : TestBands<N>(0), kNoise ? NoiseBands<N>(2) : TestBands<N>(1)};
  BandBlock<N> out;
  int i = 0;
  for (auto _ : state) {
    k.bandStageProcessB(out, in[i ^= 1], *processing, *settings, meters, table, mono);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime<N>(state);
}

BENCHMARK(BandSplit<32>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(ThreeBandSplit<32>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(BandMeters<32>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(BandExpander<32>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(StereoBand<32>)->ArgsProduct({benchmark::CreateDenseRange(0, kIsaBuildCount - 1, 1), {0, 1}, {0, 1}});
template <int N>
void BandProcessing(benchmark::State& state) {
  BandProcessingOn<N, false>(state);
}
template <int N>
void BandProcessingNoise(benchmark::State& state) {
  BandProcessingOn<N, true>(state);
}

BENCHMARK(BandProcessing<32>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(BandProcessing<256>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(BandProcessingNoise<32>)->DenseRange(0, kIsaBuildCount - 1);

}  // namespace
}  // namespace brelvox
