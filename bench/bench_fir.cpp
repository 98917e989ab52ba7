// Speed of the FIR kernels in every build this CPU can run. "x_realtime" is
// how many times faster than real time the audio of one call is filtered,
// "madd_per_ns" the multiply-adds per nanosecond.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/isa.h"
#include "dsp/fir.h"

namespace brelvox {
namespace {

enum Kernel { k128, kBank, kCount };

void FirKernel(benchmark::State& state) {
  const auto kernel = static_cast<Kernel>(state.range(0));
  const auto build = static_cast<IsaBuild>(state.range(1));
  if (!BuildRunsOnThisCpu(build)) {
    state.SkipWithError("this CPU cannot run the build");
    return;
  }
  const FirKernels& kernels = BRELVOX_ISA_TABLE(kFirKernels, build);
  std::vector<float> x(2 * 388, 0.25f), h(kFirBankTaps, 0.01f), out(256);
  double seconds = 0.0;  // audio per call
  for (auto _ : state) {
    switch (kernel) {
      case k128: kernels.firConvolve128(out.data(), x.data(), h.data()); break;
      case kBank: kernels.firConvolveBank(out.data(), x.data(), h.data()); break;
      case kCount: kernels.firConvolveCount(out.data(), x.data(), 32, h.data()); break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  switch (kernel) {
    case k128: seconds = 128.0 / 192000.0; state.SetLabel(std::string("253 taps, 128 samples at 192 kHz, ") + IsaBuildName(build)); break;
    case kBank: seconds = 128.0 / 192000.0; state.SetLabel(std::string("261 taps, 128 stereo frames at 192 kHz, ") + IsaBuildName(build)); break;
    case kCount: seconds = 32.0 / 48000.0; state.SetLabel(std::string("77 taps, 32 samples at 48 kHz, ") + IsaBuildName(build)); break;
  }
  state.counters["x_realtime"] = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
  // Multiply-adds per nanosecond.
  const double madds[] = {128.0 * kFir128Taps, 256.0 * kFirBankTaps, 32.0 * kFirCountTaps};
  state.counters["madd_per_ns"] =
      benchmark::Counter(madds[kernel] * double(state.iterations()) * 1e-9, benchmark::Counter::kIsRate);
}
BENCHMARK(FirKernel)->ArgsProduct({{k128, kBank, kCount}, benchmark::CreateDenseRange(0, kIsaBuildCount - 1, 1)});

}  // namespace
}  // namespace brelvox
