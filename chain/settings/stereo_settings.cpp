/*
 * Converts the stereofx keys into linear gains and per-sample factors. The limiter and the cleaner
 * share the threshold conversion and RatePerSample, while the enhancer has its own scaling. Each
 * function writes every field of its record, so no start values are needed.
 */
#include "chain/settings/stereo_settings.h"

#include "chain/settings/stage_designs.h"

namespace brelvox {

void ApplyStereoEnhancerSettings(StereoEnhancerSettings& s, const StereofxParams& p, bool enabled) {
  s.enabled = enabled;
  s.levelGate = static_cast<float>(DbToLinear(p.enh_threshold));
  s.ratioFloor = static_cast<float>(DbToLinear(p.enh_thresLR));
  s.width = enabled ? static_cast<float>(p.enh_width * 0.03) : 0.0f;
  // The attack and release are in dB per 10 ms of frames.
  s.riseStep = static_cast<float>(DbToLinear(p.enh_attack / 96000.0 * 100.0));
  // The minus sign makes a positive release a shrink factor: 960 becomes -1 dB, about 0.891.
  s.fallStep = static_cast<float>(DbToLinear(-p.enh_release / 96000.0 * 100.0));
}

// 99.9 itself still counts as a level, about 0.00318; anything above it jumps to the off value.
// The dB figure is narrowed to float before the power, so moving that cast can change the last
// bits of the threshold.
StereoBandThreshold StereoBandThresholdFrom(double percent) {
  if (percent > 99.9) return {1e-7f, true};
  return {static_cast<float>(DbToLinear(static_cast<float>(percent / 100.0 * -50.0))), false};
}

void ApplyStereoLimiterSettings(StereoLimiterSettings& s, const StereofxParams& p, const SetupParams& setup,
                                bool enabled) {
  s.enabled = enabled;
  s.matrix = setup.band_matricing;
  for (int b = 0; b < kStereoBands; ++b) {
    s.threshold[b] = StereoBandThresholdFrom(p.lim_threshold[b]);
    s.attack[b] = static_cast<float>(RatePerSample(p.lim_attack[b], false));
    s.release[b] = static_cast<float>(RatePerSample(p.lim_release[b], true));
  }
}

// The cleaner's record has no attack, so only the release rate is converted.
void ApplyStereoCleanSettings(StereoCleanSettings& s, const StereofxParams& p, const SetupParams& setup,
                              bool enabled) {
  s.enabled = enabled;
  s.matrix = setup.band_matricing;
  for (int b = 0; b < kStereoBands; ++b) {
    s.threshold[b] = StereoBandThresholdFrom(p.clean_threshold[b]);
    s.release[b] = static_cast<float>(RatePerSample(p.clean_release[b], true));
  }
}

}  // namespace brelvox
