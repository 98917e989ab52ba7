/*
 * Instantiates the AGC kernels for one instruction-set build and gathers their addresses, per
 * chunk size N, in a constant table.
 */
#include "dsp/agc_gain_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
constexpr AgcBlockKernels<N> MakeAgcBlockKernels() {
  // Entries bind by position: peak and mean detectors share a signature, so swapping them would
  // still compile.
  return {&MeterBallisticsGain<N>,   &MeterBallisticsGain4<N>,  &MeterBallisticsPeakGain<N>,
          &MeterBallisticsPeak4<N>,  &HalfWavePeakDetector<N>,  &HalfWaveMeanDetector<N>,
          &HalfWavePeakDetector4<N>, &HalfWaveMeanDetector4<N>, &GainRamp4<N>,
          &GainLawTargets2<N>,       &GainLawTargets4<N>};
}

}  // namespace

// constinit forces compile-time initialisation, so the table is ready before any dynamic
// initialiser runs.
constinit const AgcBlockKernelTable kAgcBlockKernels BRELVOX_PER_CHUNK_SIZE(MakeAgcBlockKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
