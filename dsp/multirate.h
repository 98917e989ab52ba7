// Polyphase FIR kernels that take a stereo stream at 96 kHz down by 16 or 4
// and back up, on blocks of 2N frames (chunks of N frames). Frames are (first
// channel, second channel) floats; both channels use the same table. States
// start zeroed and hold only copies of input frames.
#pragma once

#include "core/isa.h"
#include "dsp/chunk_table.h"

namespace brelvox {

inline constexpr int kDecimate16Taps = 513;
inline constexpr int kDecimate4Taps = 129;
inline constexpr int kInterpolate16Table = 528;  // 33 taps per phase
inline constexpr int kInterpolate4Table = 132;

// The history as the factor's phase rows of the stream (row r holds the
// frames 16 i + r, or 4 i + r), each a mirrored ring: a row frame sits at
// both j and j + Ring, so the newest frames of a row are always contiguous.
// position is where the next row frame goes. A ring holds the 32 history
// frames of its row and the row's frames of the longest block.
// Chunks of up to 64 frames (2N <= 128) use the sums in place of the rings:
// the partial sums of the 32 outputs whose taps have begun and not ended,
// oldest first, carried from block to block.
struct Decimate16State {
  static constexpr int kRing = 512 / 16 + 512 / 16;
  float rows[16][2 * kRing][2];
  int32_t position;
  float sums[32][2];
};

// The 513 taps, and the same taps as phase rows for the carried sums:
// rows[r][j] holds c[16 (kRowTop - j) + r] twice (once per channel), zero
// where that index is outside the table. Output m of a block meets its
// frame s at tap s + 512 - 16 m, so the outputs side by side read
// consecutive pairs of one row.
struct Decimate16Taps {
  static constexpr int kRowPad = 8;
  static constexpr int kRowTop = 32 + kRowPad;
  static constexpr int kRowPairs = 64;
  float c[kDecimate16Taps];
  alignas(64) float rows[16][kRowPairs][2];
};
// Fills rows from c.
void PrepareDecimate16Taps(Decimate16Taps& taps);
struct Decimate4RateState {
  static constexpr int kRing = 128 / 4 + 512 / 4;
  float rows[4][2 * kRing][2];
  int32_t position;
};
// The latest 32 input frames, oldest first.
struct InterpolateState {
  float frames[32][2];
};

template <int N>
struct MultirateKernels {
  static_assert((2 * N) % 16 == 0);
  // 2N frames in, 2N/16 out: out[k] = sum t = 0..512 of c[t] H[16k + t] over
  // the history H followed by the block.
  void (*decimateFir16)(float* out, const float* in, Decimate16State& state, const Decimate16Taps& taps);
  // 2N frames in, 2N/4 out, 129 taps.
  void (*decimateFir4)(float* out, const float* in, Decimate4RateState& state, const float* c);
  // 2N/16 frames in, 2N out: out[16n + p] = sum q = 0..32 of c[16q + p] X[n + q]
  // over the 32 state frames followed by the input.
  void (*interpolateFir16)(float* out, const float* in, InterpolateState& state, const float* c);
  // 2N/4 frames in, 2N out, 4 phases.
  void (*interpolateFir4)(float* out, const float* in, InterpolateState& state, const float* c);
};
using MultirateKernelTable = PerChunkSize<MultirateKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::MultirateKernelTable, kMultirateKernels)
