// The HF limiter's "Lookahead" kind: the two-lane lookahead limiter of
// dsp/lookahead.h at 192 kHz on blocks of 4N stereo frames (128 for
// N = 32). The capacity and the lookahead length are counts of 192 kHz
// samples; the gain meter's factors and hold step are per block (the same in
// seconds at every N).
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "dsp/agc_blocks.h"
#include "dsp/chunk_table.h"
#include "dsp/lookahead.h"

namespace brelvox {

struct HflimiterParams;

inline constexpr int kHfLookaheadCapacity = 961;  // 5.005 ms at 192 kHz

using HfLookaheadSettings = LookaheadSettings<2, 1>;

struct HfLookaheadState {
  float outputRamp;  // NaN at construction
  LookaheadCore<2, kHfLookaheadCapacity> core;
  LaneMeterState<2> meter;  // running minimum, held value, hold counter per channel
};
void HfLookaheadStateInit(HfLookaheadState& state);

// The settings operation: time in ms, attack and release in dB/s, output
// level in dB, factor, link flag; n = ceil(time x 192), 0 gives 1, above 961
// gives 961.
void LookaheadEnvelopeDesign(HfLookaheadSettings& out, double timeMs, double attack, double release,
                             double levelDb, double factor, int32_t linkFlag);
// The same from the parameter tree: lk_len, lk_attack, lk_rel_tab[lk_release]
// (entry 0 for an index outside 0..4), lk_thres + lk_postgain, each rounded to
// float first; factor 1, link flag 1.
void LookaheadEnvelopeDesign(HfLookaheadSettings& out, const HflimiterParams& hflimiter);
// The stage's drive gain of this kind: 10^((lk_drive + lk_base_drive - lk_thres) / 20).
float HfLookaheadDriveGain(const HflimiterParams& hflimiter);

template <int N>
struct HfLookaheadKernels {
  // out (4N stereo frames) is audio delayed and limited by the peaks of
  // sidechain, times the output gain; meters receives the gain meter (minimum
  // first, second channel, held first, second); gain, when not null, the
  // limiting gain of every sample. Returns out.
  float* (*lookaheadProcess4x)(float* out, const float* sidechain, const float* audio, HfLookaheadState& state,
                               const HfLookaheadSettings& settings, float* meters, float* gain);
  // The gain meter over 4N stereo frames of gains.
  void (*meterBallisticsGainLookahead4x)(const float* gains, LaneMeterState<2>& state, float* meters);
  // The smallest |x| of 4N floats.
  float (*peakMinAbs)(const float* block);
};

using HfLookaheadKernelTable = PerChunkSize<HfLookaheadKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::HfLookaheadKernelTable, kHfLookaheadKernels)
