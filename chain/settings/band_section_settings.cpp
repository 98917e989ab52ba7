/*
 * Reads the live record through the link and fills the records of the split, the expander and the
 * band processing. The split and the band processing take their stereo link from the same rule and
 * the same block key, so they agree on whether the channels are linked. Apart from the split's
 * shared need for bands, each stage is enabled by its own switch and the chain's readiness.
 */
#include "chain/settings/band_section_settings.h"

namespace brelvox::chain {

namespace {

// The band stages' stereo link: the owner's link below vd5, else the block's
// own key; with band matricing above kalm the bands are always linked.
bool BandLink(const StageSettingsLink& link, bool blockLink) {
  const SetupParams& setup = link.Setup();
  const int32_t mode = link.PresetMode();
  const bool linked = mode < kPresetModeVd5 ? link.StereoLink() : blockLink;
  return linked || (setup.band_matricing && mode > kPresetModeKalmeric);
}

}  // namespace

void ApplyBandSplitSettings(const StageSettingsLink& link, BandSplitStageSettings& settings) {
  const ParamTree& params = *link.params;
  // Runs whether or not the split is enabled, so the crossovers are already current when a band
  // stage is switched on.
  DesignStageFilters(settings, params.bandexp, params.bandprocess, params.setup, false);
  const bool needed = link.Availability().bandSection.load(std::memory_order_relaxed) != 0;
  // The order matters for cost only: with no band stage in use, readiness is not queried.
  settings.split.enabled = needed && link.Ready();
  settings.split.stereoLink = BandLink(link, params.bandprocess.stereo_link);
}

void ApplyBandExpSettings(const StageSettingsLink& link, BandExpanderStageSettings& settings) {
  const ParamTree& params = *link.params;
  ApplyBandExpanderSettings(settings, params.bandexp, params.setup, params.bandexp.on && link.Ready());
}

void ApplyBandProcessSettings(const StageSettingsLink& link, BandProcessStageSettings& settings) {
  const BandprocessParams& p = link.params->bandprocess;
  const SetupParams& setup = link.Setup();
  const int32_t mode = link.PresetMode();
  settings.enabled = p.on && link.Ready();
  BandStageSettings(settings.kernel, p, BandLink(link, p.stereo_link), p.on && link.Ready(),
                    mode > kPresetModeKalmeric, mode < kPresetModeVd5, setup.smoothband_on,
                    static_cast<float>(setup.changespeed));
}

}  // namespace brelvox::chain
