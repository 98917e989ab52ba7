// Settings of the 192 kHz HF limiter of the Low Power path: enable,
// crossover arrangement and sections, kind, drive and post gains, the
// Hilbert form's shared sets and the look-ahead envelope.
#pragma once

#include <cstdint>

#include <memory>

#include "dsp/biquad.h"
#include "dsp/hf_lookahead.h"
#include "dsp/hilbert_design.h"
#include "params/param_tree.h"

namespace brelvox {

// The fixed 33-tap low-pass behind the Hilbert form (16 frames of delay at
// 192 kHz).
struct HfLowpass33 {
  static constexpr int kCount = 33;
  float taps[kCount];
};
const HfLowpass33& HfLimiterLowpass33();

// The Hilbert form's sets: the 185-tap transformer and the 33-tap low-pass.
struct HfHilbertSets {
  HilbertFirTaps185 hilbert;
  HfLowpass33 lowpass33;
};
std::shared_ptr<const HfHilbertSets> DesignHfLimiterHilbertSets();

struct HfCrossoverSet {
  float freq;                   // normalised to 192 kHz; NaN before the first design
  BiquadQuadCoeffs sections[2];  // the same section twice
};

struct HfLimiterSettings {
  bool enabled = false;
  int32_t arrangement = kHfSectMode1;  // 0 fourth order in; 1 second order in and out
  HfCrossoverSet crossover[2];         // by arrangement
  int32_t kind = kHflimHilbert;
  float driveTarget = 1.0f;
  float postTarget = 1.0f;
  bool hilbertActive = false;
  const HfHilbertSets* hilbertSets = nullptr;  // kept by the stage's keeper
  HfLookaheadSettings lookahead{};
};
HfLimiterSettings HfLimiterSettingsStart();

// hflimiter.on, the chain ready, "Low Power" and kind "Hilbert".
bool HfLimiterHilbertActive(const ParamTree& tree, bool chainReady);
// The partial member; the complete one first installs new Hilbert sets
// (DesignHfLimiterHilbertSets, through the keeper) into hilbertSets.
void ApplyHfLimiterSettings(HfLimiterSettings& settings, const ParamTree& tree, bool chainReady);

}  // namespace brelvox
