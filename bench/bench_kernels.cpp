// Speed of the processing kernels in every build this CPU can run. The
// counter "x_realtime" is how many times faster than real time one chunk's
// work runs (blocks at 96 kHz; 1.0 means just in time).
#include <benchmark/benchmark.h>

#include <vector>

#include "core/isa.h"
#include "dsp/scale.h"

namespace brelvox {
namespace {

void ScaleBlock(benchmark::State& state) {
  auto build = static_cast<IsaBuild>(state.range(0));
  if (!BuildRunsOnThisCpu(build)) {
    state.SkipWithError("this CPU cannot run the build");
    return;
  }
  constexpr int kFloats = 256;  // 128 stereo frames at 192 kHz for 32-frame chunks
  std::vector<float> in(kFloats, 0.25f), out(kFloats);
  float gain = 0.5f;
  const ScaleKernels<32>& kernels = BRELVOX_ISA_TABLE(kScaleKernels, build).n32;
  for (auto _ : state) {
    kernels.scaleBlock192(out.data(), in.data(), &gain);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(IsaBuildName(build));
  // One block covers 128 frames at 192 kHz.
  state.counters["x_realtime"] =
      benchmark::Counter(128.0 / 192000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ScaleBlock)->DenseRange(0, kIsaBuildCount - 1);

}  // namespace
}  // namespace brelvox
