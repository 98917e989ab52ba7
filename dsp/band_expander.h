// Band expander of the six-band section: per band and channel a downward
// expansion gain (at most 1, below the down threshold) and an upward gain (at
// least 1, at or above the up threshold), smoothed per sample with attack,
// release and hold, applied between the drive and the output gain.
//
// Block length: blocks are 2N frames. The smoothers' steps and holds count
// samples at 96 kHz and stay fixed; the two gain meters move per block, their
// factors and 2 s hold scaled with N so that they are the same in seconds.
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "dsp/band_block.h"
#include "dsp/band_meter.h"
#include "dsp/chunk_table.h"
#include "dsp/lookahead.h"
#include "params/param_tree.h"

namespace brelvox {

// Gains are linear; a 12-lane value holds one value per lane of the band block.
struct BandExpanderRecord {
  uint8_t enabled;
  float drive[kBandCount];
  float output[kBandCount];
  int32_t stereoLink;
  float downThreshold[kBandRecordFloats];
  float upThreshold[kBandRecordFloats];
  float downThresholdInverse[kBandRecordFloats];
  float upThresholdInverse[kBandRecordFloats];
  LookaheadCurveTable downCurve;
  LookaheadCurveTable upCurve;
  float downMin[kBandRecordFloats];
  float upMax[kBandRecordFloats];
  float downAttack[kBandRecordFloats];   // per-sample factors
  float upAttack[kBandRecordFloats];
  float downRelease[kBandRecordFloats];
  float upRelease[kBandRecordFloats];
  int32_t downHold[kBandRecordFloats];   // samples
  int32_t upHold[kBandRecordFloats];
};

// The gain meters: the down meter shows the deepest down gain (a trough that
// rises), the up meter the largest up gain (a peak that falls).
struct BandExpanderMeterState {
  float downTimer[kBandRecordFloats];
  float downValue[kBandRecordFloats];
  float downHeld[kBandRecordFloats];
  float upValue[kBandRecordFloats];
  float upHeld[kBandRecordFloats];
  float upTimer[kBandRecordFloats];
};

struct BandExpanderState {
  float driveRamp[kBandCount];
  float outputRamp[kBandCount];
  float sign[kBandRecordFloats];  // half-wave peak detector
  float peak[kBandRecordFloats];
  float previousPeak[kBandRecordFloats];
  float downGain[kBandRecordFloats];
  float upGain[kBandRecordFloats];
  int32_t downCount[kBandRecordFloats];
  int32_t upCount[kBandRecordFloats];
  BandExpanderMeterState meter;
};
// Gains and ramps at 1, signs +1, peaks, counters and timers 0, the down
// meter at 1 and the up meter at 0.
BandExpanderState MakeBandExpanderState();

struct BandExpanderMeters {
  BandMeterRecord down;
  BandMeterRecord up;
};

// Kept by the stage chain: matrix mode 0 none, 1 mid and side as
// ((a + b) / 2, (a - b) / 2), 2 as (a + b, a - b), undone after the stage.
struct BandExpanderEntry {
  uint8_t active;
  int32_t matrixMode;
  BandExpanderRecord settings;
};

// The settings operation: every field from bandexp; enabled = enable and on.
void BandExpanderSettings(BandExpanderRecord& record, const BandexpParams& bandexp, bool stereoLink, bool enable);

// The stage chain's apply step: enable = on, chain ready and preset_mode
// above vd1; the matrix mode from matrix_on and setup.band_matricing.
void ApplyBandExpanderSettings(BandExpanderEntry& entry, const BandexpParams& bandexp, const SetupParams& setup,
                               bool chainReady);

template <int N>
struct BandExpanderKernels {
  // out may be in.
  void (*bandStageProcess)(BandBlock<N>& out, const BandBlock<N>& in, BandExpanderState& state,
                           const BandExpanderRecord& settings, BandExpanderMeters& meters);
  // The stage chain's entry steps: the matrix conversion around the block.
  void (*bandExpanderStage)(BandBlock<N>& out, const BandBlock<N>& in, BandExpanderState& state,
                            const BandExpanderEntry& entry, BandExpanderMeters& meters);
  // gains = clamp(values, 1.5258786e-8, 32.767982) ^ exponents, lane for lane.
  void (*bandPowerCurve)(BandBlock<N>& gains, const BandBlock<N>& values, const LookaheadCurveTable& curve);
};

using BandExpanderKernelTable = PerChunkSize<BandExpanderKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::BandExpanderKernelTable, kBandExpanderKernels)
