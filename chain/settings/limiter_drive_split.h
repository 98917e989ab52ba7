// How the final limiter's drive is shared between the limiter and the MPX
// clipper, the ceiling the limiter clips at, and the smoothing of the power
// measurement at the limiter's input. Derived first among the final
// limiter's settings; the Low Power clip and the limiter settings read it.
#pragma once

#include "params/param_tree.h"

namespace brelvox {

struct LimiterDriveSplit {
  float inputDrive = 0.0f;     // dB, limiter.drive_in
  float mainDrive = 0.0f;      // dB, at the limiter's drive ahead of the clipper
  float lowPowerDrive = 0.0f;  // dB, inside the Low Power path
  float clipShare = 0.0f;      // dB of limiter.drive left to the MPX clipper
  float ceiling = 1.0f;        // linear: 1.0, or 10.0 when nothing clips here
  float powerCoef = 0.0f;      // one-pole coefficient of the input power

  void Apply(const ParamTree& tree);
};

}  // namespace brelvox
