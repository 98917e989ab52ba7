/*
 * Turns a drive amount and a balance percentage into the curve gain and the four filter taps that
 * the treble exciter reads.
 */
#include "dsp/shaping.h"

#include <cmath>

namespace brelvox {

namespace {

// The float nearest 1.5 x 32768 / 32767, and the same in double.
constexpr float kMaxCurveGain = 1.5000457763671875f;
constexpr double kCurveScale = 1.5000457777642139958;
// 1.5 pi x 65534 / 65535.
constexpr double kGainScale = 4.7123170739380522;

}  // namespace

DriveBalanceCoeffs* ComputeDriveBalanceCoeffs(DriveBalanceCoeffs* record, bool enable, double amount,
                                              double percentage) {
  record->enabled = enable;
  // When disabled, the other fields keep their earlier values.
  if (!enable) return record;

  const float x = static_cast<float>(amount / 20.0);
  float e;
  if (x < 0.0f) {
    e = 0.0f;
  } else if (x > 1.0f) {
    e = kMaxCurveGain;
  } else {
    // Maps x = 0 to 0 and x = 1 to 1; an amount of 10 gives 1 - log10(5.5) = 0.26, so e is about
    // 0.39. NaN fails both range tests and lands here too.
    const float curve = static_cast<float>(1.0 - std::log10(1.0 + 9.0 * (1.0 - x)));
    e = static_cast<float>(curve * kCurveScale);
  }
  record->curveGain = e;

  const double y = percentage / 100.0;
  float g, h;
  if (y < 0.0) {
    g = 1.0f;
    h = -1.0f;
  } else if (y > 1.0) {
    g = -1.0f;
    h = 1.0f;
  } else {
    g = 1.0f - 2.0f * static_cast<float>(y);
    h = -g;
  }
  // Scales the taps so that their magnitudes add up to kGainScale at any balance: 25 percent gives
  // g = 0.5, m = 1.571 and taps -1.571, 0.785, 1.571, -0.785.
  const float half = 0.5f / (std::fabs(g) + 1.0f);
  const float m = static_cast<float>(half * kGainScale);
  record->balance = g;
  record->gains[0] = -m;
  record->gains[1] = g * m;
  record->gains[2] = m;
  record->gains[3] = h * m;
  return record;
}

}  // namespace brelvox
