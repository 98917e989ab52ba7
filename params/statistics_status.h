// The statistics block of the processor status: one resolution of a
// CStatisticsHistory as three rings, the open period and the counters that
// tell a reader when it must take the rings whole.
#pragma once

#include <cstdint>

#include "params/statistics.h"

namespace brelvox {

// How the status writer formats the values of a block: precision decimals
// (scale = 10^precision); low and high are bounds the rounding does not use.
struct StatisticsValueFormat {
  double low;
  double high;
  int32_t precision;
  double scale;
};
static_assert(sizeof(StatisticsValueFormat) == 32);

// The formats of the chain's two status modes.
inline constexpr StatisticsValueFormat kStatisticsFormatFirstMode{-36.0, 0.0, 1, 10.0};
inline constexpr StatisticsValueFormat kStatisticsFormatSecondMode{-12.0, 12.0, 2, 100.0};

struct StatisticsStatus {
  int32_t source = 0;
  int32_t unit = 0;  // asked for: 0 Second, 1 Minute, 2 Hour, 3 Day
  int32_t maxsize = 0;
  CHistoryRing min{};
  CHistoryRing max{};
  CHistoryRing avg{};
  double curMin = 0.0;
  double curMax = 0.0;
  double curAvg = 0.0;
  // The history of the previous call; only compared, never followed.
  const CStatisticsHistory* lastHistory = nullptr;
  int32_t lastUnit = 0;
  StatisticsValueFormat format{};

  // Fills the block from a snapshot history (whose unit it may change). After
  // a change of history or unit the rings' counters are restarted, so every
  // reader takes them whole.
  void WriteStatisticsStatus(CStatisticsHistory& history, int32_t sourceId, StatisticsValueFormat valueFormat);
};

}  // namespace brelvox
