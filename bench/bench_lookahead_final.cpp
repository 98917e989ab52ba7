// Speed of the lookahead limiters and the blocks of the 192 kHz final section
// per build, at N = 32 with the default parameter tree. "x_realtime": how
// many times faster than real time one block runs (a block of N = 32 lasts
// 1/1500 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_util.h"
#include "chain/stages/stereo_encoder.h"
#include "core/isa.h"
#include "dsp/drive_optimiser.h"
#include "dsp/final_clipper.h"
#include "dsp/final_gain.h"
#include "dsp/final_resampler.h"
#include "dsp/hf_lookahead.h"
#include "dsp/lookahead.h"
#include "params/param_tree.h"

namespace brelvox {
namespace {

constexpr int kN = 32;

using bench::Prepare;

void CountRealTime(benchmark::State& state) { bench::CountRealTime<kN>(state); }

// Programme-like noise at about +6 dB, so the limiters work.
std::vector<float> Noise(size_t values) { return bench::Noise(values, 2.0f, 1u); }

void BandLookahead(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kBandLookaheadKernels, build).For<kN>();
  constexpr int kValues = 2 * kN * kBandLookaheadLanes;
  const ParamTree params;
  auto limiter = std::make_unique<BandLookaheadState>();
  BandLookaheadStateInit(*limiter);
  BandLookaheadSettings settings{};
  LookaheadBandSettings(settings, params.bandlook, params.setup);
  float drive[kBandLookaheadBands];
  BandLookaheadDriveTargets(drive, params.bandlook);
  float driveRamp[kBandLookaheadBands] = {};
  const std::vector<float> in = Noise(kValues);
  alignas(64) float driven[kValues], out[kValues];
  BandMeterRecord meters;
  for (auto _ : state) {
    k.bandGainRampStep(driven, in.data(), driveRamp, drive);
    k.lookaheadProcess(out, driven, driven, *limiter, settings, meters, nullptr);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime(state);
}

// The default tree has the stage off; it runs here switched on, with one
// sidechain section at +6 dB.
void DriveOptimiser(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kDriveOptimiserKernels, build).For<kN>();
  ParamTree params;
  params.optidrive.on = true;
  params.optidrive.eq_on[1] = true;
  params.optidrive.eq_gain[1] = 6;
  auto optimiser = std::make_unique<DriveOptimiserState>();
  DriveOptimiserStateInit(*optimiser);
  DriveOptimiserSettings settings = DriveOptimiserSettingsStart();
  DriveOptimiserSettingsUpdate(settings, params.optidrive, true);
  const std::vector<float> noise = Noise(4 * kN);
  StereoBlock<kN> in, out;
  std::copy(noise.begin(), noise.end(), in.s);
  float meters[4];
  for (auto _ : state) {
    k.block(out, in, *optimiser, settings, meters);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime(state);
}

// The "Lookahead" kind of the HF limiter on a 192 kHz block (4N frames),
// settings of the default tree.
void HfLookahead(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kHfLookaheadKernels, build).For<kN>();
  const ParamTree params;
  auto limiter = std::make_unique<HfLookaheadState>();
  HfLookaheadStateInit(*limiter);
  HfLookaheadSettings settings{};
  LookaheadEnvelopeDesign(settings, params.hflimiter);
  const std::vector<float> in = Noise(8 * kN);
  alignas(64) float out[8 * kN];
  float meters[4];
  for (auto _ : state) {
    k.lookaheadProcess4x(out, in.data(), in.data(), *limiter, settings, meters, nullptr);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime(state);
}

// Up to 192 kHz and back down, one 96 kHz block.
void FinalResampler(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kFinalResamplerKernels, build).For<kN>();
  PackedResamplerTaps packed;
  PackFirCoefficients128(packed, ResamplerTaps39());
  ResamplerTaps39Record taps;
  CopyResamplerTaps39(taps);
  Upsampler39State up{};
  Decimator39State down{};
  const std::vector<float> in = Noise(4 * kN);
  alignas(64) float fast[8 * kN], back[4 * kN];
  for (auto _ : state) {
    k.upsample2x39(fast, in.data(), up, packed);
    k.decimate2x39(back, fast, down, taps);
    benchmark::DoNotOptimize(back);
  }
  CountRealTime(state);
}

// The 192 kHz gain ramp (moving) and the trough meter of one block.
void FinalGainRamp(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kFinalGainKernels, build).For<kN>();
  const std::vector<float> in = Noise(8 * kN);
  alignas(64) float out[8 * kN];
  ClipGainMeterState meter{0.0f, 1.0f, 1.0f};
  float current = 0.5f, readings[2];
  const float targets[2] = {0.25f, 1.0f};
  int64_t i = 0;
  for (auto _ : state) {
    k.applyGainRamp128(out, in.data(), &current, &targets[(i++ / 20) & 1]);
    k.meterBallisticsGainB12(in.data(), meter, readings);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime(state);
}

// The band-limited clipper section on a 192 kHz block: the first low-pass,
// then ramp, clamp, second low-pass and the three passes; default tree
// (16 kHz, clipper on), noise at about +6 dB so the passes work.
void FinalClipper(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  const auto& k = BRELVOX_ISA_TABLE(kFinalClipperKernels, build).For<kN>();
  const ParamTree params;
  auto settings = std::make_unique<ClipperSettingsRecord>();
  InitChainMember32(*settings);
  BandLimitedClipperSettings(*settings, params.limiter, params.clipper, params.mpx);
  auto clipper = std::make_unique<BandLimitedClipperState>();
  ResetStageStates(*clipper);
  const std::vector<float> noise = Noise(8 * kN);
  StereoBlock192<kN> in, low, out;
  std::copy(noise.begin(), noise.end(), in.s);
  for (auto _ : state) {
    k.ellipticLowpass(low, in, clipper->lowpassIn, settings->lowpass);
    k.clipAfterLimiter(out, low, *clipper, *settings);
    benchmark::DoNotOptimize(out);
  }
  CountRealTime(state);
}

// The composite clipper's five passes on a 192 kHz block (4N samples),
// default tree, no embedded pilot: a cycle of 32 blocks of noise whose peak
// goes from 0.9 to 1.5 of the bound, so most runs overshoot and some rest.
// At N = 32 a block is shorter than a pass's delay, at N = 64 (airhost's
// chunk) longer.
template <int N>
void MpxClipper(benchmark::State& state) {
  const auto build = static_cast<IsaBuild>(state.range(0));
  if (!Prepare(state, build)) return;
  constexpr int L = 4 * N;
  constexpr int kBlocks = 32;
  const auto& k = BRELVOX_ISA_TABLE(kMpxClipKernels, build).For<N>();
  const std::shared_ptr<const chain::MpxStageTables> tables = chain::DesignMpxStageTables();
  const ParamTree params;
  chain::MpxClipperSettings settings{};
  chain::SelectMpxFilterSet(params, *tables, settings, 0);
  settings.bound = 1.0f;
  auto clipper = std::make_unique<chain::MpxClipperState>();
  std::memset(static_cast<void*>(clipper.get()), 0, sizeof *clipper);
  std::vector<float> noise = bench::Noise(size_t(kBlocks * L), 1.0f, 3u);
  for (int b = 0; b < kBlocks; ++b) {
    const float peak = 0.9f + 0.06f * float((7 * b) % 11);
    for (int i = 0; i < L; ++i) noise[size_t(b * L + i)] *= peak;
  }
  std::vector<float> composite(L), pilot(L), carrier(L), rds(L);
  int b = 0;
  for (auto _ : state) {
    std::copy_n(noise.begin() + b * L, L, composite.begin());
    k.clip(composite.data(), pilot.data(), carrier.data(), rds.data(), *clipper, settings);
    benchmark::DoNotOptimize(composite.data());
    b = (b + 1) % kBlocks;
  }
  bench::CountRealTime<N>(state);
}

BENCHMARK(BandLookahead)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(MpxClipper<kN>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(MpxClipper<64>)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(FinalClipper)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(FinalResampler)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(FinalGainRamp)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(HfLookahead)->DenseRange(0, kIsaBuildCount - 1);
BENCHMARK(DriveOptimiser)->DenseRange(0, kIsaBuildCount - 1);

}  // namespace
}  // namespace brelvox
