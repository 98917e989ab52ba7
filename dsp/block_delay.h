// Delay kernels of the chain's four-times-rate and multiplex steps on blocks
// of 4N samples at 192 kHz (128 for 32-frame chunks): the delay ring that
// holds the last 670 samples plus the block being written, and the 185-tap
// Hilbert FIR over stereo frames with its matching 108-frame delay line.
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "dsp/chunk_table.h"
#include "dsp/hilbert_design.h"

namespace brelvox {

inline constexpr int kDelayRingHistory = 670;  // the longest delay read
inline constexpr int kHilbert185History = kHilbertTaps185 - 1;  // frames
inline constexpr int kHilbert185Delay = kHilbert185History / 2;
inline constexpr int kDelayLine108Frames = 108;

// 670 samples plus one block; 798 samples for 32-frame chunks.
template <int N>
struct DelayRing {
  static constexpr int kSize = kDelayRingHistory + 4 * N;
  float samples[kSize];
  int32_t writeIndex;  // where the next block starts, 0 .. kSize - 1
};
using DelayRing798 = DelayRing<32>;

// The last 184 input frames, interleaved, oldest first.
struct HilbertFir185State {
  float x[2 * kHilbert185History];
};

// The last 108 input frames, interleaved, oldest first.
struct DelayLine108Stereo {
  float x[2 * kDelayLine108Frames];
};

template <int N>
struct BlockDelayKernels {
  // Writes one block of 4N samples at the write index, wrapping at the end.
  void (*delayRing798Write)(DelayRing<N>& ring, const float* block);
  // The 4N samples that start d samples (0 to 670) before the block just written.
  void (*delayRing798Read)(float* out, const DelayRing<N>& ring, int32_t d);
  // Per channel out[n] = sum over k of c_k x[n - 183 + 2k], c the 92 odd taps
  // of the 185-tap design: the Hilbert transform delayed by 92 frames.
  void (*hilbertFir185Stereo128)(float* out, const float* in, HilbertFir185State& state,
                                 const HilbertFirTaps185& taps);
  // The 4N input frames delayed by 108 frames.
  void (*delayLine108Stereo128)(float* out, const float* in, DelayLine108Stereo& state);
};
using BlockDelayKernelTable = PerChunkSize<BlockDelayKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::BlockDelayKernelTable, kBlockDelayKernels)
