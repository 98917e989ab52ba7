// Settings of the band look-ahead stage.
#pragma once

#include <cstdint>

#include "dsp/lookahead.h"
#include "params/param_tree.h"

namespace brelvox {

struct BandLookSettings {
  uint8_t enabled;
  uint8_t fidelityOn;
  float fidelity[kBandLookaheadLanes];  // bandlook.fidelity[b] / 100 for both channels of band b
  float fidelityLimit;                  // dB
  float drive[kBandLookaheadBands];     // targets of the band drive ramp
  BandLookaheadSettings lookahead;
};

// Disabled; no look-ahead length yet (the limiter reports a block that
// arrives before the first settings).
BandLookSettings BandLookSettingsStart();

// enabled: bandlook.on and the chain ready.
void ApplyBandLookSettings(BandLookSettings& s, const BandlookParams& bandlook, const SetupParams& setup,
                           bool enabled);

}  // namespace brelvox
