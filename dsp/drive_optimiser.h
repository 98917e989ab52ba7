// The drive optimiser: the two-lane lookahead limiter of dsp/lookahead.h on
// the 96 kHz stereo stream, whose peak detection listens to an equalised
// copy of the signal (three peaking sections). Blocks hold 2N frames; the
// capacity and the lookahead length are counts of samples, the gain meter's
// factors and hold step are per block (the same in seconds at every N).
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "dsp/agc_blocks.h"
#include "dsp/biquad.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"
#include "dsp/lookahead.h"

namespace brelvox {

struct OptidriveParams;

inline constexpr int kDriveOptimiserCapacity = 484;  // 5.04 ms at 96 kHz
inline constexpr int kSidechainEqSections = 3;

using DriveOptimiserLookahead = LookaheadSettings<2, 1>;

struct DriveOptimiserSettings {
  bool enabled;
  float driveGain;  // linear
  DriveOptimiserLookahead lookahead;
  bool eqActive;
  // Values of the last equaliser design (frequency / 96000, Q, linear gain);
  // NaN before the first.
  double eqFreq[kSidechainEqSections];
  double eqQ[kSidechainEqSections];
  double eqGain[kSidechainEqSections];
  BiquadCascadeCoeffs<kSidechainEqSections> eq;
};
DriveOptimiserSettings DriveOptimiserSettingsStart();

// The settings step of the stage (enabled = on and the chain ready). The
// equaliser is active when enabled and a section is on with a non-zero gain;
// it is redesigned only when one of its nine values changed.
void DriveOptimiserSettingsUpdate(DriveOptimiserSettings& settings, const OptidriveParams& optidrive,
                                  bool chainReady);

// Three peaking sections at normalised frequencies f, quality factors q and
// linear gains g (K = tan(pi f), A = sqrt(g)); mask bit 0 writes the first
// channel, bit 1 the second. A gain of 1 gives an identity section.
void BiquadDesignTan(BiquadCascadeCoeffs<kSidechainEqSections>& coeffs, const double* f, const double* q,
                     const double* g, unsigned mask);

struct DriveOptimiserState {
  float driveRamp;   // NaN at construction
  float outputRamp;  // NaN at construction
  LookaheadCore<2, kDriveOptimiserCapacity> core;
  BiquadCascadeState<kSidechainEqSections> eq;
  bool eqWasActive;
  LaneMeterState<2> meter;  // gain meter: fast and held per channel
};
void DriveOptimiserStateInit(DriveOptimiserState& state);

template <int N>
struct DriveOptimiserKernels {
  // The limiter alone: out (2N stereo frames) is audio delayed and limited by
  // the peaks of sidechain, times the output gain; meters receives the gain
  // meter (fast first, second channel, held first, second); gain, when not
  // null, the limiting gain of every sample. Returns out.
  float* (*lookaheadProcessWideband)(float* out, const float* sidechain, const float* audio,
                                     DriveOptimiserState& state, const DriveOptimiserLookahead& settings,
                                     float* meters, float* gain);
  // The stage: off passes the block and idles the meter; on, drive ramp,
  // sidechain equaliser and limiter. out may be in.
  void (*block)(StereoBlock<N>& out, const StereoBlock<N>& in, DriveOptimiserState& state,
                const DriveOptimiserSettings& settings, float* meters);
};

using DriveOptimiserKernelTable = PerChunkSize<DriveOptimiserKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::DriveOptimiserKernelTable, kDriveOptimiserKernels)
