// Speed of the lookahead limiters and the blocks of the 192 kHz final section
// per build, at N = 32 with the default parameter tree. "x_realtime": how
// many times faster than real time one block runs (a block of N = 32 lasts
// 1/1500 s).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/isa.h"
#include "dsp/lookahead.h"
#include "params/param_tree.h"

namespace brelvox {
namespace {

constexpr int kN = 32;

bool Prepare(benchmark::State& state, IsaBuild build) {
  if (!BuildRunsOnThisCpu(build)) {
    state.SkipWithError("this CPU cannot run the build");
    return false;
  }
  state.SetLabel(IsaBuildName(build));
  return true;
}

void CountRealTime(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(double(kN) / 48000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Programme-like noise at about +6 dB, so the limiters work.
std::vector<float> Noise(size_t values) {
  std::vector<float> x(values);
  uint32_t r = 1;
  for (float& v : x) {
    r = r * 1664525u + 1013904223u;
    v = 2.0f * (float(r >> 8) / 8388608.0f - 1.0f);
  }
  return x;
}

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

BENCHMARK(BandLookahead)->DenseRange(0, kIsaBuildCount - 1);

}  // namespace
}  // namespace brelvox
