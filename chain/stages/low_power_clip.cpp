/*
 * Sets the start values of the Low Power clip section: its settings, its running state and its
 * idle report.
 */
#include "chain/stages/low_power_clip.h"

#include <cstring>

namespace brelvox {

LowPowerClipSettings LowPowerClipSettingsStart() {
  LowPowerClipSettings s{};
  InitChainMember32(s.clip);
  s.hf = HfLimiterSettingsStart();
  return s;
}

void LowPowerClipStateInit(LowPowerClipState& state) {
  ResetStageStates(state.clip);
  HfLimiter4xState& hf = state.hf;
  std::memset(&hf, 0, sizeof hf);
  // HfLimiterProcess compares this with the arrangement in use and clears the crossover sections
  // when they differ.
  hf.arrangement = -1;
  hf.driveGain = hf.postGain = 1.0f;
  hf.hilbert.meter = GainMeterIdle<2>();
  HfLookaheadStateInit(hf.lookahead);
  hf.clipMeter = {0.0f, 1.0f, 1.0f};
}

HfLimiter4xReport HfLimiter4xReportIdle() {
  return {{1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f}};
}

}  // namespace brelvox
