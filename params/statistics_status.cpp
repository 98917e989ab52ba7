/*
 * Fills the block from a history, selecting the unit first because the rings and open entry copied
 * afterwards depend on it.
 */
#include "params/statistics_status.h"

namespace brelvox {

void StatisticsStatus::WriteStatisticsStatus(CStatisticsHistory& history, int32_t sourceId,
                                             StatisticsValueFormat valueFormat) {
  format = valueFormat;
  history.SetUnit(HistoryUnitFromSetting(unit));
  min.Assign(history.MinValues());
  max.Assign(history.MaxValues());
  avg.Assign(history.MeanValues());
  const CHistoryEntry current = history.CurrentEntry();
  curMin = current.min;
  curMax = current.max;
  curAvg = current.mean;
  source = sourceId;
  // Must follow the Assign calls, which overwrite the counters; lastHistory starts null, so the
  // first call restarts too.
  if (&history != lastHistory || unit != lastUnit) {
    min.RestartCounters();
    max.RestartCounters();
    avg.RestartCounters();
    lastHistory = &history;
    lastUnit = unit;
  }
}

}  // namespace brelvox
