/*
 * Fills the kernel table with the high-power clipper's filter, delay and envelope steps, one set
 * for each chunk size N.
 */
#include "dsp/hilbert_clipper_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
constexpr HilbertClipperKernels<N> MakeHilbertClipperKernels() {
  // Entries are positional and must follow the field order of HilbertClipperKernels.
  return {&Fir203Stereo<N>,         &Fir501Stereo<N>,         &Fir203Partitioned<N>,    &Fir501Partitioned<N>,
          &FixedHilbertLowpass<N>,  &HilbertFir1001Stereo<N>, &DelayLine101<N>,         &HilbertEnvelopeBlock<N>,
          &HilbertEnvelopeStepA<N>, &HilbertEnvelopeStepB<N>};
}

}  // namespace

constinit const HilbertClipperKernelTable kHilbertClipperKernels BRELVOX_PER_CHUNK_SIZE(MakeHilbertClipperKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
