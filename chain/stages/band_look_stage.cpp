/*
 * Sets the band look-ahead stage's state and report to their neutral start values.
 */
#include "chain/stages/band_look_stage.h"

#include <limits>

namespace brelvox {

void BandLookStateInit(BandLookState& state) {
  for (float& d : state.drive) d = std::numeric_limits<float>::quiet_NaN();
  BandLookaheadStateInit(state.limiter);
  state.gainWrite = 0;
  // Frames leaving the limiter's delay before any gain was stored are thus corrected by 1.
  for (float& g : state.gainRing) g = 1.0f;
}

BandLookReport BandLookReportIdle() {
  BandLookReport report{};
  for (int l = 0; l < kBandLookaheadLanes; ++l) report.gain.value[l] = report.gain.held[l] = 1.0f;
  for (float& g : report.fidelity) g = 1.0f;
  return report;
}

}  // namespace brelvox
