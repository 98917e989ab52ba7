// Two-times resamplers of one processing build (see dsp/resample.h). Every
// output sums its taps from the first upwards in single precision.
#pragma once

#include <cstring>

#include "dsp/block_math_isa.h"
#include "dsp/resample.h"

namespace brelvox::BRELVOX_ISA_NS {

// N frames at 48 kHz to 2N at 96 kHz: output 2q and 2q + 1 take the even and
// odd phase over the 81 frames ending at input frame q.
template <int N>
void Upsample2x(StereoBlock<N>& out, const StereoChunk<N>& in, UpsamplerState& state,
                const UpsamplerCoeffTable& table) {
  PolyphaseInterpolate2x<81, N>(out.s, in.s, &state.frames[0][0], table.c);
}

// 2N frames at 96 kHz to N at 48 kHz: output m is the 161-tap sum over the
// history frames 2m .. 2m + 160, taken from the even and odd frames apart.
template <int N>
void Downsample2x(StereoChunk<N>& out, const StereoBlock<N>& in, DownsamplerState& state,
                  const DownsamplerCoeffTable& table) {
  constexpr int kHistory = 160;
  constexpr int kFrames = kHistory + 2 * N;
  constexpr int kHalf = kFrames / 2;
  alignas(64) float history[2 * kFrames];
  std::memcpy(history, state.frames[1], sizeof(float) * 2 * kHistory);
  std::memcpy(history + 2 * kHistory, in.s, sizeof(float) * 4 * N);
  alignas(64) float even[2 * kHalf];
  alignas(64) float odd[2 * kHalf];
  for (int j = 0; j < kHalf; ++j) {
    even[2 * j] = history[4 * j];
    even[2 * j + 1] = history[4 * j + 1];
    odd[2 * j] = history[4 * j + 2];
    odd[2 * j + 1] = history[4 * j + 3];
  }
  for (float& v : out.s) v = 0.0f;
  for (int k = 0; k <= kHistory; ++k) {
    const float c = table.c[k];
    const float* source = (k & 1) ? odd + 2 * (k / 2) : even + 2 * (k / 2);
    for (int i = 0; i < 2 * N; ++i) out.s[i] += c * source[i];
  }
  std::memcpy(state.frames, history + 2 * (2 * N - 1), sizeof state.frames);
}

}  // namespace brelvox::BRELVOX_ISA_NS
