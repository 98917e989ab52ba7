// The clip-gain meter of the 192 kHz blocks: per frame r = 1 / max(1, |L|,
// |R|) of the block scaled by s, the block's smallest r into the trough
// meter (dsp/final_gain.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "dsp/agc_blocks_isa.h"
#include "dsp/final_gain_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

// The reciprocal over-level of every frame of a stereo block of Frames frames,
// eight frames side by side (each lane takes the steps of the scalar form).
template <int Frames>
inline void FrameClipGains(float* r, const float* block, float scale) {
  typedef float F8 __attribute__((vector_size(32)));
  typedef int32_t I8 __attribute__((vector_size(32)));
  static_assert(Frames % 8 == 0);
  const F8 one = F8{} + 1.0f;
  const F8 s = F8{} + scale;
  for (int i = 0; i < Frames; i += 8) {
    F8 a, b;
    std::memcpy(&a, block + 2 * i, sizeof a);
    std::memcpy(&b, block + 2 * i + 8, sizeof b);
    // |s x| as fabs takes it: the sign bit cleared.
    a = (F8)((I8)(s * a) & 0x7FFFFFFF);
    b = (F8)((I8)(s * b) & 0x7FFFFFFF);
    const F8 left = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
    const F8 right = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    F8 m = left > right ? left : right;
    m = one > m ? one : m;
    const F8 g = one / m;
    std::memcpy(r + i, &g, sizeof g);
  }
}

// The meter over the 4N gains of a 192 kHz block; out: trough, held.
template <int N>
inline void TroughMeter192(const float* gains4N, ClipGainMeterState& state, float* out) {
  alignas(64) float pairs[2 * N];
  for (int i = 0; i < 2 * N; ++i) pairs[i] = MinPs(gains4N[2 * i], gains4N[2 * i + 1]);
  MeterBallisticsGainB12<N>(pairs, state, out);
}

}  // namespace brelvox::BRELVOX_ISA_NS
