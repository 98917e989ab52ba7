/*
 * Builds the resting report: zero levels and balance, unity gains.
 */
#include "chain/stages/band_limiter.h"

namespace brelvox::chain {

BandLimiterReport BandLimiterReportIdle() {
  BandLimiterReport r{};
  for (auto& band : r.gain.band)
    for (float& v : band) v = 1.0f;
  return r;
}

}  // namespace brelvox::chain
