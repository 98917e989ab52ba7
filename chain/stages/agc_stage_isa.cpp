#include "chain/stages/agc_stage.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
void AgcStageProcess(StereoBlock<N>& out, chain::AgcStageState& state, const StereoBlock<N>& in,
                     const chain::AgcStageSettings& settings, chain::AgcStageReport& report,
                     const chain::MonoDetectReport& mono, const InputStandbyState& gate) {
  StereoBlock<N> y;
  kTwoBandAgcKernels.For<N>().block(y, in, state, settings, mono, gate, report);
  out = y;
}

template <int N>
constexpr chain::AgcStageKernels<N> MakeAgcStageKernels() {
  return {&AgcStageProcess<N>};
}

}  // namespace

constinit const chain::AgcStageKernelTable kAgcStageKernels BRELVOX_PER_CHUNK_SIZE(MakeAgcStageKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
