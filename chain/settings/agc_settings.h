// Settings of the two AGC stages at the front of the chain. The block
// designers of dsp/ derive the records; these members hand them the link
// state the chain's mode settings publish on the owner.
#pragma once

#include "dsp/agc_two_band.h"
#include "dsp/agc_wide.h"

namespace brelvox::chain {

using AgcStageSettings = TwoBandAgcSettingsRecord;
using AgcWideStageSettings = WideBandAgcSettingsRecord;

// stereoLink: the owner's current stereo link, which the detector link follows
// in the preset modes below vd5; ready: the chain's ready state, asked afresh.
void ApplyAgcSettings(const AgcParams& agc, const SetupParams& setup, bool stereoLink, bool ready,
                      AgcStageSettings& settings);
void ApplyAgcWideSettings(const AgcwideParams& agcwide, const SetupParams& setup, bool stereoLink, bool ready,
                          AgcWideStageSettings& settings);

}  // namespace brelvox::chain
