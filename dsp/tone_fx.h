// The Tone FX stage: a four-band peaking equaliser (before the treble
// exciter, or after the bass enhancers with the kalm family), two dynamic
// bass enhancers on a Linkwitz-Riley split (Bottom FX and Kick FX) and a
// treble exciter.
//
// Time and counts: a bass enhancer takes a new level every 96 samples (its
// phase advances by 2N modulo 96 per block, so the control points fall on
// the same frames at any N); its gain moves per sample; the exciter's
// filter and dry delay count frames.
#pragma once

#include "dsp/parametric_eq.h"
#include "dsp/shaping.h"

namespace brelvox {

struct BassEnhancerSettings {
  bool active;
  float fixedGain;     // linear boost in fixed mode, 1 when inactive
  float largestBoost;  // dB, 0 when inactive
  bool fixedMode;
  float lastFreq;  // Hz of the stored design; NaN before the first
  // Eighth-order Linkwitz-Riley low-pass (the fourth-order Butterworth
  // twice) and the fourth-order all-pass with the same poles.
  BiquadCascadeCoeffs<4> lowPass;
  BiquadCascadeCoeffs<2> allPass;
  bool stereoLink;
  float efficiency;   // dB of boost per dB below the threshold
  float threshold;    // linear
  float attackStep;   // per sample while the boost falls
  float releaseStep;  // per sample while it rises
};

// The sign, running peak and held peak per channel follow the half-wave
// peak hold of the band sum kernels (sign 0 before the first sample).
struct BassEnhancerState {
  BiquadCascadeState<4> lowPass;
  BiquadCascadeState<2> allPass;
  float sign[2];
  float peak[2];
  float held[2];
  float lastLevel;
  float gain;     // 1 at the start
  int32_t phase;  // 0..95
};

// The last three input frames (filter history) and the last two (dry delay);
// zero while the exciter is off, so that it restarts as a new one does.
struct TrebleExciterState {
  float history[3][2];  // x[n-3], x[n-2], x[n-1]
  float delay[2][2];    // x[n-2], x[n-1]
};

enum class EqPosition : int32_t { kNone, kFirst, kLast };

struct ToneFxSettingsRecord {
  bool stageOn;
  bool eqFirst;
  EqSettings eq;
  BassEnhancerSettings bass[2];  // Bottom FX, Kick FX
  DriveBalanceCoeffs treble;
};

struct ToneFxState {
  BiquadCascadeState<4> eq;
  EqPosition eqPosition;
  BassEnhancerState bass[2];
  TrebleExciterState treble;
};

// Bottom FX and Kick FX gains (1 when inactive).
struct ToneFxMeters {
  float bassGain[2];
};

ToneFxSettingsRecord ToneFxSettingsStart();
ToneFxState ToneFxStart();

// setupApplied: the stage chain has applied the set-up at least once.
void ToneFxSettings(ToneFxSettingsRecord& settings, const TonefxParams& tonefx, const SetupParams& setup,
                    bool chainReady, bool setupApplied);

template <int N>
struct ToneFxKernels {
  // out must not be in.
  void (*block)(StereoBlock<N>& out, const StereoBlock<N>& in, ToneFxState& state, const ToneFxSettingsRecord& settings,
                ToneFxMeters& meters);
  void (*bassEnhancerBlock)(StereoBlock<N>& out, const StereoBlock<N>& in, BassEnhancerState& state,
                            const BassEnhancerSettings& settings, float& meter);
  // out must not be in.
  void (*trebleExciterBlock)(StereoBlock<N>& out, const StereoBlock<N>& in, TrebleExciterState& state,
                             const DriveBalanceCoeffs& settings);
};

using ToneFxKernelTable = PerChunkSize<ToneFxKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::ToneFxKernelTable, kToneFxKernels)
