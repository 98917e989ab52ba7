// Settings of the stereo effects: the stereo enhancer, and the stereo
// limiter and cleaner that run on the six bands. Design code on the settings
// side; the records are plain values that the audio thread copies.
#pragma once

#include <cstdint>

#include "params/param_tree.h"

namespace brelvox {

inline constexpr int kStereoBands = 6;

struct StereoEnhancerSettings {
  bool enabled;
  float levelGate;   // linear: a quieter channel at or below it is not widened
  float ratioFloor;  // linear: a balance ratio below it counts as 1
  float width;       // 0 while disabled
  float riseStep;    // largest per-frame growth factor of the side gain
  float fallStep;    // smallest per-frame shrink factor
};

// enabled = stereofx.on, enh_on and the chain ready (the caller's term).
void ApplyStereoEnhancerSettings(StereoEnhancerSettings& settings, const StereofxParams& stereofx, bool enabled);

// Per band a threshold in percent of a 50 dB range: 0 % is 0 dB, 99.9 % is
// -49.95 dB; above 99.9 % the threshold is 1e-7 with its off flag set.
struct StereoBandThreshold {
  float threshold;  // linear
  bool off;
};
StereoBandThreshold StereoBandThresholdFrom(double percent);

struct StereoLimiterSettings {
  bool enabled;
  bool matrix;  // the bands run on mid and side (setup.band_matricing)
  StereoBandThreshold threshold[kStereoBands];
  float attack[kStereoBands];   // per-sample factors
  float release[kStereoBands];
};

struct StereoCleanSettings {
  bool enabled;
  bool matrix;
  StereoBandThreshold threshold[kStereoBands];
  float release[kStereoBands];
};

// enabled = stereofx.on, lim_on (clean_on) and the chain ready (the caller's term).
void ApplyStereoLimiterSettings(StereoLimiterSettings& settings, const StereofxParams& stereofx,
                                const SetupParams& setup, bool enabled);
void ApplyStereoCleanSettings(StereoCleanSettings& settings, const StereofxParams& stereofx, const SetupParams& setup,
                              bool enabled);

}  // namespace brelvox
