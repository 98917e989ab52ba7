// Helpers of the benchmarks: the build check and the real-time counter.
#pragma once

#include <benchmark/benchmark.h>

#include "core/isa.h"

namespace brelvox::bench {

// False (and the benchmark skipped) when this CPU cannot run the build;
// otherwise labels the benchmark with the build's name.
inline bool Prepare(benchmark::State& state, IsaBuild build) {
  if (!BuildRunsOnThisCpu(build)) {
    state.SkipWithError("this CPU cannot run the build");
    return false;
  }
  state.SetLabel(IsaBuildName(build));
  return true;
}

// "x_realtime": how many times faster than real time one iteration's chunk
// of N frames at 48 kHz runs.
template <int N>
void CountRealTime(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(double(N) / 48000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace brelvox::bench
