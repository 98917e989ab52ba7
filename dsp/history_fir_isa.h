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
#include "dsp/history_ring.h"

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

// A FIR over Frames frames with the history of a MirroredHistory (that
// takes blocks of Frames frames only): the work run is the history followed
// by the block, tap t of output frame n meets run frame n + Offset + Step *
// t. The block is written into the ring first (each frame twice) and the
// taps read the run where it lies, so out may be in. Fold as in FirSum.
template <int Frames, int Taps, int Step, int Offset = 0, int Fold = 0, class Ring>
inline void HistoryFir(float* out, const float* in, Ring& ring, const float* c) {
  constexpr int kC = Ring::kChannels;
  constexpr int kRun = Ring::kHistory + Frames;
  constexpr int kRing = kRun;  // as long as the run: the least memory touched
  static_assert(Offset + Step * (Taps - 1) <= Ring::kHistory, "taps reach past the newest frame");
  static_assert(Frames <= Ring::kMaxBlock, "the ring holds the history and one block");
  const int32_t p = ring.position;
  const int first = kRing - p < Frames ? kRing - p : Frames;
  std::memcpy(ring.s + kC * p, in, sizeof(float) * kC * first);
  std::memcpy(ring.s + kC * (p + kRing), in, sizeof(float) * kC * first);
  std::memcpy(ring.s, in + kC * first, sizeof(float) * kC * (Frames - first));
  std::memcpy(ring.s + kC * kRing, in + kC * first, sizeof(float) * kC * (Frames - first));
  const int32_t next = p + Frames < kRing ? p + Frames : p + Frames - kRing;
  ring.position = next;
  const int start = next - kRun < 0 ? next - kRun + kRing : next - kRun;
  FirSum<kC * Frames, Taps, kC * Step, kC * Offset, Fold>(out, ring.s + kC * start, c);
}

// Delay of exactly Delay frames through a DelayRing: out is the line's
// oldest Frames frames followed by the block. A block no longer than the
// line takes the place of the frames it reads; a longer one leaves the line
// holding its last Delay frames in order. out must not overlap in.
template <int Frames, class Ring>
inline void DelayFrames(float* out, const float* in, Ring& line) {
  constexpr int kC = Ring::kChannels;
  constexpr int kDelay = Ring::kDelay;
  if constexpr (kDelay >= Frames) {
    const int32_t p = line.position;
    const int first = kDelay - p < Frames ? kDelay - p : Frames;
    std::memcpy(out, line.s + kC * p, sizeof(float) * kC * first);
    std::memcpy(out + kC * first, line.s, sizeof(float) * kC * (Frames - first));
    std::memcpy(line.s + kC * p, in, sizeof(float) * kC * first);
    std::memcpy(line.s, in + kC * first, sizeof(float) * kC * (Frames - first));
    line.position = p + Frames < kDelay ? p + Frames : p + Frames - kDelay;
  } else {
    std::memcpy(out, line.s, sizeof(float) * kC * kDelay);
    std::memcpy(out + kC * kDelay, in, sizeof(float) * kC * (Frames - kDelay));
    std::memcpy(line.s, in + kC * (Frames - kDelay), sizeof(float) * kC * kDelay);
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
