// Four-band peaking equalisers: the coefficient designer shared by the Tone
// FX equaliser and the parametric equaliser stage, the equaliser settings
// (redesigned only when a frequency, quality factor or gain changes) and the
// parametric equaliser stage. No counts or periods: the stage filters every
// frame alike at any N.
#pragma once

#include "core/isa.h"
#include "dsp/biquad.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"
#include "params/param_tree.h"

namespace brelvox {

// Four peaking sections at normalised frequencies f (Hz / 96000), quality
// factors q and linear gains g; flags bit 0 writes the first channel, bit 1
// the second. A gain of 1 gives an identity section.
void PeakingEqDesign(BiquadCascadeCoeffs<4>& coeffs, const double* f, const double* q, const double* g, int flags);

struct EqSettings {
  bool active;
  // Of the last design; NaN before the first.
  double freq[4];
  double q[4];
  double gain[4];
  BiquadCascadeCoeffs<4> coeffs;
};
EqSettings EqSettingsStart();

// Active when enabled and a band is on with a gain other than 0 dB; an
// active equaliser is redesigned when one of its twelve values changed.
void UpdateEqSettings(EqSettings& eq, bool enabled, const Bools<4>& on, const Doubles<4>& freq, const Doubles<4>& q,
                      const Doubles<4>& gainDb);

struct ParametricEqSettingsRecord {
  EqSettings eq;
};
struct ParametricEqState {
  BiquadCascadeState<4> eq;
  bool wasActive;
};

ParametricEqSettingsRecord ParametricEqSettingsStart();
void ParametricEqSettings(ParametricEqSettingsRecord& settings, const ParameqParams& parameq, bool chainReady);

template <int N>
struct ParametricEqKernels {
  // out must not be in.
  void (*block)(StereoBlock<N>& out, const StereoBlock<N>& in, ParametricEqState& state,
                const ParametricEqSettingsRecord& settings);
};

using ParametricEqKernelTable = PerChunkSize<ParametricEqKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::ParametricEqKernelTable, kParametricEqKernels)
