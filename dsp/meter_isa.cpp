/*
 * Instantiates the meter and delay kernels for six chunk sizes and gathers their addresses in a
 * constant table for one instruction-set namespace.
 */
#include "dsp/meter_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {
template <int N>
constexpr MeterKernels Kernels() {
  static_assert(ChunkSizeIndex(N) >= 0);
  return {&MeterBallisticsPeak<N>, &MeterBallisticsPeakQuad<N>, &DelayStageProcess<N>};
}
}  // namespace

static_assert(kChunkSizes[0] == 32 && kChunkSizes[5] == 256);
// Positional: entries follow the order of kChunkSizes.
constinit const MeterKernelSet kMeterKernels{Kernels<32>(),  Kernels<48>(),  Kernels<64>(),
                                             Kernels<128>(), Kernels<240>(), Kernels<256>()};

}  // namespace brelvox::BRELVOX_ISA_NS
