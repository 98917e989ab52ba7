// The wide-band AGC stage of the chain: the wide-band AGC block of dsp/ on
// the block after the mono detection, run in place of the two-band AGC while
// `setup`.`agc_usewide` is on. The block rides its reference with the mono
// report through the MonoStepGain rule (chain/stages/mono_step_gain.h).
#pragma once

#include "chain/settings/agc_settings.h"
#include "chain/stages/mono_detect.h"

namespace brelvox::chain {

using AgcWideStageState = WideBandAgcState;
using AgcWideStageReport = WideBandAgcMeters;

template <int N>
struct AgcWideStageKernels {
  // out may be in.
  void (*process)(StereoBlock<N>& out, AgcWideStageState& state, const StereoBlock<N>& in,
                  const AgcWideStageSettings& settings, AgcWideStageReport& report, const MonoDetectReport& mono);
};
using AgcWideStageKernelTable = PerChunkSize<AgcWideStageKernels>;

}  // namespace brelvox::chain

BRELVOX_DECLARE_ISA_TABLE(brelvox::chain::AgcWideStageKernelTable, kAgcWideStageKernels)
