/*
 * Start values for the six-band stages: the states before the first block and the meter records
 * shown while a stage does no work.
 */
#include "chain/stages/band_section.h"

namespace brelvox::chain {

BandProcessStageState BandProcessStageStart() { return MakeBandProcessState(); }

BandSplitStageState BandSplitStageStart() { return BandSplitStageState{}; }

BandExpanderReport BandExpanderIdleMeters() {
  BandExpanderReport r{};
  // Only the down gains need writing; r{} supplies the rest.
  for (int l = 0; l < kBandRecordFloats; ++l) r.down.value[l] = r.down.held[l] = 1.0f;
  return r;
}

BandProcessReport BandProcessIdleMeters() {
  BandProcessReport r{};
  for (int l = 0; l < kBandRecordFloats; ++l) r.gain.value[l] = r.gain.held[l] = 1.0f;
  return r;
}

}  // namespace brelvox::chain
