/*
 * Derives two records from the limiter's parameters, one for the split and combine and one for the
 * gain stage. Both calls take the same readiness and availability, so that split and gain stage
 * switch together.
 */
#include "chain/settings/band_limiter_settings.h"

namespace brelvox {

BandLimCrossoverSettings BandLimCrossoverSettingsStart() {
  BandLimCrossoverSettings s{};
  s.split = MakeBandSplitCoeffs3();
  return s;
}

BandLimiterSettings BandLimiterSettingsStart() {
  BandLimiterSettings s{};
  // Value-initialisation leaves every gain at 0, so unity has to be written for each band; the
  // design pointer stays null.
  for (int b = 0; b < kBandLimiterBands; ++b) s.limiter.inputGain[b] = s.limiter.outputGain[b] = 1.0f;
  return s;
}

void ApplyBandLimCrossovers(BandLimCrossoverSettings& s, const BandlimParams& p, const SetupParams& setup,
                            bool chainReady, bool available) {
  const double freq[2] = {p.freq[0], p.freq[1]};
  DesignThreeBandSplit(s.split, p.on && chainReady && available, setup.band_matricing, freq);
  s.listen = p.listen;
  s.balance = MakeBandBalanceSettings(p.fidelity_speed);
  s.stereoLink = setup.stereo_link ? 1 : 0;
  s.presetMode = setup.preset_mode;
}

void ApplyBandLimGains(BandLimiterSettings& s, const BandlimParams& p, bool chainReady, bool available) {
  // The switch p.on is not part of this flag; it reaches the designer inside p.
  HilbertBandLimiterSettingsFrom(p, chainReady && available, s.limiter);
}

std::shared_ptr<const HilbertBandLimiterDesign> DesignBandLimHilbert() {
  auto design = std::make_shared<HilbertBandLimiterDesign>();
  DesignHilbertBandLimiter(*design);
  return design;
}

}  // namespace brelvox
