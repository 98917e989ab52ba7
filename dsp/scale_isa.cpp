/*
 * Collects this build's block scalers, per chunk size, in one constant table.
 */
#include "dsp/scale_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
constexpr ScaleKernels<N> MakeScaleKernels() {
  // Interleaved stereo: 2N frames at 96 kHz, 4N at 192 kHz.
  return {&ScaleBlock<4 * N>, &ScaleBlock<8 * N>};
}

}  // namespace

constinit const ScaleKernelTable kScaleKernels BRELVOX_PER_CHUNK_SIZE(MakeScaleKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
