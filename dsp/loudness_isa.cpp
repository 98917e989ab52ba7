/*
 * Instantiates the loudness kernels for one processing build and gathers them, per chunk size, in
 * a table initialised at compile time.
 */
#include "dsp/loudness_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
constexpr LoudnessKernels<N> MakeLoudnessKernels() {
  return {&FilterBlock64<N>, &LoudnessMeasureStep<N>};
}

}  // namespace

constinit const LoudnessKernelTable kLoudnessKernels{BRELVOX_PER_CHUNK_SIZE(MakeLoudnessKernels),
                                                     &LoudnessGateUpdate, &GatedMeanDouble};

}  // namespace brelvox::BRELVOX_ISA_NS
