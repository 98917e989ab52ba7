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

// The history, oldest first.
struct Decimate16State {
  float frames[512][2];
};
struct Decimate4RateState {
  float frames[128][2];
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
  void (*decimateFir16)(float* out, const float* in, Decimate16State& state, const float* c);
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
