/*
 * Holds the scalar side of the loudness meter: starting values, the translation of user settings
 * and the copy of readings into the status. The window and history unit set here take effect when
 * a sub-block closes, and the record refreshed then is what LoudnessMeterToStatus passes on.
 */
#include "dsp/loudness_meter.h"

#include <cmath>
#include <cstring>

#include "params/settings.h"
#include "params/status_records.h"

namespace brelvox {

void InitLoudnessMeter(LoudnessMeterSettings& settings, LoudnessMeterState& state, LoudnessMeterRecord& record) {
  SetKWeighting96k(settings.kWeightingFloat, settings.kWeighting);
  settings.preFilterVariant = 0;
  settings.longTermBlocks = 100;
  settings.userMeter = 1;
  settings.historyUnit = kHistorySecond;
  std::memset(&state, 0, sizeof state);
  record.momentary = record.shortTerm = record.gated = -70.0f;
  record.peak400ms = record.peak3s = record.peakWindow = -70.0f;
  record.history.Reset();
}

int32_t LoudnessLongTermBlocks(double longtermTime) {
  const double c = std::round(10.0 * longtermTime);
  if (!(c >= 4.0)) return 1;  // NaN too
  if (c > 1200.0) return kLoudnessMaxLongTermBlocks;
  // Each momentary block spans four sub-blocks and starts 100 ms after the one before, so N blocks
  // cover N + 3 sub-blocks: 3 s gives c = 30 and N = 27.
  return static_cast<int32_t>(c) - 3;
}

void LoudnessMeterSettingsFrom(LoudnessMeterSettings& settings, const R128Settings& r128,
                               const GeneralSettings& general) {
  // The rings are not cleared: a longer window takes in older entries at the next close.
  settings.longTermBlocks = LoudnessLongTermBlocks(r128.longterm_time);
  settings.userMeter = r128.vutype;
  settings.historyUnit = HistoryUnitFromSetting(general.history_unit);
}

void LoudnessMeterToStatus(const LoudnessMeterRecord& record, int32_t userMeter, R128Status& status) {
  status.bs_moment = record.momentary;
  status.bs_short = record.shortTerm;
  status.bs_long = record.gated;
  status.bs_moment_pk = record.peak400ms;
  status.bs_short_pk = record.peak3s;
  status.bs_long_pk = record.peakWindow;
  switch (userMeter) {
    case 1:
      status.bs_user = status.bs_short;
      status.bs_user_pk = status.bs_short_pk;
      break;
    case 2:
      status.bs_user = status.bs_long;
      status.bs_user_pk = status.bs_long_pk;
      break;
    default:
      status.bs_user = status.bs_moment;
      status.bs_user_pk = status.bs_moment_pk;
      break;
  }
  // Both are differences in dB: a peak of -1 and a loudness of -14 give 13.
  status.bs_psr = status.bs_short_pk - status.bs_short;
  status.bs_plr = status.bs_long_pk - status.bs_long;
}

}  // namespace brelvox
