// Settings of the three-band limiter: the crossover record of its split and
// combine, and the gain stage's record with the shared Hilbert and
// multirate designs.
#pragma once

#include <cstdint>
#include <memory>

#include "dsp/band_limiter_meters.h"
#include "dsp/band_split.h"
#include "dsp/hilbert_band_limiter.h"
#include "params/param_tree.h"

namespace brelvox {

struct BandLimCrossoverSettings {
  BandSplitCoeffs3 split;  // enabled, matrix and the two crossovers
  int32_t listen;          // 0: all bands; 1..3: that band alone
  BandBalanceSettings balance;
  uint8_t stereoLink;      // setup.stereo_link
  int32_t presetMode;      // setup.preset_mode
};
BandLimCrossoverSettings BandLimCrossoverSettingsStart();

struct BandLimiterSettings {
  HilbertBandLimiterSettings limiter;
  const HilbertBandLimiterDesign* design;  // kept by the chain's keeper; null before the complete pass
};
BandLimiterSettings BandLimiterSettingsStart();

// enabled = on, the chain ready and the block available (the readiness
// term is passed in, asked only while the block is on).
void ApplyBandLimCrossovers(BandLimCrossoverSettings& settings, const BandlimParams& bandlim,
                            const SetupParams& setup, bool chainReady, bool available);
void ApplyBandLimGains(BandLimiterSettings& settings, const BandlimParams& bandlim, bool chainReady,
                       bool available);
// The fixed designs of the gain stage, built anew by every complete pass.
std::shared_ptr<const HilbertBandLimiterDesign> DesignBandLimHilbert();

}  // namespace brelvox
