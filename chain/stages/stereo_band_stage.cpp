/*
 * Builds the resting records of the stereo band stages, with unity gain in every lane so that
 * processing starts without gain reduction.
 */
#include "chain/stages/stereo_band_stage.h"

namespace brelvox {

StereoBandState StereoBandStateStart() {
  StereoBandState state{};
  for (float& g : state.gain) g = 1.0f;
  state.meter = UnityTroughMeterState();
  return state;
}

StereoBandReport StereoBandReportIdle() {
  StereoBandReport report{};
  for (int l = 0; l < kBandRecordFloats; ++l) report.gain.value[l] = report.gain.held[l] = 1.0f;
  return report;
}

}  // namespace brelvox
