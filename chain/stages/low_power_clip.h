// The Low Power clip section at 192 kHz: the band-limiting low-pass, the HF
// limiter, then the clipper's gain ramp, clamp, low-pass and residue passes
// (dsp/final_clipper.h). The HF limiter splits the block at hflimiter.freq,
// limits the HF part in one of three ways ("Hilbert", "Lookahead",
// "Clipper"), keeps the low part in step with that limiter's delay and adds
// the parts again. Blocks of 4N stereo frames.
#pragma once

#include <cstdint>

#include "chain/settings/hf_limiter_settings.h"
#include "core/isa.h"
#include "dsp/agc_blocks.h"
#include "dsp/biquad.h"
#include "dsp/block_delay.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"
#include "dsp/history_ring.h"
#include "dsp/final_clipper.h"
#include "dsp/final_gain.h"
#include "dsp/hf_lookahead.h"

namespace brelvox {

// Delays of the Hilbert form at 192 kHz: the HF path's 92 (transformer) +
// 16 (33-tap low-pass) + 108 frames, matched by the low part's line.
inline constexpr int kHfHilbertDelay = 92;
inline constexpr int kHfLowpass33History = 32;
inline constexpr int kHfLowLineDelay = 216;
// The compensation ring holds the longest look-ahead and one block: 1089
// frames for N = 32, 961 + 4N in general.
inline constexpr int kHfLookaheadMaxDelay = 961;
template <int N>
inline constexpr int kHfCompensationRing = kHfLookaheadMaxDelay + 4 * N;
inline constexpr int kHfCompensationFrames = kHfCompensationRing<256>;

struct HfHilbertStepState {
  DelayRing<2, kHfLowLineDelay> lowLine;
  DelayRing<2, kHfHilbertDelay> hfDelay;
  HilbertFir185State hilbert;
  LaneMeterState<2> meter;
  MirroredHistory<2, kHfLowpass33History, kMaxBlockFrames192> lowpassHistory;
  DelayLine108Stereo swap;
};

struct HfLimiter4xState {
  int32_t arrangement;  // of the previous block; -1 at construction
  BiquadQuadCascadeState<1> sections[4];
  float driveGain;
  float postGain;
  HfHilbertStepState hilbert;
  HfLookaheadState lookahead;
  float compensation[kHfCompensationFrames][2];
  int32_t compensationPos;
  ClipGainMeterState clipMeter;
};

// Linear gains, 1.0 = no reduction: the Hilbert form's meter (fast L, R,
// held L, R), the look-ahead's (min L, R, held L, R), the Clipper's (fast,
// held).
struct HfLimiter4xReport {
  float hilbert[4];
  float lookahead[4];
  float clipper[2];
};

struct LowPowerClipSettings {
  ClipperSettingsRecord clip;
  HfLimiterSettings hf;
};
LowPowerClipSettings LowPowerClipSettingsStart();

struct LowPowerClipState {
  BandLimitedClipperState clip;
  HfLimiter4xState hf;
};
void LowPowerClipStateInit(LowPowerClipState& state);
HfLimiter4xReport HfLimiter4xReportIdle();

template <int N>
struct LowPowerClipKernels {
  void (*process)(StereoBlock192<N>& out, LowPowerClipState& state, const StereoBlock192<N>& in,
                  const LowPowerClipSettings& settings, HfLimiter4xReport& report);
  // The HF limiter alone; out may be in.
  void (*hfLimiter)(StereoBlock192<N>& out, HfLimiter4xState& state, const StereoBlock192<N>& in,
                    const HfLimiterSettings& settings, HfLimiter4xReport& report);
};
using LowPowerClipKernelTable = PerChunkSize<LowPowerClipKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::LowPowerClipKernelTable, kLowPowerClipKernels)
