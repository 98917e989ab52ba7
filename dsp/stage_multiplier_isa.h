// The step of a stage multiplier, for the processing builds.
#pragma once

#ifndef BRELVOX_ISA_NS
#error "processing code: include only from sources listed with brelvox_isa_sources()"
#endif

#include "dsp/stage_multiplier.h"

namespace brelvox::BRELVOX_ISA_NS {

// Per band: adopts the settings' target and steps, except while the current
// value has not reached the previous target and the new target lies above
// it; then moves the current value one step toward the adopted target (flag
// set) or toward 1 (flag clear), never past it.
inline void UpdateStageIfChanged(const StageMultiplierTargets& settings, StageMultiplierState& stage, bool flag) {
  for (int b = 0; b < kBandCount; ++b) {
    const float v = stage.current[b];
    const float previous = stage.adopted.target[b];
    if (!(v != previous && settings.target[b] > previous)) {
      stage.adopted.target[b] = settings.target[b];
      stage.adopted.up[b] = settings.up[b];
      stage.adopted.down[b] = settings.down[b];
    }
    const float goal = flag ? stage.adopted.target[b] : 1.0f;
    if (v < goal) {
      const float r = v * stage.adopted.up[b];
      stage.current[b] = r < goal ? r : goal;
    } else if (v > goal) {
      const float r = v * stage.adopted.down[b];
      stage.current[b] = r > goal ? r : goal;
    }
  }
}

}  // namespace brelvox::BRELVOX_ISA_NS
