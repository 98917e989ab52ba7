/*
 * Collects this build's resamplers, per chunk size, in one constant table.
 */
#include "dsp/resample_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
constexpr ResampleKernels<N> MakeResampleKernels() {
  // The field types pick the StereoChunk overloads.
  return {&Upsample2x<N>, &Downsample2x<N>};
}

}  // namespace

constinit const ResampleKernelTable kResampleKernels BRELVOX_PER_CHUNK_SIZE(MakeResampleKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
