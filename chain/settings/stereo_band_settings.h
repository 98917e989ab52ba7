// Settings of the stereo band limiter and the stereo band cleaner.
#pragma once

#include <cstdint>

#include "dsp/band_sum.h"
#include "params/param_tree.h"

namespace brelvox {

// Lane 2b: sum (or mid) of band b, lane 2b + 1: difference (or side).
struct StereoBandSettings {
  uint8_t enabled;
  uint8_t matrixInput;  // setup.band_matricing: the bands are mid and side
  uint8_t link;         // the cleaner's; the limiter's is cleared by every settings pass
  float threshold[kBandRecordFloats];
  float attack[kBandRecordFloats];   // per-frame fall factor (limiter)
  float release[kBandRecordFloats];  // per-frame rise factor
  uint8_t laneOff[kBandRecordFloats];
};

// Disabled, with the sum-lane values in every lane (gain 1.0 everywhere);
// link set for the cleaner.
StereoBandSettings StereoBandSettingsStart(bool cleaner);

// enabled: stereofx.on, the stage's own switch and the chain ready. The
// difference lane of band b takes its threshold from a key in percent (0 dB
// at 0 to -50 dB at 100; switched off above 99.9) and its rates from keys in
// dB per second at 96 kHz.
void ApplyStereoLimiterSettings(StereoBandSettings& s, const StereofxParams& stereofx, const SetupParams& setup,
                                bool enabled);
void ApplyStereoCleanSettings(StereoBandSettings& s, const StereofxParams& stereofx, const SetupParams& setup,
                              bool enabled);

}  // namespace brelvox
