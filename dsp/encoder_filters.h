// Fixed filters of the stereo encoder: the 301-tap Hilbert transformer of the
// single-sideband branch at 192 kHz with its matching 150-sample delay, and
// the 111-tap low-pass of the 96 kHz audio output. The kernels run on the
// chain's blocks: 4N samples at 192 kHz, 2N stereo frames at 96 kHz.
#pragma once

#include "core/isa.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"

namespace brelvox {

inline constexpr int kHilbert301Taps = 301;
inline constexpr int kHilbert301Delay = 150;
inline constexpr int kOutputLowpassTaps = 111;
inline constexpr int kOutputLowpassDelay = 55;

// Antisymmetric: h[300 - i] = -h[i], h[150] = 0. The sample after the centre
// weighs +0.6365, the one before it -0.6365.
struct HilbertTaps301 {
  float h[kHilbert301Taps];
};

// Symmetric linear-phase low-pass for 96 kHz, delay 55 frames.
struct OutputLowpassTaps111 {
  float h[kOutputLowpassTaps];
};

// The last 300 input samples, oldest first.
struct HilbertState {
  float x[kHilbert301Taps - 1];
};

// The last 150 input samples, oldest first.
struct DelayState150 {
  float x[kHilbert301Delay];
};

// The last 110 input frames, interleaved, oldest first.
struct OutputLowpassState {
  float x[2 * (kOutputLowpassTaps - 1)];
};

// 4N samples at 192 kHz.
template <int N>
struct alignas(64) MonoBlock192 {
  static constexpr int kFloats = 4 * N;
  float s[kFloats];
};

// The program's constant tables: the stored outputs of the designs below.
const HilbertTaps301& EncoderHilbertTaps();
const OutputLowpassTaps111& EncoderOutputLowpassTaps();

// The designs themselves (see encoder_filters.cpp).
HilbertTaps301 DesignHilbertTaps301();
OutputLowpassTaps111 DesignOutputLowpassTaps111();

template <int N>
struct EncoderFilterKernels {
  // y[k] = sum over i of h[i] * B[k + i], B the state followed by the input.
  // Both tables mirror about their centres and are summed in pairs of taps,
  // h[i] (a - b) or h[i] (a + b), i ascending, then a symmetric centre tap.
  void (*hilbertFir301Mono128)(MonoBlock192<N>& out, const MonoBlock192<N>& in, HilbertState& state,
                               const HilbertTaps301& taps);
  // The input 150 samples earlier.
  void (*delay150Mono128)(MonoBlock192<N>& out, const MonoBlock192<N>& in, DelayState150& state);
  // Per channel y[k] = sum over i of c[i] * B[k + i].
  void (*outputLowpassFir111Stereo64)(StereoBlock<N>& out, const StereoBlock<N>& in, OutputLowpassState& state,
                                      const OutputLowpassTaps111& taps);
};
using EncoderFilterKernelTable = PerChunkSize<EncoderFilterKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::EncoderFilterKernelTable, kEncoderFilterKernels)
