// Two-times resamplers of one processing build (see dsp/resample.h). Every
// output sums its taps from the first upwards in single precision.
#pragma once

#include <cstring>

#include "dsp/block_math_isa.h"
#include "dsp/fir_kernels.h"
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
  // Row 0 the even frames, row 1 the odd ones.
  alignas(64) float rows[2][2 * kHalf];
  for (int j = 0; j < kHalf; ++j) {
    rows[0][2 * j] = history[4 * j];
    rows[0][2 * j + 1] = history[4 * j + 1];
    rows[1][2 * j] = history[4 * j + 2];
    rows[1][2 * j + 1] = history[4 * j + 3];
  }
  FirAscendingPhases<2 * N, kHistory + 1, 2, 2 * kHalf, 2>(out.s, &rows[0][0], table.c);
  std::memcpy(state.frames, history + 2 * (2 * N - 1), sizeof state.frames);
}

}  // namespace brelvox::BRELVOX_ISA_NS
