// Settings of the drive optimiser and of the bass clipper.
#pragma once

#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/drive_optimiser.h"
#include "params/param_tree.h"

namespace brelvox {

// The drive optimiser's record is the block's own (dsp/drive_optimiser.h);
// enabled = on, the chain ready and the block available.
void DesignDriveOptimizer(DriveOptimiserSettings& settings, const OptidriveParams& optidrive, bool chainReady,
                          bool available);

struct BassClipperSettings {
  bool enabled = false;
  bool highOrder = false;
  // Fourth-order Butterworth pair: two sections (damping c1, c2), low-pass
  // on lanes 0-1, high-pass on lanes 2-3; both halves of the high order.
  float highOrderFreq;  // normalised, NaN before the first design
  BiquadQuadCoeffs highOrderSections[2];
  // One crossover section, run twice per half (Linkwitz-Riley).
  float crossoverFreq;  // normalised, NaN before the first design
  BiquadQuadCoeffs crossover;
  float driveGain = 1.0f;
  float outputGain = 1.0f;
};
BassClipperSettings BassClipperSettingsStart();

// enabled = on, the chain ready and the block available.
void ApplyBassClipSettings(BassClipperSettings& settings, const BassclipParams& bassclip, bool chainReady,
                           bool available);

}  // namespace brelvox
