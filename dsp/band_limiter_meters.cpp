/*
 * Turns a settling time into the balance meter's smoothing factor: 1 s gives about 0.000048.
 */
#include <cmath>

#include "dsp/band_limiter_meters.h"

namespace brelvox {

BandBalanceSettings MakeBandBalanceSettings(double fidelitySpeedSeconds) {
  return {static_cast<float>(1.0 - std::exp(-std::log(100.0) / (96000.0 * fidelitySpeedSeconds)))};
}

}  // namespace brelvox
