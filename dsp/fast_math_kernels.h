// The fast exp2 and log2 of fast_math.h for the processing builds. The
// polynomials are the Cephes single-precision ones; the constants marked
// double are added to single-precision products in double and the sum is
// rounded to float, every other step rounds to float.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>

#include <immintrin.h>

#include "dsp/fast_math.h"

namespace brelvox {

namespace fast_math {

inline float AddRounded(float product, double constant) { return static_cast<float>(product + constant); }

constexpr float kExpC6 = std::bit_cast<float>(0x3920FDDEu);  // 1.535336188319500e-4
constexpr double kExpC5 = 1.339887440266574e-3;
constexpr double kExpC4 = 9.618437357674640e-3;
constexpr double kExpC3 = 5.550332471162809e-2;
constexpr double kExpC2 = 2.402264791363012e-1;
constexpr double kExpC1 = 6.931472028550421e-1;

constexpr float kLogP8 = std::bit_cast<float>(0x3D9021BBu);  // 7.0376836292e-2
constexpr double kLogP7 = 1.1514610310e-1;
constexpr double kLogP6 = 1.1676998740e-1;
constexpr double kLogP5 = 1.2420140846e-1;
constexpr double kLogP4 = 1.4249322787e-1;
constexpr double kLogP3 = 1.6668057665e-1;
constexpr double kLogP2 = 2.0000714765e-1;
constexpr double kLogP1 = 2.4999993993e-1;
constexpr double kLogP0 = 3.3333331174e-1;
constexpr double kLogFold = 1.41421356;
constexpr double kInvLn2 = 1.44269504089;

// Eight lanes side by side; the compiler splits them into the build's
// vectors. Every lane takes the steps of the scalar form, element-wise.
typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef uint32_t U8 __attribute__((vector_size(32)));
// The halves of four lanes, whose doubles fill one vector of 32 bytes.
typedef float F4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef int32_t I4 __attribute__((vector_size(16)));

inline F4 Low(const F8& v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
inline F4 High(const F8& v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
inline I4 Low(const I8& v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
inline I4 High(const I8& v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
inline void Join(F8& out, const F4& low, const F4& high) {
  out = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}

// The four floats as doubles (exact). The compiler widens a four-float
// vector in two halves and inserts one into the other; AVX converts it in
// one instruction.
[[gnu::always_inline]] inline void Widen(D4& out, const F4& v) {
#ifdef __AVX__
  out = reinterpret_cast<D4>(_mm256_cvtps_pd(reinterpret_cast<__m128>(v)));
#else
  out = __builtin_convertvector(v, D4);
#endif
}

// The four integers as doubles (exact), alike.
[[gnu::always_inline]] inline void Widen(D4& out, const I4& v) {
#ifdef __AVX__
  out = reinterpret_cast<D4>(_mm256_cvtepi32_pd(reinterpret_cast<__m128i>(v)));
#else
  out = __builtin_convertvector(v, D4);
#endif
}

// p = float(p + constant), the sum taken in double.
inline void AddRounded(F4& p, double constant) {
  D4 d;
  Widen(d, p);
  p = __builtin_convertvector(d + constant, F4);
}

// float(s / ln 2 + e), in double.
inline F4 ScaleLog(const F4& s, const I4& e) {
  D4 d, whole;
  Widen(d, s);
  Widen(whole, e);
  return __builtin_convertvector(d * kInvLn2 + whole, F4);
}

#ifdef __AVX512F__
// With 512-bit vectors eight floats widen to doubles in one register. The
// compiler widens an eight-float vector in halves; the zero-masked forms
// (all lanes kept) are the one instruction without the unmasked forms'
// undefined source.
typedef double D8 __attribute__((vector_size(64)));

[[gnu::always_inline]] inline void Widen(D8& out, const F8& v) {
  out = reinterpret_cast<D8>(_mm512_maskz_cvtps_pd(0xFF, reinterpret_cast<__m256>(v)));
}
[[gnu::always_inline]] inline void Widen(D8& out, const I8& v) {
  out = reinterpret_cast<D8>(_mm512_maskz_cvtepi32_pd(0xFF, reinterpret_cast<__m256i>(v)));
}
[[gnu::always_inline]] inline F8 Narrow(const D8& d) { return __builtin_convertvector(d, F8); }

inline void AddRounded(F8& p, double constant) {
  D8 d;
  Widen(d, p);
  p = Narrow(d + constant);
}

inline F8 ScaleLog(const F8& s, const I8& e) {
  D8 d, whole;
  Widen(d, s);
  Widen(whole, e);
  return Narrow(d * kInvLn2 + whole);
}
#endif

// p = float(p + first), then p = float(p x + c) for each c of rest: the
// products in float, the sums in double. Each half of four lanes runs the
// whole polynomial apart, converting straight to doubles and back.
inline void Polynomial8(F8& p, const F8& x, double first, std::initializer_list<double> rest) {
#ifdef __AVX512F__
  AddRounded(p, first);
  for (const double c : rest) {
    p = p * x;
    AddRounded(p, c);
  }
#else
  F4 low = Low(p), high = High(p);
  const F4 xLow = Low(x), xHigh = High(x);
  AddRounded(low, first);
  AddRounded(high, first);
  for (const double c : rest) {
    low = low * xLow;
    AddRounded(low, c);
    high = high * xHigh;
    AddRounded(high, c);
  }
  Join(p, low, high);
#endif
}

inline void Exp2x8(const float* in, float* out) {
  F8 x;
  __builtin_memcpy(&x, in, sizeof x);
  // n = floor(x + 0.5) without a library call: truncate, then step down
  // where truncation went up.
  const F8 s = x + 0.5f;
  I8 n = __builtin_convertvector(s, I8);
  n += __builtin_convertvector(n, F8) > s;  // true is -1
  const F8 f = x - __builtin_convertvector(n, F8);
  F8 q = f * kExpC6;
  Polynomial8(q, f, kExpC5, {kExpC4, kExpC3, kExpC2, kExpC1});
  const F8 r = f * q + 1.0f;
  // 2^n by adding n to the exponent field (no guard for n outside -126..127).
  const F8 y = (F8)((U8)r + ((U8)n << 23));
  __builtin_memcpy(out, &y, sizeof y);
}

// The largest float below kLogFold: for m in [1, 2), m > kLogFold exactly
// when m is above it.
constexpr float kLogFoldNearest = static_cast<float>(kLogFold);
constexpr float kLogFoldBelow = static_cast<double>(kLogFoldNearest) > kLogFold
                                    ? std::bit_cast<float>(std::bit_cast<uint32_t>(kLogFoldNearest) - 1u)
                                    : kLogFoldNearest;

inline void Log2x8(const float* in, float* out) {
  U8 b;
  __builtin_memcpy(&b, in, sizeof b);
  // The upper nine bits, sign included: a negative input gives 256 + log2 |v|.
  I8 e = (I8)(b >> 23) - 127;
  F8 m = (F8)((b & 0x7FFFFFu) | 0x3F800000u);
  const I8 fold = m > kLogFoldBelow;  // -1 where folded
  m = fold ? m * 0.5f : m;
  e -= fold;
  const F8 x = m - 1.0f;
  const F8 z = x * x;
  F8 p = x * kLogP8;
  Polynomial8(p, x, -kLogP7, {kLogP6, -kLogP5, kLogP4, -kLogP3, kLogP2, -kLogP1, kLogP0});
  const F8 y = x * z * p - 0.5f * z;
  const F8 s = x + y;
  F8 r;
#ifdef __AVX512F__
  r = ScaleLog(s, e);
#else
  Join(r, ScaleLog(Low(s), Low(e)), ScaleLog(High(s), High(e)));
#endif
  __builtin_memcpy(out, &r, sizeof r);
}

// Log2x8 and Exp2x8 over a block of values, one polynomial step at a
// time across the whole block: every value takes the same steps in the same
// order, and the values' chains overlap instead of waiting on each other.

template <class V>
inline void Load(V& v, const void* p) {
  __builtin_memcpy(&v, p, sizeof v);
}
template <class V>
inline void Store(void* p, const V& v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// The vectors of the block steps: eight floats where they widen to doubles
// in one register (AVX-512), four otherwise.
#ifdef __AVX512F__
using BlockF = F8;
using BlockI = I8;
#else
using BlockF = F4;
using BlockI = I4;
#endif
constexpr int kBlockStep = sizeof(BlockF) / sizeof(float);

// p = float(p x + c) on every value: the product in float, the sum in double.
inline void PolynomialStep(float* p, const float* x, double c, int count) {
  for (int i = 0; i < count; i += kBlockStep) {
    BlockF v, w;
    Load(v, p + i);
    Load(w, x + i);
    v = v * w;
    AddRounded(v, c);
    Store(p + i, v);
  }
}

// p = float(p + c) on every value.
inline void PolynomialStart(float* p, double c, int count) {
  for (int i = 0; i < count; i += kBlockStep) {
    BlockF v;
    Load(v, p + i);
    AddRounded(v, c);
    Store(p + i, v);
  }
}

// v = log2 v in place on count values, a multiple of 8 up to Capacity.
template <int Capacity>
inline void BlockLog2(float* v, int count) {
  static_assert(Capacity % 8 == 0);
  alignas(64) float x[Capacity], p[Capacity];
  alignas(64) int32_t e[Capacity];
  for (int i = 0; i < count; i += 8) {
    U8 b;
    Load(b, v + i);
    // The upper nine bits, sign included: a negative input gives 256 + log2 |v|.
    I8 exponent = (I8)(b >> 23) - 127;
    F8 m = (F8)((b & 0x7FFFFFu) | 0x3F800000u);
    const I8 fold = m > kLogFoldBelow;  // -1 where folded
    m = fold ? m * 0.5f : m;
    exponent -= fold;
    const F8 xi = m - 1.0f;
    Store(x + i, xi);
    Store(e + i, exponent);
    Store(p + i, xi * kLogP8);
  }
  PolynomialStart(p, -kLogP7, count);
  for (const double c : {kLogP6, -kLogP5, kLogP4, -kLogP3, kLogP2, -kLogP1, kLogP0}) PolynomialStep(p, x, c, count);
  for (int i = 0; i < count; i += kBlockStep) {
    BlockF xi, pi;
    BlockI ei;
    Load(xi, x + i);
    Load(pi, p + i);
    Load(ei, e + i);
    const BlockF z = xi * xi;
    const BlockF y = xi * z * pi - 0.5f * z;
    Store(v + i, ScaleLog(xi + y, ei));
  }
}

// out = 2^in on count values, a multiple of 8 up to Capacity.
template <int Capacity>
inline void BlockExp2(const float* in, float* out, int count) {
  static_assert(Capacity % 8 == 0);
  alignas(64) float f[Capacity], q[Capacity];
  alignas(64) int32_t n[Capacity];
  for (int i = 0; i < count; i += 8) {
    F8 x;
    Load(x, in + i);
    // n = floor(x + 0.5) without a library call: truncate, then step down
    // where truncation went up.
    const F8 s = x + 0.5f;
    I8 ni = __builtin_convertvector(s, I8);
    ni += __builtin_convertvector(ni, F8) > s;  // true is -1
    const F8 fi = x - __builtin_convertvector(ni, F8);
    Store(f + i, fi);
    Store(n + i, ni);
    Store(q + i, fi * kExpC6);
  }
  PolynomialStart(q, kExpC5, count);
  for (const double c : {kExpC4, kExpC3, kExpC2, kExpC1}) PolynomialStep(q, f, c, count);
  for (int i = 0; i < count; i += 8) {
    F8 fi, qi;
    I8 ni;
    Load(fi, f + i);
    Load(qi, q + i);
    Load(ni, n + i);
    const F8 r = fi * qi + 1.0f;
    // 2^n by adding n to the exponent field (no guard for n outside -126..127).
    Store(out + i, (F8)((U8)r + ((U8)ni << 23)));
  }
}

template <int Count>
inline void BlockLog2(float* v) {
  BlockLog2<Count>(v, Count);
}
template <int Count>
inline void BlockExp2(const float* in, float* out) {
  BlockExp2<Count>(in, out, Count);
}

}  // namespace fast_math

inline void FastExp2x16(const float* in, float* out) {
  using namespace fast_math;
  for (int i = 0; i < 16; i += 8) Exp2x8(in + i, out + i);
}

// One value of FastLog2x16.
inline float FastLog2(float v) {
  using namespace fast_math;
  const uint32_t b = std::bit_cast<uint32_t>(v);
  // The upper nine bits, sign included: a negative input gives 256 + log2 |v|.
  int32_t e = static_cast<int32_t>(b >> 23) - 127;
  float m = std::bit_cast<float>((b & 0x7FFFFFu) | 0x3F800000u);
  const bool fold = m > kLogFold;
  m = fold ? m * 0.5f : m;
  e += fold ? 1 : 0;
  const float x = m - 1.0f;
  const float z = x * x;
  float p = AddRounded(x * kLogP8, -kLogP7);
  p = AddRounded(p * x, kLogP6);
  p = AddRounded(p * x, -kLogP5);
  p = AddRounded(p * x, kLogP4);
  p = AddRounded(p * x, -kLogP3);
  p = AddRounded(p * x, kLogP2);
  p = AddRounded(p * x, -kLogP1);
  p = AddRounded(p * x, kLogP0);
  const float y = x * z * p - 0.5f * z;
  const float s = x + y;
  return static_cast<float>(s * kInvLn2 + static_cast<int16_t>(e));
}

inline void FastLog2x16(const float* in, float* out) {
  using namespace fast_math;
  for (int i = 0; i < 16; i += 8) Log2x8(in + i, out + i);
}

}  // namespace brelvox
