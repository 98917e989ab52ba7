/*
 * Converts the drive split and the final limiter's parameters into linear gains, per-step factors
 * and filter coefficients. The split must be applied before this pass, since its fields are read
 * here as they stand. The high-pass and pre-emphasis are recomputed on change, using the frequency
 * and mode kept in the record.
 */
#include "chain/settings/limiter_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "chain/settings/stage_designs.h"

namespace brelvox {

namespace {

struct PreemphSet {
  float gain, pole, zero;
  uint8_t enabled;
};
// 50 us and 75 us: the inverses of the output de-emphasis.
constexpr PreemphSet kPreemph50{6.31734943f, -0.188063622f, -0.811936378f, 1};
constexpr PreemphSet kPreemph75{8.71157074f, -0.129675269f, -0.870324731f, 1};
constexpr PreemphSet kPreemphOff{1.0f, 0.0f, 0.0f, 0};

float DbGain(double db) { return static_cast<float>(DbToLinear(db)); }

}  // namespace

LimiterStageSettings LimiterStageSettingsStart() {
  LimiterStageSettings s{};
  s.hpOutFreq = std::numeric_limits<float>::quiet_NaN();
  s.preemph = {{1.0f, 1.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, 0};
  return s;
}

void ApplyLimiterStageSettings(LimiterStageSettings& s, const LimiterDriveSplit& split, const ParamTree& tree,
                               const StereoGenSettings& stereoGen, bool chainReady) {
  s.inputDriveGain = DbGain(split.inputDrive);
  s.mainDriveGain = DbGain(split.mainDrive);
  s.clipShareGain = DbGain(split.clipShare);
  s.powerCoef = split.powerCoef;

  const LimiterParams& limiter = tree.limiter;
  s.clippermode = limiter.clippermode;
  // In Low Power mode the scale is the path's linear drive relative to the ceiling: 20 dB over a
  // ceiling of 10 gives 1.
  s.meterScale = s.clippermode == kClipperModeLowPower ? DbGain(split.lowPowerDrive) / split.ceiling : 1.0f;

  // The distance is floored at 0.1 dB so the steps never shrink to unity gain. Each step covers 1
  // ms of changespeed: -6 dB over 2 s gives 0.003 dB, or 2000 steps. Below 0.1 s the fraction
  // stays at 0.01, which also avoids dividing by zero.
  const double x = std::max(std::fabs(limiter.driveless), 0.1);
  const double changespeed = tree.setup.changespeed;
  const double t = changespeed < 0.1 ? 0.01 : (1.0 / changespeed) * 96.0 / 96000.0;
  const double y = x * t;
  s.monoUpStep = DbGain(y);
  s.monoDownStep = DbGain(-y);
  s.monoTarget = limiter.driveless_on ? DbGain(limiter.driveless) : 1.0f;

  s.hpOutOn = tree.setup.hp_out_on && chainReady;
  if (s.hpOutOn) {
    const float f = static_cast<float>(tree.setup.hp_out_freq);
    // Written as a negated equality so that the initial NaN forces the first design.
    if (!(f == s.hpOutFreq)) {
      s.hpOutFreq = f;
      DesignHighPass12(s.hpOut, tree.setup.hp_out_freq);
    }
  }

  const int32_t mode = stereoGen.preemph;
  // Start values already hold mode 0 with pass-through coefficients, so a first pass in mode 0
  // needs no update.
  if (mode != s.preemphMode) {
    const PreemphSet& p = mode == 1 ? kPreemph50 : mode == 2 ? kPreemph75 : kPreemphOff;
    s.preemph = {{p.gain, p.gain}, {p.pole, p.pole}, {p.zero, p.zero}, p.enabled};
    s.preemphMode = mode;
  }
}

std::shared_ptr<const LimiterResamplerRecords> DesignLimiterResamplerRecords() {
  auto r = std::make_shared<LimiterResamplerRecords>();
  PackFirCoefficients128(r->interpolator, ResamplerTaps39());
  CopyResamplerTaps39(r->decimator);
  return r;
}

}  // namespace brelvox
