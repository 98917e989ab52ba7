/*
 * Copies the setup block, puts the caller's stereo link into the copy and passes it to the
 * designer of the two-band or the wide-band AGC. The live setup record thus keeps its own link
 * value.
 */
#include "chain/settings/agc_settings.h"

namespace brelvox::chain {

namespace {

SetupParams WithStereoLink(const SetupParams& setup, bool stereoLink) {
  SetupParams s = setup;
  s.stereo_link = stereoLink;
  return s;
}

}  // namespace

void ApplyAgcSettings(const AgcParams& agc, const SetupParams& setup, bool stereoLink, bool ready,
                      AgcStageSettings& settings) {
  TwoBandAgcSettings(settings, agc, WithStereoLink(setup, stereoLink), ready);
}

void ApplyAgcWideSettings(const AgcwideParams& agcwide, const SetupParams& setup, bool stereoLink, bool ready,
                          AgcWideStageSettings& settings) {
  WideBandAgcSettings(settings, agcwide, WithStereoLink(setup, stereoLink), ready);
}

}  // namespace brelvox::chain
