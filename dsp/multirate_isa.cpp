/*
 * Instantiates the 16x and 4x decimators and interpolators for one instruction-set build and
 * tabulates their addresses per chunk size.
 */
#include "dsp/multirate_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
constexpr MultirateKernels<N> MakeMultirateKernels() {
  return {&DecimateFir16<N>, &DecimateFir4<N>, &InterpolateFir16<N>, &InterpolateFir4<N>};
}

}  // namespace

constinit const MultirateKernelTable kMultirateKernels BRELVOX_PER_CHUNK_SIZE(MakeMultirateKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
