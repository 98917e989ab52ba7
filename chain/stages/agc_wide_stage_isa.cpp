/*
 * Runs the wide-band AGC block on one chain block with the converted mono report; unlike the
 * two-band stage it takes no gate input.
 */
#include "chain/stages/agc_mono_isa.h"
#include "chain/stages/agc_wide_stage.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
void AgcWideStageProcess(StereoBlock<N>& out, chain::AgcWideStageState& state, const StereoBlock<N>& in,
                         const chain::AgcWideStageSettings& settings, chain::AgcWideStageReport& report,
                         const MonoDetectReport& mono) {
  // Written apart from the input and copied last, because out may be the same block as in.
  StereoBlock<N> y;
  kWideBandAgcKernels.For<N>().block(y, in, state, settings, AgcMonoState(mono), report);
  out = y;
}

template <int N>
constexpr chain::AgcWideStageKernels<N> MakeAgcWideStageKernels() {
  return {&AgcWideStageProcess<N>};
}

}  // namespace

constinit const chain::AgcWideStageKernelTable kAgcWideStageKernels BRELVOX_PER_CHUNK_SIZE(MakeAgcWideStageKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
