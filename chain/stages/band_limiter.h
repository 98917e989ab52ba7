// The three-band limiter of the chain: its crossover splits the block into
// three stereo bands (as mid and side with the matrix flag) and measures the
// band balance every millisecond; the Hilbert band limiter of dsp/ limits
// the bands, all three aligned to 1072 frames at 96 kHz; the crossover's
// combine sums them again (or passes one band alone). 2N frames at 96 kHz.
#pragma once

#include <cstdint>

#include "chain/owner.h"
#include "chain/settings/band_limiter_settings.h"
#include "core/isa.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"

namespace brelvox::chain {

struct BandLimCrossoverState {
  BandSplitState3 split;
  BandLimiterPeakState splitPeaks;
  BandLimiterPeakState combinePeaks;
  BandLimiterBalanceState balance;
};

// The published meters: the split's band peaks, the latest balance read-out
// (dB per lane), the gain stage's meters (per band: gain L, R, held L, R;
// 1 = no reduction) and the combine's band peaks.
struct BandLimiterReport {
  BandPeakMeterRecord split;
  float balance[kBandLimiterLanes];
  HilbertBandLimiterMeters gain;
  BandPeakMeterRecord combine;
};
// Levels 0, gains 1.
BandLimiterReport BandLimiterReportIdle();

// What the split reads of the owner in this block.
struct BandLimOwnerInputs {
  bool stereoLink;
  int32_t presetMode;
  const GateMask* gate;
  bool gated;
};

template <int N>
struct BandLimiterKernels {
  void (*split)(BandLimiterBlock<N>& out, BandLimCrossoverState& state, const StereoBlock<N>& in,
                const BandLimCrossoverSettings& settings, const BandLimOwnerInputs& owner,
                BandLimiterAnalysisTable& fidelity, BandLimiterReport& report);
  void (*limit)(BandLimiterBlock<N>& out, HilbertBandLimiterState& state, const BandLimiterBlock<N>& in,
                const BandLimiterSettings& settings, const BandLimiterAnalysisTable& fidelity,
                BandLimiterReport& report);
  void (*combine)(StereoBlock<N>& out, BandLimCrossoverState& state, const BandLimiterBlock<N>& in,
                  const BandLimCrossoverSettings& settings, BandLimiterReport& report);
  // The block the chain does not run the stage in: the crossover's filters
  // and meters cleared, the gain meters at rest (the gain stage's histories
  // and delays keep their contents).
  void (*rest)(BandLimCrossoverState& crossover, HilbertBandLimiterState& limiter, BandLimiterReport& report);
};
using BandLimiterKernelTable = PerChunkSize<BandLimiterKernels>;

}  // namespace brelvox::chain

BRELVOX_DECLARE_ISA_TABLE(brelvox::chain::BandLimiterKernelTable, kBandLimiterKernels)
