/*
 * Fills one build's table with the gain and meter kernels for each chunk size.
 */
#include "dsp/final_gain_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {
template <int N>
constexpr FinalGainKernels<N> MakeKernels() {
  // Positional: the first two entries share a signature, so swapping them would still compile.
  return {&ApplyGainRamp128<N>,       &ApplyGainRamp128Mono<N>,   &LinearGainRamp128<N>,
          &ApplySlotGain64<N>,        &MeterBallisticsGainB12<N>, &PeakMaxAbs<N>};
}
}  // namespace

constinit const FinalGainKernelTable kFinalGainKernels BRELVOX_PER_CHUNK_SIZE(MakeKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
