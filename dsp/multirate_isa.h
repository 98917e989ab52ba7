// The multirate kernels of one processing build (see dsp/multirate.h).
// Every output sums its taps from the first upwards in single precision.
#pragma once

#include <cstring>

#include "dsp/fir_kernels.h"
#include "dsp/multirate.h"

namespace brelvox::BRELVOX_ISA_NS {


// Output k takes the taps over the frames D k .. D k + T - 1 of the run (the
// History frames before the block, then the block). The run's D phase rows
// live in the state's rings, so that every tap multiplies a contiguous row
// of outputs: the block's frames go into their rows, and the rows' newest
// History / D + 2N / D frames are the run.
template <int N, int D, int T, int History, class State>
void MultirateDecimate(float* out, const float* in, State& state, const float* c) {
  constexpr int kFrames = 2 * N;
  constexpr int kOut = kFrames / D;
  constexpr int kRing = State::kRing;
  constexpr int kRow = (History + kFrames) / D;
  static_assert(History % D == 0 && kFrames % D == 0 && D * (kOut - 1) + T <= History + kFrames);
  static_assert(kRow <= kRing, "the ring holds the run of a row");
  const int32_t p = state.position;
  for (int i = 0; i < kOut; ++i) {
    const int j = p + i < kRing ? p + i : p + i - kRing;
    for (int r = 0; r < D; ++r) {
      const float left = in[2 * (D * i + r)], right = in[2 * (D * i + r) + 1];
      state.rows[r][j][0] = state.rows[r][j + kRing][0] = left;
      state.rows[r][j][1] = state.rows[r][j + kRing][1] = right;
    }
  }
  const int32_t next = p + kOut < kRing ? p + kOut : p + kOut - kRing;
  state.position = next;
  const int start = next - kRow < 0 ? next - kRow + kRing : next - kRow;
  FirAscendingPhases<2 * kOut, T, D, 2 * 2 * kRing, 2>(out, &state.rows[0][start][0], c);
}

template <int N, int U>
void MultirateInterpolate(float* out, const float* in, InterpolateState& state, const float* c) {
  constexpr int kIn = 2 * N / U;
  constexpr int kRun = 32 + kIn;
  alignas(64) float run[2 * kRun];
  std::memcpy(run, state.frames, sizeof state.frames);
  std::memcpy(run + 64, in, sizeof(float) * 2 * kIn);
  alignas(64) float phase[U][2 * kIn];
  for (int p = 0; p < U; ++p) {
    for (int i = 0; i < 2 * kIn; ++i) phase[p][i] = 0.0f;
    for (int q = 0; q <= 32; ++q) {
      const float cq = c[U * q + p];
      const float* x = run + 2 * q;
      for (int i = 0; i < 2 * kIn; ++i) phase[p][i] += cq * x[i];
    }
  }
  for (int n = 0; n < kIn; ++n)
    for (int p = 0; p < U; ++p) {
      out[2 * (U * n + p)] = phase[p][2 * n];
      out[2 * (U * n + p) + 1] = phase[p][2 * n + 1];
    }
  std::memcpy(state.frames, run + 2 * kIn, sizeof state.frames);
}

template <int N>
void DecimateFir16(float* out, const float* in, Decimate16State& state, const float* c) {
  MultirateDecimate<N, 16, kDecimate16Taps, 512>(out, in, state, c);
}
template <int N>
void DecimateFir4(float* out, const float* in, Decimate4RateState& state, const float* c) {
  MultirateDecimate<N, 4, kDecimate4Taps, 128>(out, in, state, c);
}
template <int N>
void InterpolateFir16(float* out, const float* in, InterpolateState& state, const float* c) {
  MultirateInterpolate<N, 16>(out, in, state, c);
}
template <int N>
void InterpolateFir4(float* out, const float* in, InterpolateState& state, const float* c) {
  MultirateInterpolate<N, 4>(out, in, state, c);
}

}  // namespace brelvox::BRELVOX_ISA_NS
