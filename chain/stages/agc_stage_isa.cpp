/*
 * Runs the two-band AGC block on one chain block, handing it the mono report and the gate state in
 * the form it reads.
 */
#include "chain/stages/agc_stage.h"
#include "chain/stages/agc_mono_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
void AgcStageProcess(StereoBlock<N>& out, chain::AgcStageState& state, const StereoBlock<N>& in,
                     const chain::AgcStageSettings& settings, chain::AgcStageReport& report,
                     const MonoDetectReport& mono, const GateMask& gate, bool gated) {
  InputStandbyState standby{};
  standby.standby.store(gated, std::memory_order_relaxed);
  // Tells the AGC block whether the words copied below carry per-frame flags; the copy itself runs
  // either way.
  standby.frameFlagsValid = gate.present != 0;
  for (int w = 0; w < GateMask::kBits / 64; ++w) standby.frames[w] = gate.words[w];
  // The caller may pass the same block as out and in, so the result is built apart.
  StereoBlock<N> y;
  kTwoBandAgcKernels.For<N>().block(y, in, state, settings, AgcMonoState(mono), standby, report);
  out = y;
}

template <int N>
constexpr chain::AgcStageKernels<N> MakeAgcStageKernels() {
  return {&AgcStageProcess<N>};
}

}  // namespace

constinit const chain::AgcStageKernelTable kAgcStageKernels BRELVOX_PER_CHUNK_SIZE(MakeAgcStageKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
