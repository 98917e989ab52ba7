// The clip-gain meter of the 192 kHz blocks: per frame r = 1 / max(1, |L|,
// |R|) of the block scaled by s, the block's smallest r into the trough
// meter (dsp/final_gain.h).
#pragma once

#include "dsp/agc_blocks_isa.h"
#include "dsp/final_gain_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

// The reciprocal over-level of every frame of a stereo block of Frames frames.
template <int Frames>
inline void FrameClipGains(float* r, const float* block, float scale) {
  for (int i = 0; i < Frames; ++i) {
    const float a = MaxPs(std::fabs(scale * block[2 * i]), std::fabs(scale * block[2 * i + 1]));
    r[i] = 1.0f / MaxPs(1.0f, a);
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
