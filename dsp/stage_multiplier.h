// Per-band multipliers that move once per control period toward a target
// (the voice threshold and voice output of the band processing, the band
// gain targets of the stage chain).
#pragma once

#include "dsp/band_sum.h"

namespace brelvox {

// Written by a settings operation: per band the target and the up and down
// steps (factors above and below 1).
struct StageMultiplierTargets {
  float target[kBandCount];
  float up[kBandCount];
  float down[kBandCount];
};

// Kept by the stage: the targets and steps last adopted and the current
// values. All 1 at the start.
struct StageMultiplierState {
  StageMultiplierTargets adopted;
  float current[kBandCount];
};

constexpr StageMultiplierState StageMultiplierStart() {
  StageMultiplierState s{};
  for (int b = 0; b < kBandCount; ++b) s.adopted.target[b] = s.adopted.up[b] = s.adopted.down[b] = s.current[b] = 1.0f;
  return s;
}

}  // namespace brelvox
