// The two-band AGC stage of the chain: the two-band AGC block of dsp/ on the
// block after the mono detection, with the chain's mono report and gate.
#pragma once

#include "chain/settings/agc_settings.h"
#include "chain/owner.h"
#include "chain/stages/mono_detect.h"

namespace brelvox::chain {

using AgcStageState = TwoBandAgcState;
using AgcStageReport = TwoBandAgcMeters;

template <int N>
struct AgcStageKernels {
  // gate, gated: the chain's gate mask and flag of this block. out may be in.
  void (*process)(StereoBlock<N>& out, AgcStageState& state, const StereoBlock<N>& in,
                  const AgcStageSettings& settings, AgcStageReport& report, const MonoDetectReport& mono,
                  const GateMask& gate, bool gated);
};
using AgcStageKernelTable = PerChunkSize<AgcStageKernels>;

}  // namespace brelvox::chain

BRELVOX_DECLARE_ISA_TABLE(brelvox::chain::AgcStageKernelTable, kAgcStageKernels)
