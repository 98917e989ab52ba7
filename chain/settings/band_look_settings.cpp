/*
 * Fills the look-ahead stage's record: flags and fidelity here, drive targets and limiter values
 * through the block's own helpers.
 */
#include "chain/settings/band_look_settings.h"

namespace brelvox {

namespace {
constexpr float kFidelityLimitDb = 20.0f;
}

BandLookSettings BandLookSettingsStart() {
  BandLookSettings s{};
  s.fidelityLimit = kFidelityLimitDb;
  for (float& d : s.drive) d = 1.0f;
  return s;
}

void ApplyBandLookSettings(BandLookSettings& s, const BandlookParams& p, const SetupParams& setup, bool enabled) {
  s.enabled = enabled ? 1 : 0;
  s.fidelityOn = p.fidelity_on ? 1 : 0;
  // Percent becomes a factor, stored for two adjacent lanes: 50 for band 1 puts 0.5 in lanes 2 and
  // 3.
  for (int b = 0; b < kBandLookaheadBands; ++b)
    s.fidelity[2 * b] = s.fidelity[2 * b + 1] = static_cast<float>(p.fidelity[b] / 100.0);
  s.fidelityLimit = kFidelityLimitDb;
  BandLookaheadDriveTargets(s.drive, p);
  LookaheadBandSettings(s.lookahead, p, setup);
}

}  // namespace brelvox
