/*
 * Converts the detector's state into status values, with angles turned from radians into degrees.
 */
#include "chain/stages/mono_detect.h"

#include "params/status_records.h"

namespace brelvox::chain {

void MonoDetectToStatus(const MonoDetectState& state, int32_t count, MonodetectStatus& status) {
  constexpr double kDegrees = 57.29577951308232;
  status.active = state.mono != 0;
  status.avgpan = state.avgPan * kDegrees;
  status.pan = state.deviation * kDegrees;
  status.dev = state.spread * kDegrees;
  // Integer division drops the fraction: counter 1 of count 3 gives 33.
  status.vucount = count != 0 ? state.counter * 100 / count : 0;
}

}  // namespace brelvox::chain
