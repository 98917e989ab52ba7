/*
 * Fills the interleaved lane records of the two stereo band stages. StereoBandSettingsStart puts
 * neutral values in every lane, and the settings passes then rewrite only the difference lanes, so
 * the start record has to be in place before the first pass or the sum lanes hold no valid values.
 */
#include "chain/settings/stereo_band_settings.h"

#include <cmath>

namespace brelvox {

namespace {

// The values that leave a lane at gain 1.0.
constexpr float kSumThreshold = 10000.0f;
constexpr float kSumAttack = 0.1f;
constexpr float kSumRelease = 100.0f;
constexpr float kOffThreshold = 1e-7f;

// 50 percent becomes -25 dB, a threshold of about 0.0562. The off flag is written in both branches
// because the record persists from pass to pass, and a lane switched off earlier must come back
// on.
void DifferenceThreshold(StereoBandSettings& s, int band, double percent) {
  const int lane = 2 * band + 1;
  if (percent > 99.9) {
    s.threshold[lane] = kOffThreshold;
    s.laneOff[lane] = 1;
  } else {
    const float db = static_cast<float>(percent / 100.0 * -50.0);
    s.threshold[lane] = static_cast<float>(std::pow(10.0, db / 20.0));
    s.laneOff[lane] = 0;
  }
}

// Positive rates give a multiplier below 1 here and above 1 in RiseFactor: 960 dB per second is
// 0.01 dB per frame, so about 0.99885.
float FallFactor(double dbPerSecond) { return static_cast<float>(std::pow(10.0, (-dbPerSecond / 96000.0) / 20.0)); }
float RiseFactor(double dbPerSecond) { return static_cast<float>(std::pow(10.0, (dbPerSecond / 96000.0) / 20.0)); }

}  // namespace

StereoBandSettings StereoBandSettingsStart(bool cleaner) {
  StereoBandSettings s{};
  s.link = cleaner ? 1 : 0;
  for (int l = 0; l < kBandRecordFloats; ++l) {
    s.threshold[l] = kSumThreshold;
    s.attack[l] = kSumAttack;
    s.release[l] = kSumRelease;
  }
  return s;
}

void ApplyStereoLimiterSettings(StereoBandSettings& s, const StereofxParams& p, const SetupParams& setup,
                                bool enabled) {
  s.enabled = enabled ? 1 : 0;
  s.matrixInput = setup.band_matricing ? 1 : 0;
  s.link = 0;
  for (int b = 0; b < kBandCount; ++b) {
    DifferenceThreshold(s, b, p.lim_threshold[b]);
    s.attack[2 * b + 1] = FallFactor(p.lim_attack[b]);
    s.release[2 * b + 1] = RiseFactor(p.lim_release[b]);
  }
}

// Neither link nor attack is written here, so both keep what StereoBandSettingsStart(true) gave
// them.
void ApplyStereoCleanSettings(StereoBandSettings& s, const StereofxParams& p, const SetupParams& setup,
                              bool enabled) {
  s.enabled = enabled ? 1 : 0;
  s.matrixInput = setup.band_matricing ? 1 : 0;
  for (int b = 0; b < kBandCount; ++b) {
    DifferenceThreshold(s, b, p.clean_threshold[b]);
    s.release[2 * b + 1] = RiseFactor(p.clean_release[b]);
  }
}

}  // namespace brelvox
