/*
 * Divides the limiter's drive in dB between the main drive, the Low Power path and the MPX
 * clipper, and derives the ceiling and power smoothing from the same parameters.
 */
#include "chain/settings/limiter_drive_split.h"

#include <cmath>

namespace brelvox {

void LimiterDriveSplit::Apply(const ParamTree& tree) {
  const LimiterParams& limiter = tree.limiter;
  const MpxParams& mpx = tree.mpx;
  const double d = limiter.drive;
  const double b = limiter.base_drive;
  inputDrive = static_cast<float>(limiter.drive_in);
  ceiling = tree.clipper.on ? 1.0f : 10.0f;
  if (!mpx.mpxclip_on) {
    mainDrive = static_cast<float>(d + b);
    lowPowerDrive = 0.0f;
    clipShare = 0.0f;
  } else {
    // With drive 6, mpxclipping 50 and scale 1, the share is 0.5 dB and e is 5.5 dB; High Power
    // adds e to the base drive, the other mode keeps it apart.
    const float p = static_cast<float>(mpx.mpxclipping / 100.0);
    clipShare = static_cast<float>(p * mpx.mpxclipping_scale);
    const float e = static_cast<float>(d - clipShare);
    if (mpx.mpxclipping >= 100.0) ceiling = 10.0f;
    if (limiter.clippermode == kClipperModeHighPower) {
      mainDrive = static_cast<float>(e + static_cast<float>(b));
      lowPowerDrive = 0.0f;
    } else {
      mainDrive = static_cast<float>(b);
      lowPowerDrive = e;
    }
  }
  // 1 - exp(-ln 100 / (96000 t)) with ln 100 / 96000 folded in.
  powerCoef = static_cast<float>(-std::expm1(-4.797052277070929e-05 / tree.mpxpwr.standby_speed));
}

}  // namespace brelvox
