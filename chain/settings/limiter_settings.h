// Settings of the final limiter stage: drive gains, output high-pass,
// mono drive reduction steps, pre-emphasis, clip mode and meter scale, and
// the shared coefficient records of the 2x interpolator and the decimator.
#pragma once

#include <cstdint>

#include <memory>

#include "chain/settings/limiter_drive_split.h"
#include "chain/settings/stage_designs.h"
#include "dsp/biquad.h"
#include "dsp/final_resampler.h"
#include "dsp/iir.h"
#include "params/param_tree.h"
#include "params/settings.h"

namespace brelvox {

// The 2x interpolator (packed) and the decimator, the same 39 taps.
struct LimiterResamplerRecords {
  PackedResamplerTaps interpolator;
  ResamplerTaps39Record decimator;
};
std::shared_ptr<const LimiterResamplerRecords> DesignLimiterResamplerRecords();

struct LimiterStageSettings {
  float inputDriveGain = 1.0f;  // first ramp (limiter.drive_in)
  float mainDriveGain = 1.0f;   // second ramp, after the bass clipper and high-pass
  float clipShareGain = 1.0f;   // 192 kHz output ramp, the MPX clipper's share
  bool hpOutOn = false;
  float hpOutFreq;  // Hz; NaN before the first design
  BiquadCascadeCoeffs<kHighPass12Sections> hpOut{};
  float monoTarget = 1.0f;
  float monoUpStep = 1.0f;
  float monoDownStep = 1.0f;
  int32_t preemphMode = 0;     // stereo_gen.preemph in force
  OnePolePairCoeffs preemph{};  // pass-through while off
  int32_t clippermode = kClipperModeHighPower;
  float meterScale = 1.0f;
  float powerCoef = 0.0f;  // of the drive split
  const LimiterResamplerRecords* resampler = nullptr;  // kept by the stage's keeper
};
LimiterStageSettings LimiterStageSettingsStart();

// The partial member; the complete one first installs new resampler records
// (DesignLimiterResamplerRecords, through the keeper) into resampler.
void ApplyLimiterStageSettings(LimiterStageSettings& settings, const LimiterDriveSplit& split, const ParamTree& tree,
                               const StereoGenSettings& stereoGen, bool chainReady);

}  // namespace brelvox
