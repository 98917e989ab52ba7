// FIR filters and delay lines that keep their history between blocks, for
// the per-build kernels. Every output sums its taps from the first upwards in
// single precision, so the compiler vectorises across outputs and every build
// gives the same bits.
#pragma once

#ifndef BRELVOX_ISA_NS
#error "processing code: include only from sources listed with brelvox_isa_sources()"
#endif

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "dsp/fir_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

// Outputs floats of out[i] = sum over t of c[t] * x[i + Offset + Stride * t],
// taps ascending. out must not overlap x.
// Runs of 32 outputs keep their sums in registers (FirAscending). Fold 1 or
// -1 declares the table symmetric or antisymmetric and sums it in pairs
// (FirFolded).
template <int Outputs, int Taps, int Stride, int Offset = 0, int Fold = 0>
inline void FirSum(float* out, const float* x, const float* c) {
  if constexpr (Fold != 0) {
    FirFolded<Outputs, Taps, Stride, Fold>(out, x + Offset, c);
  } else if constexpr (Outputs % 32 == 0) {
    FirAscending<Outputs, Taps, Stride>(out, x + Offset, c);
  } else {
    for (int i = 0; i < Outputs; ++i) out[i] = 0.0f;
    for (int t = 0; t < Taps; ++t) {
      const float ct = c[t];
      const float* xt = x + Offset + Stride * t;
      for (int i = 0; i < Outputs; ++i) out[i] += ct * xt[i];
    }
  }
}

// A Channels-channel FIR over Frames frames with a history of History frames
// (oldest first): the work run is the history followed by the block, tap t of
// output frame n meets run frame n + Offset + Step * t, and afterwards the
// history holds the newest History frames of the run. The block is copied
// into the run first, so out may be in. Fold as in FirSum.
template <int Channels, int Frames, int History, int Taps, int Step, int Offset = 0, int Fold = 0>
inline void HistoryFir(float* out, const float* in, float* history, const float* c) {
  static_assert(Offset + Step * (Taps - 1) <= History, "taps reach past the newest frame");
  constexpr int kRun = History + Frames;
  alignas(64) float run[Channels * kRun];
  std::memcpy(run, history, sizeof(float) * Channels * History);
  std::memcpy(run + Channels * History, in, sizeof(float) * Channels * Frames);
  FirSum<Channels * Frames, Taps, Channels * Step, Channels * Offset, Fold>(out, run, c);
  std::memcpy(history, run + Channels * Frames, sizeof(float) * Channels * History);
}

// Delay of exactly Delay frames: out is the first Frames frames of the line
// followed by the block, and the line keeps the last Delay of them. out must
// not overlap in.
template <int Channels, int Frames, int Delay>
inline void DelayFrames(float* out, const float* in, float* line) {
  constexpr int kC = Channels;
  if constexpr (Delay >= Frames) {
    std::memcpy(out, line, sizeof(float) * kC * Frames);
    std::memmove(line, line + kC * Frames, sizeof(float) * kC * (Delay - Frames));
    std::memcpy(line + kC * (Delay - Frames), in, sizeof(float) * kC * Frames);
  } else {
    std::memcpy(out, line, sizeof(float) * kC * Delay);
    std::memcpy(out + kC * Delay, in, sizeof(float) * kC * (Frames - Delay));
    std::memcpy(line, in + kC * (Frames - Delay), sizeof(float) * kC * Delay);
  }
}

// 1 / sqrt(max(1, e)) refined by one Newton step, g = r + (m r^2 - 1)(-0.5 r);
// a NaN refinement falls back to r (an infinite e gives 0, a NaN e NaN). The
// estimate r is the correctly rounded 1 / sqrt(m), the same in every build.
inline float EnvelopeGain(float e) {
  const float m = 1.0f > e ? 1.0f : e;  // NaN passes, as in vector max
  const float r = 1.0f / std::sqrt(m);
  const float g = r + (m * r * r - 1.0f) * (-0.5f * r);
  return g != g ? r : g;
}

namespace envelope {

typedef float F8 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));

// Correctly rounded square roots of eight values, as sqrtss gives them.
inline void Sqrt8(F8& v) {
#if defined(__AVX__)
  v = (F8)_mm256_sqrt_ps((__m256)v);
#else
  F4 half[2];
  std::memcpy(half, &v, sizeof v);
  for (F4& h : half) h = (F4)_mm_sqrt_ps((__m128)h);
  std::memcpy(&v, half, sizeof v);
#endif
}

}  // namespace envelope

// g[i] = EnvelopeGain(d[i]^2 + q[i]^2), eight values side by side, each
// taking the steps of the scalar form.
template <int Count>
inline void EnvelopeGains(float* g, const float* d, const float* q) {
  using envelope::F8;
  int i = 0;
  for (; i + 8 <= Count; i += 8) {
    F8 dv, qv;
    std::memcpy(&dv, d + i, sizeof dv);
    std::memcpy(&qv, q + i, sizeof qv);
    const F8 e = dv * dv + qv * qv;
    const F8 one = F8{} + 1.0f;
    const F8 m = one > e ? one : e;
    F8 root = m;
    envelope::Sqrt8(root);
    const F8 r = 1.0f / root;
    const F8 refined = r + (m * r * r - 1.0f) * (-0.5f * r);
    const F8 out = refined != refined ? r : refined;
    std::memcpy(g + i, &out, sizeof out);
  }
  for (; i < Count; ++i) g[i] = EnvelopeGain(d[i] * d[i] + q[i] * q[i]);
}

}  // namespace brelvox::BRELVOX_ISA_NS
