// Helpers of the benchmarks: one benchmark per processing build, speed as a
// ratio to real time.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chain/stage_chain.h"
#include "core/isa.h"

namespace brelvox::bench {

// Labels the run with the build; false (and the run skipped) when this CPU
// cannot run it.
inline bool Prepare(benchmark::State& state, IsaBuild build) {
  if (!BuildRunsOnThisCpu(build)) {
    state.SkipWithError("this CPU cannot run the build");
    return false;
  }
  state.SetLabel(IsaBuildName(build));
  return true;
}

// "x_realtime": how many times faster than real time the work of one chunk
// of N frames at 48 kHz (N / 48000 s) runs.
template <int N>
void CountRealTime(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(double(N) / 48000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Uniform noise of the given peak amplitude from a linear congruential
// generator: the same values on every run.
inline std::vector<float> Noise(size_t values, float amplitude, uint32_t seed) {
  std::vector<float> x(values);
  uint32_t r = seed;
  for (float& v : x) {
    r = r * 1664525u + 1013904223u;
    v = amplitude * (float(r >> 8) / 8388608.0f - 1.0f);
  }
  return x;
}

// A chain that does nothing, for what the instance costs around it.
class EmptyChain final : public IStageChain {
 public:
  void Process(const float*, float*) override {}
  void ProcessPlanar(const float* const[2], float* const[2]) override {}
  void ApplyChangedSettings() override {}
  bool IsReady() override { return true; }
};

}  // namespace brelvox::bench
