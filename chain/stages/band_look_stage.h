// The band look-ahead stage: each band of the six-band block is driven into
// the six-band look-ahead limiter. With fidelity on, the band balance that
// the band split measures (each band's level relative to the mean of the
// bands, in dB) is taken out by the chosen fraction before the limiter and
// put back after it, so the limiter works on a flattened balance.
//
// The limiter delays by its length L, so the correction after it applies to
// every frame the gain that frame was divided by before it: the per-frame
// gains pass through a ring of their own, delayed by L like the audio. A
// block's frames before its first balance read-out take the read-out of the
// previous block.
#pragma once

#include <cstdint>

#include "chain/settings/band_look_settings.h"
#include "core/isa.h"
#include "dsp/band_block.h"
#include "dsp/band_meter.h"
#include "dsp/chunk_table.h"
#include "dsp/lookahead.h"

namespace brelvox {

struct BandLookState {
  float drive[kBandLookaheadBands];  // the band drive ramp; NaN: snap to the targets
  BandLookaheadState limiter;
  int32_t gainWrite;  // next frame of gainRing, 0..capacity - 1
  // The fidelity gain of each of the last frames that entered the limiter.
  alignas(64) float gainRing[kBandLookaheadCapacity * kBandLookaheadLanes];
};
// Drive ramp unset, limiter at its construction values, ring at 1.0.
void BandLookStateInit(BandLookState& state);

struct BandLookReport {
  BandMeterRecord gain;  // the limiter's gain meters
  // The last frame's fidelity gains: 12 before the limiter (1 / g), then 12
  // after it (g of the delayed frame).
  float fidelity[2 * kBandLookaheadLanes];
};
BandLookReport BandLookReportIdle();

template <int N>
struct BandLookKernels {
  // balance: the band split's read-outs of this block.
  void (*process)(BandBlock<N>& out, BandLookState& state, const BandBlock<N>& in, const BandLookSettings& s,
                  const BandAnalysisTable& balance, BandLookReport& report);
};
using BandLookKernelTable = PerChunkSize<BandLookKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::BandLookKernelTable, kBandLookKernels)
