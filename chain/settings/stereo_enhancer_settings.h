// Settings of the stereo enhancer. Design code on the settings side; the
// record is plain values that the audio thread copies.
#pragma once

#include "params/param_tree.h"

namespace brelvox {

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

}  // namespace brelvox
