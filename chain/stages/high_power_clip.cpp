/*
 * Builds the clipper's starting state and a meter record that reads no reduction.
 */
#include "chain/stages/high_power_clip.h"

#include <cstring>

namespace brelvox {

void HighPowerClipStateInit(HighPowerClipState& s) {
  std::memset(&s, 0, sizeof s);
  // These calls must follow the memset, which would wipe the values they set.
  s.firstClipMeter = GainMeterIdle<2>();
  InitHilbertEnvelopeState(s.envelope1);
  InitHilbertEnvelopeState(s.envelope2);
  InitHilbertEnvelopeState(s.fixedStep);
  InitHilbertEnvelopeState(s.fixedEnvelope1);
  InitHilbertEnvelopeState(s.fixedEnvelope2);
}

HighPowerClipReport HighPowerClipReportIdle() {
  HighPowerClipReport r;
  for (auto& m : r.meters)
    for (float& v : m) v = 1.0f;
  return r;
}

}  // namespace brelvox
