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
// in: 2N floats, at any address.
template <int N>
void Upsample2x(StereoBlock<N>& out, const float* in, UpsamplerState& state, const UpsamplerCoeffTable& table) {
  PolyphaseInterpolate2x<81, N>(out.s, in, &state.frames[0][0], table.c);
}

template <int N>
void Upsample2x(StereoBlock<N>& out, const StereoChunk<N>& in, UpsamplerState& state,
                const UpsamplerCoeffTable& table) {
  Upsample2x<N>(out, in.s, state, table);
}

// 2N frames at 96 kHz to N at 48 kHz: output m is the 161-tap sum over the
// history frames 2m .. 2m + 160, taken from the even and odd frames apart.
// out: 2N floats, at any address.
template <int N>
void Downsample2x(float* out, const StereoBlock<N>& in, DownsamplerState& state, const DownsamplerCoeffTable& table) {
  constexpr int kHistory = 160;
  constexpr int kHalf = (kHistory + 2 * N) / 2;
  // Row 0 the even frames of the history followed by the block, row 1 the
  // odd ones, taken from the state and the block in place.
  alignas(64) float rows[2][2 * kHalf];
  auto split = [&rows](int first, int count, const float* frames) {
    for (int j = 0; j < count; ++j) {
      fir::CopyFrame(&rows[0][2 * (first + j)], frames + 4 * j);
      fir::CopyFrame(&rows[1][2 * (first + j)], frames + 4 * j + 2);
    }
  };
  split(0, kHistory / 2, state.frames[1]);
  split(kHistory / 2, N, in.s);
  FirAscendingPhases<2 * N, kHistory + 1, 2, 2 * kHalf, 2>(out, &rows[0][0], table.c);
  // The state keeps the last 161 frames: the newest of its own, then the block's.
  constexpr int kOld = kHistory + 1 - 2 * N > 0 ? kHistory + 1 - 2 * N : 0;
  if constexpr (kOld > 0) std::memmove(state.frames[0], state.frames[2 * N], sizeof(float) * 2 * kOld);
  std::memcpy(state.frames[kOld], in.s + 2 * (2 * N - (kHistory + 1) + kOld),
              sizeof(float) * 2 * (kHistory + 1 - kOld));
}

template <int N>
void Downsample2x(StereoChunk<N>& out, const StereoBlock<N>& in, DownsamplerState& state,
                  const DownsamplerCoeffTable& table) {
  Downsample2x<N>(out.s, in, state, table);
}

}  // namespace brelvox::BRELVOX_ISA_NS
