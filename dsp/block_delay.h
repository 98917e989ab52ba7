// Block kernels around the four-times-rate and multiplex steps: a delay ring
// and delay lines for blocks of 4N samples (192 kHz), a history-keeping
// 253-tap convolution, a four-times polyphase interpolator and decimator,
// the 185-tap Hilbert FIR over 4N stereo frames with its matching delay, and
// an over-level peak meter on blocks of 2N frames at 96 kHz. States are
// created zeroed (the meter's values at 1) and persist; nothing allocates.
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "dsp/chunk_table.h"
#include "dsp/hilbert_design.h"
#include "dsp/history_ring.h"

namespace brelvox {

// The last 670 samples plus the block being written, and the write index.
template <int N>
struct DelayRing798 {
  static constexpr int kMaxDelay = 670;
  static constexpr int kSize = kMaxDelay + 4 * N;  // 798 for N = 32
  float s[kSize];
  int32_t write;
};

template <int N>
using DelayLine542 = DelayRing<1, 542>;
template <int N>
using DelayLine6 = DelayRing<1, 6>;
using FirHistory252 = MirroredHistory<1, 252, kMaxBlockFrames192>;
struct Interpolate4State {
  float s[8];
};
struct Interpolate4Coefficients {
  float c[36];  // 4 phases x 9 taps: c[4j + p]
};
struct Decimate4State {
  float s[32];
};
struct Decimate4Coefficients {
  float c[33];
};
using HilbertFir185State = MirroredHistory<2, 184, kMaxBlockFrames192>;
using DelayLine108Stereo = DelayRing<2, 108>;

// Per channel: meter value, held value and hold time left in seconds.
struct OverLevelMeterState {
  float meter[2];
  float held[2];
  float hold[2];
};
inline constexpr OverLevelMeterState kOverLevelMeterIdle{{1.0f, 1.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}};

template <int N>
struct BlockDelayKernels {
  void (*delayRing798Write)(const float* in, DelayRing798<N>& ring);
  // d samples before the start of the block just written (0..670).
  void (*delayRing798Read)(float* out, const DelayRing798<N>& ring, int32_t d);
  // Delays by 542 and by 6 samples.
  void (*shiftHistory128)(float* out, const float* in, DelayLine542<N>& line);
  void (*shiftHistoryBlock32)(float* out, const float* in, DelayLine6<N>& line);
  // out[k] = sum t = 0..252 of c[t] x[k + t] over the history and the block.
  void (*firConvolveHistory252)(float* out, const float* in, FirHistory252& history, const float* c);
  // 4N samples in, 16N out: out[4m + p] = sum j = 0..8 of c[4j + p] x[m - 8 + j].
  void (*interpolate4Fir36)(float* out, const float* in, Interpolate4State& state, const Interpolate4Coefficients& c);
  // 16N samples in, 4N out: out[n] = sum m = 0..32 of c[m] x[4n - 32 + m].
  void (*decimate4Fir33)(float* out, const float* in, Decimate4State& state, const Decimate4Coefficients& c);
  // 4N stereo frames: out[n] = sum k = 0..91 of c[k] x[n - 183 + 2k], the
  // Hilbert transform delayed 92 frames; the antisymmetric table is summed in
  // pairs, c[k] (a - b) with k ascending.
  void (*hilbertFir185Stereo128)(float* out, const float* in, HilbertFir185State& state, const HilbertFirTaps185& c);
  void (*delayLine108Stereo128)(float* out, const float* in, DelayLine108Stereo& line);
  // 2N stereo frames at 96 kHz; writes meter L, R, held L, R.
  void (*meterBallisticsQuad)(const float* block, OverLevelMeterState& state, float* record);
};
using BlockDelayKernelTable = PerChunkSize<BlockDelayKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::BlockDelayKernelTable, kBlockDelayKernels)
