// The six-band section of the chain: the band split turns the programme into
// six stereo bands (band 0 the lowest), the band expander and the band
// processing work on them, and the band combiner sums them back. The stages
// between split and combiner change the band block in place of the body.
//
// The split also measures every band's peak and, once per millisecond (96
// frames), the balance of the six bands, each band's level relative to the
// mean of its channel; the band processing and the band look-ahead read that
// record in the same block.
#pragma once

#include <cstdint>

#include "chain/chain_records.h"
#include "chain/owner.h"
#include "chain/settings/band_section_settings.h"
#include "core/isa.h"
#include "dsp/band_block.h"
#include "dsp/band_expander.h"
#include "dsp/band_meter.h"
#include "dsp/band_processing.h"
#include "dsp/band_split.h"
#include "dsp/chunk_table.h"

namespace brelvox::chain {

// The split's and the combiner's state: the crossover sections, the balance
// measurement and the input and output band peak meters.
struct BandSplitStageState {
  BandSplitState6 filters;
  BandBalanceState balance;
  BandPeakMeterState inputMeter;
  BandPeakMeterState outputMeter;
};

// Written by the split (input peaks, balance) and the combiner (output
// peaks) every block; balance holds the read-outs taken in the block with the
// frame from which each holds.
struct FidelityRecord {
  BandMeterRecord inputPeaks;
  BandMeterRecord outputPeaks;
  BandAnalysisTable balance;
};

using BandExpanderStageState = BandExpanderState;
using BandExpanderReport = BandExpanderMeters;
using BandProcessStageState = BandProcessState;
using BandProcessReport = BandProcessMeters;

template <int N>
struct BandSectionKernels {
  // The six-band block from the stereo block; gate and gated: the chain's
  // gate mask and flag of this block (no balance read-out while gated).
  void (*split)(BandBlock<N>& out, BandSplitStageState& state, const StereoBlock<N>& in,
                const BandSplitStageSettings& settings, FidelityRecord& record, const GateMask& gate, bool gated);
  // out may be in.
  void (*expander)(BandBlock<N>& out, BandExpanderStageState& state, const BandBlock<N>& in,
                   const BandExpanderStageSettings& settings, BandExpanderReport& report);
  // out may be in.
  void (*process)(BandBlock<N>& out, BandProcessStageState& state, const BandBlock<N>& in,
                  const BandProcessStageSettings& settings, BandProcessReport& report, const FidelityRecord& fidelity,
                  const MonoDetectReport& mono);
  // The stereo block from the six-band block, with the split's settings.
  void (*combine)(StereoBlock<N>& out, BandSplitStageState& state, const BandBlock<N>& in,
                  const BandSplitStageSettings& settings, FidelityRecord& record);
};
using BandSectionKernelTable = PerChunkSize<BandSectionKernels>;

// The process state of the band processing at the start: unity gains.
BandProcessStageState BandProcessStageStart();
// The split state at the start: silent sections and meters.
BandSplitStageState BandSplitStageStart();
// Meters of a stage at rest: gains 1 (the expander's up gain 0), levels 0.
BandExpanderReport BandExpanderIdleMeters();
BandProcessReport BandProcessIdleMeters();

}  // namespace brelvox::chain

BRELVOX_DECLARE_ISA_TABLE(brelvox::chain::BandSectionKernelTable, kBandSectionKernels)
