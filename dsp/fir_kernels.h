// The FIR kernels of fir.h for the processing builds. Each output sums its
// taps in a fixed order in its own accumulator; the vectors run across
// outputs, so every vector width gives the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "dsp/fir.h"

namespace brelvox {

namespace fir {
// Floats per vector of the build.
#if defined(__AVX512F__)
constexpr int kVectorFloats = 16;
#elif defined(__AVX__)
constexpr int kVectorFloats = 8;
#else
constexpr int kVectorFloats = 4;
#endif

// Outputs per pass: eight vectors of the build's width, enough independent
// sums to hide the latency of the additions. The width does not change the
// order of any output's sum.
constexpr int kPassFloats = 8 * kVectorFloats;

template <int W>
struct FloatVector {
  typedef float Type __attribute__((vector_size(sizeof(float) * W)));
};

using Vector = FloatVector<kVectorFloats>::Type;

inline Vector Load(const float* x) {
  Vector v;
  std::memcpy(&v, x, sizeof v);
  return v;
}
inline void Store(float* out, const Vector& v) { std::memcpy(out, &v, sizeof v); }

// Keeps v in a register in the AVX builds: without it the compiler folds the
// load of an input vector into every product that reads it, loading it again
// for each one.
template <class V>
__attribute__((always_inline)) inline void Hold([[maybe_unused]] V& v) {
#if defined(__AVX__)
  asm("" : "+x"(v));
#endif
}

// One stereo frame's bits, moved as one 64-bit word.
inline void CopyFrame(float* to, const float* from) {
  uint64_t frame;
  std::memcpy(&frame, from, sizeof frame);
  std::memcpy(to, &frame, sizeof frame);
}

// The widest pass that divides the outputs; the pass does not change any sum.
template <int Outputs>
constexpr int kPassFor = Outputs % kPassFloats == 0 ? kPassFloats : Outputs % 64 == 0 ? 64 : 32;
}  // namespace fir

// Writes Outputs floats of a linear-phase FIR whose table mirrors about its
// centre, h[Taps - 1 - k] = Sign * h[k] (Sign 1 symmetric, -1 antisymmetric).
// Output n sums h[k] * (a + b) (Sign 1) or h[k] * (a - b) (Sign -1) over the
// pairs k = 0 .. Taps / 2 - 1 ascending, a = source(k)[n] and
// b = source(Taps - 1 - k)[n]; an odd symmetric table adds its centre tap
// last (an antisymmetric one has a zero centre). Only the first half of h is
// read.
template <int Outputs, int Taps, int Sign, class Source>
void FirFoldedFrom(float* out, const float* h, Source&& source) {
  static_assert(Sign == 1 || Sign == -1);
  constexpr int kPass = fir::kPassFor<Outputs>;
  constexpr int kW = fir::kVectorFloats;
  constexpr int kVectors = kPass / kW;
  static_assert(Outputs % kPass == 0 && kPass % kW == 0);
  for (int n = 0; n < Outputs; n += kPass) {
    fir::Vector acc[kVectors] = {};
    for (int k = 0; k < Taps / 2; ++k) {
      const float hk = h[k];
      const float* a = source(k) + n;
      const float* b = source(Taps - 1 - k) + n;
      for (int v = 0; v < kVectors; ++v) {
        if constexpr (Sign > 0) {
          acc[v] += hk * (fir::Load(a + kW * v) + fir::Load(b + kW * v));
        } else {
          acc[v] += hk * (fir::Load(a + kW * v) - fir::Load(b + kW * v));
        }
      }
    }
    if constexpr (Taps % 2 == 1 && Sign > 0) {
      const float hc = h[Taps / 2];
      const float* c = source(Taps / 2) + n;
      for (int v = 0; v < kVectors; ++v) acc[v] += hc * fir::Load(c + kW * v);
    }
    for (int v = 0; v < kVectors; ++v) fir::Store(out + n + kW * v, acc[v]);
  }
}

// The sums of FirFoldedFrom with tap k meeting x[n + Stride * k]. With
// fixed strides the compiler's own vectorisation of the plain loops keeps
// the sums in registers (the explicit vectors above spill in the narrow
// builds); a computed source defeats it.
template <int Outputs, int Taps, int Stride, int Sign>
void FirFolded(float* out, const float* x, const float* h) {
  static_assert(Sign == 1 || Sign == -1);
  constexpr int kPass = fir::kPassFor<Outputs>;
  static_assert(Outputs % kPass == 0);
  for (int n = 0; n < Outputs; n += kPass) {
    float acc[kPass] = {};
    for (int k = 0; k < Taps / 2; ++k) {
      const float hk = h[k];
      const float* a = x + Stride * k + n;
      const float* b = x + Stride * (Taps - 1 - k) + n;
      if constexpr (Sign > 0) {
        for (int j = 0; j < kPass; ++j) acc[j] += hk * (a[j] + b[j]);
      } else {
        for (int j = 0; j < kPass; ++j) acc[j] += hk * (a[j] - b[j]);
      }
    }
    if constexpr (Taps % 2 == 1 && Sign > 0) {
      const float hc = h[Taps / 2];
      const float* c = x + Stride * (Taps / 2) + n;
      for (int j = 0; j < kPass; ++j) acc[j] += hc * c[j];
    }
    for (int j = 0; j < kPass; ++j) out[n + j] = acc[j];
  }
}

// Writes Outputs floats; output n sums h[k] * x[n + Stride * k] over k
// ascending (the plain loops, as in FirFolded).
template <int Outputs, int Taps, int Stride>
void FirAscending(float* out, const float* x, const float* h) {
  constexpr int kPass = fir::kPassFor<Outputs>;
  static_assert(Outputs % kPass == 0);
  for (int n = 0; n < Outputs; n += kPass) {
    float acc[kPass] = {};
    for (int k = 0; k < Taps; ++k) {
      const float hk = h[k];
      const float* xk = x + Stride * k + n;
      for (int j = 0; j < kPass; ++j) acc[j] += hk * xk[j];
    }
    for (int j = 0; j < kPass; ++j) out[n + j] = acc[j];
  }
}

namespace fir {
// Floats per vector of a pass over Count outputs (Count a multiple of 4).
template <int Count>
constexpr int kWidthFor = Count % kVectorFloats == 0 ? kVectorFloats : Count % 8 == 0 && kVectorFloats > 8 ? 8 : 4;

// One pass of FirAscendingPhases over Vectors vectors of W floats. The taps
// of a group (one per phase) are unrolled, so each tap costs a broadcast and a
// multiply-add per vector.
template <int Taps, int Phases, int RowFloats, int Step, int W, int Vectors>
inline void PhasesPass(float* out, const float* x, const float* h) {
  using V = typename FloatVector<W>::Type;
  V acc[Vectors] = {};
  auto tap = [&](int t, const float* xt) {
    const float ht = h[t];
    for (int v = 0; v < Vectors; ++v) {
      V xv;
      std::memcpy(&xv, xt + W * v, sizeof xv);
      acc[v] += ht * xv;
    }
  };
  constexpr int kGroups = Taps / Phases;
  for (int q = 0; q < kGroups; ++q) {
#pragma GCC unroll 16
    for (int r = 0; r < Phases; ++r) tap(Phases * q + r, x + RowFloats * r + Step * q);
  }
#pragma GCC unroll 16
  for (int r = 0; r < Taps % Phases; ++r) tap(Phases * kGroups + r, x + RowFloats * r + Step * kGroups);
  for (int v = 0; v < Vectors; ++v) std::memcpy(out + W * v, &acc[v], sizeof acc[v]);
}
}  // namespace fir

// Writes Outputs floats (a multiple of 4) of a polyphase FIR over Phases rows
// of inputs, RowFloats apart: output n sums h[t] * x[RowFloats * (t % Phases)
// + Step * (t / Phases) + n] over t ascending. Passes of eight vectors of the
// build, then narrower ones for the rest; the width does not change any sum.
template <int Outputs, int Taps, int Phases, int RowFloats, int Step>
void FirAscendingPhases(float* out, const float* x, const float* h) {
  static_assert(Outputs % 4 == 0);
  if constexpr (Outputs >= fir::kPassFloats) {
    fir::PhasesPass<Taps, Phases, RowFloats, Step, fir::kVectorFloats, 8>(out, x, h);
    FirAscendingPhases<Outputs - fir::kPassFloats, Taps, Phases, RowFloats, Step>(out + fir::kPassFloats,
                                                                                  x + fir::kPassFloats, h);
  } else if constexpr (Outputs > 0) {
    constexpr int kW = fir::kWidthFor<Outputs>;
    constexpr int kVectors = Outputs / kW < 8 ? Outputs / kW : 8;
    fir::PhasesPass<Taps, Phases, RowFloats, Step, kW, kVectors>(out, x, h);
    FirAscendingPhases<Outputs - kW * kVectors, Taps, Phases, RowFloats, Step>(out + kW * kVectors,
                                                                              x + kW * kVectors, h);
  }
}

namespace fir {
// Whether PolyphaseUp stores its phase sums straight into the output frames
// rather than through phase rows: two phases of stereo frames, four phases
// of stereo frames in vectors of eight, or all four phases of single samples
// in vectors of eight (the SSE builds run as fast through the phase rows).
template <int Phases, int Channels, int W, int Rows>
constexpr bool kDirectPhases =
    kVectorFloats > 4 && ((Phases == 2 && Channels == 2) || (W == 8 && Rows == 4 && Channels == 2) ||
                          (W == 8 && Rows == 4 && Phases == 4 && Channels == 1));

// Half H of the output frames of two phase vectors of stereo frames: the
// frames of a (phase 0) and b (phase 1) alternate, a's first.
template <int H, class V, std::size_t... I>
inline V AlternateFrames(const V& a, const V& b, std::index_sequence<I...>) {
  constexpr int kW = sizeof...(I);
  constexpr auto from = [](int k) {
    const int frame = k / 4 + H * kW / 4;
    return k % 4 < 2 ? 2 * frame + k % 4 : kW + 2 * frame + k % 4 - 2;
  };
  return __builtin_shufflevector(a, b, from(int(I))...);
}

// The phases p0 .. p0 + Rows - 1 of a PolyphaseUp pass over the vectors of W
// floats v0 .. v0 + Vectors - 1: each input vector, loaded once per tap,
// meets all those phases. They go into their phase rows, or straight into
// the output frames (kDirectPhases).
template <int Floats, int Channels, int Phases, int Taps, int W, int Rows, int Vectors>
inline void PolyphaseUpBlock(float (*phase)[Floats], float* out, const float* x, const float* c, int p0, int v0) {
  using V = typename FloatVector<W>::Type;
  V acc[Rows][Vectors] = {};
  for (int q = 0; q < Taps; ++q) {
    V xv[Vectors];
#pragma GCC unroll 8
    for (int v = 0; v < Vectors; ++v) {
      std::memcpy(&xv[v], x + Channels * q + W * (v0 + v), sizeof xv[v]);
      if constexpr (Rows > 1) Hold(xv[v]);
    }
    const float* cq = c + Phases * q + p0;
#pragma GCC unroll 16
    for (int r = 0; r < Rows; ++r) {
      const float cr = cq[r];
#pragma GCC unroll 8
      for (int v = 0; v < Vectors; ++v) acc[r][v] += cr * xv[v];
    }
  }
  constexpr bool kDirect = kDirectPhases<Phases, Channels, W, Rows>;
  if constexpr (kDirect && Rows == 4) {
    // A transpose of the four phase vectors: output frame 4 n + r of
    // samples (Channels 1), or frame n, phases p0 .. p0 + 3 (Channels 2),
    // takes lane n of phase r.
    for (int v = 0; v < Vectors; ++v) {
      const V& a = acc[0][v];
      const V& b = acc[1][v];
      const V& d = acc[2][v];
      const V& e = acc[3][v];
      V f[4];
      if constexpr (Channels == 1) {
        const V t0 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
        const V t1 = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
        const V t2 = __builtin_shufflevector(d, e, 0, 8, 1, 9, 4, 12, 5, 13);
        const V t3 = __builtin_shufflevector(d, e, 2, 10, 3, 11, 6, 14, 7, 15);
        const V u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
        const V u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
        const V u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
        const V u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
        f[0] = __builtin_shufflevector(u0, u1, 0, 1, 2, 3, 8, 9, 10, 11);
        f[1] = __builtin_shufflevector(u2, u3, 0, 1, 2, 3, 8, 9, 10, 11);
        f[2] = __builtin_shufflevector(u0, u1, 4, 5, 6, 7, 12, 13, 14, 15);
        f[3] = __builtin_shufflevector(u2, u3, 4, 5, 6, 7, 12, 13, 14, 15);
      } else {
        const V t0 = __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13);
        const V t1 = __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15);
        const V t2 = __builtin_shufflevector(d, e, 0, 1, 8, 9, 4, 5, 12, 13);
        const V t3 = __builtin_shufflevector(d, e, 2, 3, 10, 11, 6, 7, 14, 15);
        f[0] = __builtin_shufflevector(t0, t2, 0, 1, 2, 3, 8, 9, 10, 11);
        f[1] = __builtin_shufflevector(t1, t3, 0, 1, 2, 3, 8, 9, 10, 11);
        f[2] = __builtin_shufflevector(t0, t2, 4, 5, 6, 7, 12, 13, 14, 15);
        f[3] = __builtin_shufflevector(t1, t3, 4, 5, 6, 7, 12, 13, 14, 15);
      }
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        float* o = Channels == 1 ? out + 4 * W * (v0 + v) + W * k : out + 2 * (Phases * (4 * (v0 + v) + k) + p0);
        std::memcpy(o, &f[k], sizeof f[k]);
      }
    }
  } else if constexpr (kDirect) {
    static_assert(Rows == 2);
    for (int v = 0; v < Vectors; ++v) {
      const V low = AlternateFrames<0>(acc[0][v], acc[1][v], std::make_index_sequence<W>{});
      const V high = AlternateFrames<1>(acc[0][v], acc[1][v], std::make_index_sequence<W>{});
      std::memcpy(out + 2 * W * (v0 + v), &low, sizeof low);
      std::memcpy(out + 2 * W * (v0 + v) + W, &high, sizeof high);
    }
  } else {
    for (int r = 0; r < Rows; ++r)
      for (int v = 0; v < Vectors; ++v) std::memcpy(&phase[p0 + r][W * (v0 + v)], &acc[r][v], sizeof acc[r][v]);
  }
}
}  // namespace fir

// Polyphase interpolation by Phases of Frames frames of Channels interleaved
// floats: output frame Phases n + p, channel ch, sums c[Phases q + p] *
// x[Channels (n + q) + ch] over q = 0 .. Taps - 1 ascending. x holds the
// Taps - 1 history frames, then the block. Blocks of phases and vectors keep
// their sums in registers; no sum changes its order. out must not overlap x.
template <int Frames, int Channels, int Phases, int Taps>
void PolyphaseUp(float* out, const float* x, const float* c) {
  constexpr int kFloats = Channels * Frames;
  static_assert(kFloats % 4 == 0);
  constexpr int kW = fir::kWidthFor<kFloats>;
  constexpr int kVectors = kFloats / kW;
  constexpr int kMostRows = kVectors == 1 ? 8 : 4;
  constexpr int kRows = Phases < kMostRows ? Phases : kMostRows;
  static_assert(Phases % kRows == 0);
  // Eight sums per block, of at most two vectors in the SSE builds.
  constexpr int kMostVectors = fir::kVectorFloats == 4 && 8 / kRows > 2 ? 2 : 8 / kRows;
  constexpr int kBlock = kMostVectors < kVectors ? kMostVectors : kVectors;
  constexpr int kRest = kVectors % kBlock;
  constexpr bool kDirect = fir::kDirectPhases<Phases, Channels, kW, kRows>;
  alignas(64) float phase[kDirect ? 1 : Phases][kFloats];
  for (int p0 = 0; p0 < Phases; p0 += kRows) {
    int v0 = 0;
    for (; v0 + kBlock <= kVectors; v0 += kBlock)
      fir::PolyphaseUpBlock<kFloats, Channels, Phases, Taps, kW, kRows, kBlock>(phase, out, x, c, p0, v0);
    if constexpr (kRest != 0)
      fir::PolyphaseUpBlock<kFloats, Channels, Phases, Taps, kW, kRows, kRest>(phase, out, x, c, p0, v0);
  }
  if constexpr (!kDirect)
    for (int n = 0; n < Frames; ++n)
      for (int p = 0; p < Phases; ++p)
        for (int ch = 0; ch < Channels; ++ch) out[Channels * (Phases * n + p) + ch] = phase[p][Channels * n + ch];
}

inline void FirConvolve128(float* out, const float* x, const float* h) { FirAscending<128, kFir128Taps, 1>(out, x, h); }

// Interleaved stereo: a tap steps two floats, one frame.
inline void FirConvolveBank(float* out, const float* x, const float* h) { FirAscending<256, kFirBankTaps, 2>(out, x, h); }

namespace fir {
// P outputs of the 77-tap kernel in vectors of W floats; source(k) gives the
// inputs that tap k meets, one per output. Each output keeps one partial sum
// per tap residue (k mod 4), taps ascending within it; tap 76 joins residue 0,
// and the four partial sums are added in residue order. A tap is broadcast
// over the outputs of a vector: the vectors run across outputs, and the
// 4 P / W accumulators are independent.
template <int P, int W, class Source>
inline void CountPass(float* out, const float* h, Source&& source) {
  using V = typename FloatVector<W>::Type;
  constexpr int kVectors = P / W;
  V acc[4][kVectors] = {};
  for (int k = 0; k < kFirCountTaps - 1; k += 4)
    for (int r = 0; r < 4; ++r) {
      const float hk = h[k + r];  // broadcast by the multiplication
      const float* xk = source(k + r);
      for (int v = 0; v < kVectors; ++v) {
        V xv;
        std::memcpy(&xv, xk + v * W, sizeof xv);
        acc[r][v] += hk * xv;
      }
    }
  const float last = h[kFirCountTaps - 1];
  const float* xl = source(kFirCountTaps - 1);
  for (int v = 0; v < kVectors; ++v) {
    V xv;
    std::memcpy(&xv, xl + v * W, sizeof xv);
    acc[0][v] += last * xv;
    const V sum = ((acc[0][v] + acc[1][v]) + acc[2][v]) + acc[3][v];
    std::memcpy(out + v * W, &sum, sizeof sum);
  }
}
}  // namespace fir

// Passes of two vectors of the build, then passes of 8 (count rounded up to
// 8); output n meets source(k)[n] at tap k.
template <class Source>
inline void FirConvolveCountFrom(float* out, int count, const float* h, Source&& source) {
  constexpr int kWide = 2 * fir::kVectorFloats;
  constexpr int kNarrow = fir::kVectorFloats < 8 ? fir::kVectorFloats : 8;
  int n = 0;
  for (; n + kWide <= count; n += kWide)
    fir::CountPass<kWide, fir::kVectorFloats>(out + n, h, [&](int k) { return source(k) + n; });
  for (; n < count; n += 8) fir::CountPass<8, kNarrow>(out + n, h, [&](int k) { return source(k) + n; });
}

inline void FirConvolveCount(float* out, const float* x, int count, const float* h) {
  FirConvolveCountFrom(out, count, h, [x](int k) { return x + k; });
}

}  // namespace brelvox
