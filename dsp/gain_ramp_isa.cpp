/*
 * Collects the ramp and crossfade kernels of this build into one constant table with an entry per
 * chunk size.
 */
#include "dsp/gain_ramp_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {
template <int N>
constexpr GainRampKernels Kernels() {
  static_assert(ChunkSizeIndex(N) >= 0);
  return {&ApplyGainRamp<N>, &ApplyRampSegmentsA<N>, &ApplyRampSegmentsB<N>};
}
}  // namespace

static_assert(kChunkSizes[0] == 32 && kChunkSizes[1] == 48 && kChunkSizes[2] == 64 && kChunkSizes[3] == 128 &&
              kChunkSizes[4] == 240 && kChunkSizes[5] == 256);
// The entries must keep the order of kChunkSizes, which the assertion above pins; a swapped pair
// would process the wrong block length.
constinit const GainRampKernelSet kGainRampKernels{Kernels<32>(),  Kernels<48>(),  Kernels<64>(),
                                                   Kernels<128>(), Kernels<240>(), Kernels<256>()};

}  // namespace brelvox::BRELVOX_ISA_NS
