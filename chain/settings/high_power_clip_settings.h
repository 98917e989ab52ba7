// Coefficient sets of the High Power clipper: built on the complete settings
// pass, then selected by clipper_hp.filt and limiter.bandwidth. The sets are
// immutable; the settings records point into them and a SharedRecordKeeper
// beside the stage's slot keeps them alive on the settings side.
#pragma once

#include <cstdint>
#include <memory>

#include "dsp/hilbert_design.h"
#include "params/param_tree.h"

namespace brelvox {

// Window 4 (sinc power 2.0) and window 5 (Kaiser 6.0) variants of the
// windowed Hilbert transformer, each with its two combined sets (7.8 kHz and
// 1.3 kHz low-pass); the stored 501-tap transformer with its two combined
// sets; the 4 kHz, 7.8 kHz and the two output low-passes. The stored
// transformer's sets and the low-passes run by fast convolution: they are
// kept as the spectra of their tables (the low-passes with their taps).
struct HighPowerClipFilterSets {
  Fir203Table lowpass4k, lowpass7800, output15k, output16k;
  HilbertFirTaps1001 hilbert[2];            // by filt
  HilbertBandCoefficients envelope7800[2];  // by filt
  HilbertBandCoefficients envelope1300[2];  // by filt
  Fir501Spectra fixedHilbert;
  FixedHilbertBandSpectra fixedEnvelope7800, fixedEnvelope1300;
};
std::shared_ptr<const HighPowerClipFilterSets> DesignHighPowerClipFilterSets();

// What the stage runs with. Mode 1 uses the windowed transformer and its
// combined sets, mode 0 the stored transformer's; both use the two excess
// filters and the path filter (main path and output).
struct HighPowerClipSettings {
  int32_t mode = kHighPowerKalmeric;
  const HilbertFirTaps1001* hilbert = nullptr;
  const HilbertBandCoefficients* envelope1 = nullptr;
  const HilbertBandCoefficients* envelope2 = nullptr;
  const Fir203Table* pathFilter = nullptr;
  const Fir203Table* excess1 = nullptr;
  const Fir203Table* excess2 = nullptr;
  const Fir501Spectra* fixedHilbert = nullptr;
  const FixedHilbertBandSpectra* fixedEnvelope1 = nullptr;
  const FixedHilbertBandSpectra* fixedEnvelope2 = nullptr;

  // Every set present (after the first complete pass).
  bool Ready() const;
};

// Selects from sets for clipper_hp and limiter.bandwidth; a value outside
// the known ones keeps what the record holds.
void ApplyHighPowerClipSettings(const HighPowerClipFilterSets& sets, HighPowerClipSettings& settings,
                                const ParamTree& tree);

}  // namespace brelvox
