// Settings of the six-band section: the band split's crossovers and balance
// fields, the band expander and the band processing. Each member reads its
// blocks of the live record through the link and writes one pending record.
#pragma once

#include <cstdint>

#include "chain/settings/settings_link.h"
#include "dsp/band_expander.h"
#include "dsp/band_processing.h"
#include "dsp/band_split.h"

namespace brelvox::chain {

// The split's record, read by the combiner as well: enabled, matrix and the
// meter link; the five crossovers; listen (0 all bands, 1..6 one band alone)
// and the balance fields that the band processing reads.
using BandSplitStageSettings = SixBandStageCoeffs;
// Enabled, the matrix mode around the expander and the expander's record.
using BandExpanderStageSettings = BandExpanderEntry;
struct BandProcessStageSettings {
  uint8_t enabled;
  BandProcessRecord kernel;  // its own enabled flag comes first
};

// The split runs while some band stage needs the bands (the band-section
// availability byte) and the chain is ready; a crossover is redesigned only
// when its clamped frequency changed.
void ApplyBandSplitSettings(const StageSettingsLink& link, BandSplitStageSettings& settings);
void ApplyBandExpSettings(const StageSettingsLink& link, BandExpanderStageSettings& settings);
void ApplyBandProcessSettings(const StageSettingsLink& link, BandProcessStageSettings& settings);

}  // namespace brelvox::chain
