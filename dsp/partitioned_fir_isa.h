// Partitioned fast convolution (see dsp/partitioned_fir.h) for the per-build
// kernels. The 64-point transform runs as 8 x 8 in split form: eight-point
// transforms down the columns, a twiddle per element, a transpose (moves
// only), eight-point transforms down the columns again. The 128-point one
// runs as 16 x 8 alike, its sixteen-point column transforms a radix-2 step
// over two eight-point ones, its transpose two of 8 x 8, its last pass two
// eight-point column passes. The windows go into the transform from the
// input, its spectra straight into the ring; the inverse forms only the half
// of its points that is kept. The vectors run across the eight independent
// columns, and the products across bins, so every value takes the same
// operations in the same order in every build (no FMA) and every build gives
// the same bits.
#pragma once

#ifndef BRELVOX_ISA_NS
#error "processing code: include only from sources listed with brelvox_isa_sources()"
#endif

#include <immintrin.h>

#include <cstring>
#include <type_traits>

#include "dsp/fir_kernels.h"
#include "dsp/partitioned_fir.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace partitioned {

typedef float V8 __attribute__((vector_size(32)));

// cos and sin of pi k / half in double, from series on the first octant and
// the exact symmetries; folded at compile time, so alike in every build.
constexpr double kPi = 3.14159265358979323846;
constexpr double OctantSin(int k, int half) {
  const double x = kPi * k / double(half);
  double term = x, sum = x;
  for (int n = 1; n < 14; ++n) {
    term *= -x * x / ((2.0 * n) * (2.0 * n + 1.0));
    sum += term;
  }
  return sum;
}
constexpr double OctantCos(int k, int half) {
  const double x = kPi * k / double(half);
  double term = 1.0, sum = 1.0;
  for (int n = 1; n < 14; ++n) {
    term *= -x * x / ((2.0 * n - 1.0) * (2.0 * n));
    sum += term;
  }
  return sum;
}
constexpr double CircleCos(int k, int half) {
  k %= 2 * half;
  if (k > half) return CircleCos(2 * half - k, half);
  if (k > half / 2) return -CircleCos(half - k, half);
  if (k > half / 4) return OctantSin(half / 2 - k, half);
  return OctantCos(k, half);
}
constexpr double CircleSin(int k, int half) {
  k %= 2 * half;
  if (k > half) return -CircleSin(2 * half - k, half);
  if (k > half / 2) return CircleSin(half - k, half);
  if (k > half / 4) return OctantCos(half / 2 - k, half);
  return OctantSin(k, half);
}

// W(2 Half)^(row x column) = exp(-i pi row column / Half).
template <int Rows, int Half>
struct Twiddles {
  float re[Rows][8];
  float im[Rows][8];
};
template <int Rows, int Half>
constexpr Twiddles<Rows, Half> MakeTwiddles() {
  Twiddles<Rows, Half> t{};
  for (int r = 0; r < Rows; ++r)
    for (int c = 0; c < 8; ++c) {
      t.re[r][c] = static_cast<float>(CircleCos(r * c, Half));
      t.im[r][c] = static_cast<float>(-CircleSin(r * c, Half));
    }
  return t;
}
alignas(32) inline constexpr Twiddles<8, 32> kTwiddles = MakeTwiddles<8, 32>();
alignas(32) inline constexpr Twiddles<16, 64> kTwiddles128 = MakeTwiddles<16, 64>();
// W16^a.
struct Roots16 {
  float re[8];
  float im[8];
};
constexpr Roots16 MakeRoots16() {
  Roots16 w{};
  for (int a = 0; a < 8; ++a) {
    w.re[a] = static_cast<float>(CircleCos(a, 8));
    w.im[a] = static_cast<float>(-CircleSin(a, 8));
  }
  return w;
}
inline constexpr Roots16 kW16 = MakeRoots16();
inline constexpr float kHalfRoot = static_cast<float>(OctantCos(8, 32));  // sqrt(1/2)

// Vector values pass by reference: a by-value vector of 32 bytes would
// change the calling convention between the builds. Where a vector is one
// register, loads and stores go through an unaligned vector type, so that a
// vector moves whole (a memcpy from memory to memory moves 16 bytes at a
// time, and the 32-byte load that follows waits for both halves).
#if defined(__AVX__)
typedef float V8Unaligned __attribute__((vector_size(32), aligned(4), may_alias));
__attribute__((always_inline)) inline void Load(V8& v, const float* p) {
  v = *reinterpret_cast<const V8Unaligned*>(p);
}
__attribute__((always_inline)) inline void Store(float* p, const V8& v) { *reinterpret_cast<V8Unaligned*>(p) = v; }
#else
__attribute__((always_inline)) inline void Load(V8& v, const float* p) { std::memcpy(&v, p, sizeof v); }
__attribute__((always_inline)) inline void Store(float* p, const V8& v) { std::memcpy(p, &v, sizeof v); }
#endif
// A row of eight constants (a twiddle row) into every eight-float part of v.
__attribute__((always_inline)) inline void LoadRow(V8& v, const float* p) { Load(v, p); }

// The two four-point transforms of an eight-point one over the rows of (re,
// im), the odd one times W8^k: bin k is e[k] + w[k], bin k + 4 is
// e[k] - w[k].
template <class V>
__attribute__((always_inline)) inline void Dft8Halves(const V* re, const V* im, V* er, V* ei, V* wr, V* wi) {
  V orr[4], oi[4];
  auto dft4 = [](const V* r, const V* i, int first, V* yr, V* yi) {
    const V t0r = r[first] + r[first + 4], t0i = i[first] + i[first + 4];
    const V t1r = r[first] - r[first + 4], t1i = i[first] - i[first + 4];
    const V t2r = r[first + 2] + r[first + 6], t2i = i[first + 2] + i[first + 6];
    const V t3r = r[first + 2] - r[first + 6], t3i = i[first + 2] - i[first + 6];
    yr[0] = t0r + t2r;
    yi[0] = t0i + t2i;
    yr[2] = t0r - t2r;
    yi[2] = t0i - t2i;
    yr[1] = t1r + t3i;  // t1 - i t3
    yi[1] = t1i - t3r;
    yr[3] = t1r - t3i;  // t1 + i t3
    yi[3] = t1i + t3r;
  };
  dft4(re, im, 0, er, ei);
  dft4(re, im, 1, orr, oi);
  wr[0] = orr[0];
  wi[0] = oi[0];
  wr[1] = kHalfRoot * (orr[1] + oi[1]);
  wi[1] = kHalfRoot * (oi[1] - orr[1]);
  wr[2] = oi[2];
  wi[2] = -orr[2];
  wr[3] = kHalfRoot * (oi[3] - orr[3]);
  wi[3] = -(kHalfRoot * (orr[3] + oi[3]));
}

// Eight-point forward transforms of the eight columns of (re, im) in place:
// row k of the result is bin k.
template <class V>
__attribute__((always_inline)) inline void Dft8(V* re, V* im) {
  V er[4], ei[4], wr[4], wi[4];
  Dft8Halves(re, im, er, ei, wr, wi);
  for (int k = 0; k < 4; ++k) {
    re[k] = er[k] + wr[k];
    im[k] = ei[k] + wi[k];
    re[k + 4] = er[k] - wr[k];
    im[k + 4] = ei[k] - wi[k];
  }
}

// Moves only, so the build's own shuffles serve.
__attribute__((always_inline)) inline void Transpose8(V8* rows) {
#if defined(__AVX__)
  __m256 r[8], t[8];
  std::memcpy(r, rows, sizeof r);
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    r[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
    r[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xEE);
    r[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
    r[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
  }
  for (int i = 0; i < 4; ++i) {
    t[i] = _mm256_permute2f128_ps(r[i], r[i + 4], 0x20);
    t[i + 4] = _mm256_permute2f128_ps(r[i], r[i + 4], 0x31);
  }
  std::memcpy(rows, t, sizeof t);
#else
  // Row r is q[2 r] (columns 0-3) and q[2 r + 1] (columns 4-7); the 4 x 4
  // blocks change places and are transposed each.
  __m128 q[16];
  std::memcpy(q, rows, sizeof q);
  __m128 out[16];
  for (int bi = 0; bi < 2; ++bi)
    for (int bj = 0; bj < 2; ++bj) {
      __m128 a = q[2 * (4 * bi + 0) + bj], b = q[2 * (4 * bi + 1) + bj];
      __m128 c = q[2 * (4 * bi + 2) + bj], d = q[2 * (4 * bi + 3) + bj];
      _MM_TRANSPOSE4_PS(a, b, c, d);
      out[2 * (4 * bj + 0) + bi] = a;
      out[2 * (4 * bj + 1) + bi] = b;
      out[2 * (4 * bj + 2) + bi] = c;
      out[2 * (4 * bj + 3) + bi] = d;
    }
  std::memcpy(rows, out, sizeof out);
#endif
}

#if defined(__AVX512F__)
// In the AVX-512 build two transforms run side by side in 16-float vectors:
// the low half of each row one transform's eight columns, the high half the
// other's; every value takes the operations of the eight-float path.
typedef float V16 __attribute__((vector_size(64)));
typedef float V16Unaligned __attribute__((vector_size(64), aligned(4), may_alias));
__attribute__((always_inline)) inline void Load(V16& v, const float* p) {
  v = *reinterpret_cast<const V16Unaligned*>(p);
}
__attribute__((always_inline)) inline void Store(float* p, const V16& v) { *reinterpret_cast<V16Unaligned*>(p) = v; }
__attribute__((always_inline)) inline void LoadRow(V16& v, const float* p) {
  V8 row;
  Load(row, p);
  v = __builtin_shufflevector(row, row, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
}
__attribute__((always_inline)) inline V8 Low(const V16& v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7); }
__attribute__((always_inline)) inline V8 High(const V16& v) {
  return __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}
__attribute__((always_inline)) inline void Join(V16& v, const V8& low, const V8& high) {
  v = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
__attribute__((always_inline)) inline void JoinLoad(V16& v, const float* low, const float* high) {
  V8 l, h;
  Load(l, low);
  Load(h, high);
  Join(v, l, h);
}
__attribute__((always_inline)) inline void StoreHalves(float* low, float* high, const V16& v) {
  Store(low, Low(v));
  Store(high, High(v));
}
__attribute__((always_inline)) inline void Hold(V16& v) { asm("" : "+v"(v)); }
// The low (high) halves of a and b as one vector: bins 16 k .. 16 k + 15 of
// the first (second) of two transforms run side by side.
__attribute__((always_inline)) inline V16 Lows(const V16& a, const V16& b) {
  return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
}
__attribute__((always_inline)) inline V16 Highs(const V16& a, const V16& b) {
  return __builtin_shufflevector(a, b, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
}

// Sixteen floats at p from a and b, and back.
__attribute__((always_inline)) inline void StoreJoined(float* p, const V8& a, const V8& b) {
  V16 v;
  Join(v, a, b);
  Store(p, v);
}
__attribute__((always_inline)) inline void LoadSplit(V8& a, V8& b, const float* p) {
  V16 v;
  Load(v, p);
  a = Low(v);
  b = High(v);
}

// Transpose8 on each half.
__attribute__((always_inline)) inline void Transpose8(V16* rows) {
  V16 r[8], t[8];
  for (int i = 0; i < 8; ++i) r[i] = rows[i];
  for (int i = 0; i < 8; i += 2) {
    t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12, 28, 13, 29);
    t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27, 14, 30, 15, 31);
  }
  for (int i = 0; i < 8; i += 4) {
    r[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29);
    r[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31);
    r[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29);
    r[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31);
  }
  // Per half, the low (high) four of r[i] and of r[i + 4].
  for (int i = 0; i < 4; ++i) {
    rows[i] = __builtin_shufflevector(r[i], r[i + 4], 0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    rows[i + 4] = __builtin_shufflevector(r[i], r[i + 4], 4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
  }
}
#endif

// Rows 1 .. Rows - 1 of (re, im) times their twiddles (row 0's are all 1).
template <int Rows, int Half, class V>
__attribute__((always_inline)) inline void Twiddle(V* re, V* im, const Twiddles<Rows, Half>& t) {
  for (int r = 1; r < Rows; ++r) {
    V tr, ti;
    LoadRow(tr, t.re[r]);
    LoadRow(ti, t.im[r]);
    const V yr = re[r] * tr - im[r] * ti;
    const V yi = re[r] * ti + im[r] * tr;
    re[r] = yr;
    im[r] = yi;
  }
}

// The 64-point transform up to its last eight-point transforms: element
// (a, b) of the rows is x[8 a + b]; the columns' transforms give Y(k1, b),
// times the twiddles, transposed to rows b, columns k1, whose transforms
// down the columns then give X(k2, k1), bin 8 k2 + k1.
template <class V>
__attribute__((always_inline)) inline void Fft64FirstPass(V* re, V* im) {
  Dft8(re, im);
  Twiddle(re, im, kTwiddles);
  Transpose8(re);
  Transpose8(im);
}

// Where a vector is one register the transforms go inline; where it is a
// pair (the SSE builds) they stay calls, which spill less.
#if defined(__AVX__)
#define BRELVOX_FFT64_INLINE __attribute__((always_inline))
#else
#define BRELVOX_FFT64_INLINE __attribute__((noinline))
#endif

// The forward transform of the rows of (re, im) (natural order, row r
// points 8 r .. 8 r + 7) in place, row r bins 8 r .. 8 r + 7.
template <class V>
__attribute__((always_inline)) inline void Fft64Rows(V* re, V* im) {
  Fft64FirstPass(re, im);
  Dft8(re, im);
}

// The same into y, natural order.
BRELVOX_FFT64_INLINE inline void Fft64(FirSpectrum64& y, V8* re, V8* im) {
  Fft64Rows(re, im);
#if defined(__AVX512F__)
  for (int k = 0; k < 4; ++k) {
    StoreJoined(y.re + 16 * k, re[2 * k], re[2 * k + 1]);
    StoreJoined(y.im + 16 * k, im[2 * k], im[2 * k + 1]);
  }
#else
  for (int r = 0; r < 8; ++r) {
    Store(y.re + 8 * r, re[r]);
    Store(y.im + 8 * r, im[r]);
  }
#endif
}

// The rows of y with re and im swapped: the inverse transform is the forward
// one on them, swapped back.
template <int Points>
__attribute__((always_inline)) inline void LoadSwapped(V8* re, V8* im, const FirSpectrum<Points>& y) {
#if defined(__AVX512F__)
  for (int k = 0; k < Points / 16; ++k) {
    LoadSplit(im[2 * k], im[2 * k + 1], y.re + 16 * k);
    LoadSplit(re[2 * k], re[2 * k + 1], y.im + 16 * k);
  }
#else
  for (int r = 0; r < Points / 8; ++r) {
    Load(re[r], y.im + 8 * r);
    Load(im[r], y.re + 8 * r);
  }
#endif
}

// Points 32 .. 63 of the inverse transform of a spectrum whose rows are
// (re, im) swapped (LoadSwapped), unscaled (the forward one with re and im
// swapped): row k of (tr, ti) is points 32 + 8 k .. 39 + 8 k.
template <class V>
__attribute__((always_inline)) inline void InverseFft64LastRows(V* tr, V* ti, V* re, V* im) {
  Fft64FirstPass(re, im);
  V er[4], ei[4], wr[4], wi[4];
  Dft8Halves(re, im, er, ei, wr, wi);
  for (int k = 0; k < 4; ++k) {
    ti[k] = er[k] - wr[k];
    tr[k] = ei[k] - wi[k];
  }
}

// The same of y.
BRELVOX_FFT64_INLINE inline void InverseFft64Last(V8* tr, V8* ti, const FirSpectrum64& y) {
  V8 re[8], im[8];
  LoadSwapped(re, im, y);
  InverseFft64LastRows(tr, ti, re, im);
}

// Sixteen-point forward transforms of the eight columns of the 16 rows of
// (re, im) in place, row k of the result bin k: the eight-point transforms
// of the even rows (e) and of the odd rows (o), then bin k is
// e[k] + W16^k o[k] and bin k + 8 is e[k] - W16^k o[k].
template <class V>
__attribute__((always_inline)) inline void Dft16(V* re, V* im) {
  V er[8], ei[8], orr[8], oi[8];
  for (int m = 0; m < 8; ++m) {
    er[m] = re[2 * m];
    ei[m] = im[2 * m];
    orr[m] = re[2 * m + 1];
    oi[m] = im[2 * m + 1];
  }
  Dft8(er, ei);
  Dft8(orr, oi);
  for (int k = 0; k < 8; ++k) {
    V wr, wi;
    if (k == 0) {
      wr = orr[0];
      wi = oi[0];
    } else if (k == 2) {
      wr = kHalfRoot * (orr[2] + oi[2]);
      wi = kHalfRoot * (oi[2] - orr[2]);
    } else if (k == 4) {
      wr = oi[4];
      wi = -orr[4];
    } else if (k == 6) {
      wr = kHalfRoot * (oi[6] - orr[6]);
      wi = -(kHalfRoot * (orr[6] + oi[6]));
    } else {
      const float c = kW16.re[k], n = kW16.im[k];
      wr = orr[k] * c - oi[k] * n;
      wi = orr[k] * n + oi[k] * c;
    }
    re[k] = er[k] + wr;
    im[k] = ei[k] + wi;
    re[k + 8] = er[k] - wr;
    im[k + 8] = ei[k] - wi;
  }
}

// The 128-point transform up to its last eight-point transforms: element
// (a, b) of the 16 rows is x[8 a + b]; the columns' transforms give Y(k1, b),
// times the twiddles, transposed by halves to rows b, columns k1 (rows 0-7
// for k1 = 0-7, rows 8-15 for k1 = 8-15), whose transforms down the columns
// then give X(k2, k1), bin 16 k2 + k1.
template <class V>
__attribute__((always_inline)) inline void Fft128FirstPass(V* re, V* im) {
  Dft16(re, im);
  Twiddle(re, im, kTwiddles128);
  Transpose8(re);
  Transpose8(re + 8);
  Transpose8(im);
  Transpose8(im + 8);
}

// The forward transform of the 16 rows of (re, im) (natural order, row r
// points 8 r .. 8 r + 7) in place: rows k and 8 + k bins 16 k .. 16 k + 15.
template <class V>
__attribute__((always_inline)) inline void Fft128Rows(V* re, V* im) {
  Fft128FirstPass(re, im);
  Dft8(re, im);
  Dft8(re + 8, im + 8);
}

// The same into y, natural order.
BRELVOX_FFT64_INLINE inline void Fft128(FirSpectrum128& y, V8* re, V8* im) {
  Fft128Rows(re, im);
  for (int k = 0; k < 8; ++k) {
#if defined(__AVX512F__)
    StoreJoined(y.re + 16 * k, re[k], re[8 + k]);
    StoreJoined(y.im + 16 * k, im[k], im[8 + k]);
#else
    Store(y.re + 16 * k, re[k]);
    Store(y.re + 16 * k + 8, re[8 + k]);
    Store(y.im + 16 * k, im[k]);
    Store(y.im + 16 * k + 8, im[8 + k]);
#endif
  }
}

// Points 64 .. 127 of the inverse transform of a spectrum whose rows are
// (re, im) swapped, unscaled: row j of (tr, ti) is points 64 + 8 j .. 71 + 8 j.
template <class V>
__attribute__((always_inline)) inline void InverseFft128LastRows(V* tr, V* ti, V* re, V* im) {
  Fft128FirstPass(re, im);
  for (int h = 0; h < 2; ++h) {
    V er[4], ei[4], wr[4], wi[4];
    Dft8Halves(re + 8 * h, im + 8 * h, er, ei, wr, wi);
    for (int k = 0; k < 4; ++k) {
      ti[2 * k + h] = er[k] - wr[k];
      tr[2 * k + h] = ei[k] - wi[k];
    }
  }
}

// The same of y.
BRELVOX_FFT64_INLINE inline void InverseFft128Last(V8* tr, V8* ti, const FirSpectrum128& y) {
  V8 re[16], im[16];
  LoadSwapped(re, im, y);
  InverseFft128LastRows(tr, ti, re, im);
}

// The transforms by spectrum size, rows of eight points.
__attribute__((always_inline)) inline void Fft(FirSpectrum64& y, V8* re, V8* im) { Fft64(y, re, im); }
__attribute__((always_inline)) inline void Fft(FirSpectrum128& y, V8* re, V8* im) { Fft128(y, re, im); }
__attribute__((always_inline)) inline void InverseFftLast(V8* tr, V8* ti, const FirSpectrum64& y) {
  InverseFft64Last(tr, ti, y);
}
__attribute__((always_inline)) inline void InverseFftLast(V8* tr, V8* ti, const FirSpectrum128& y) {
  InverseFft128Last(tr, ti, y);
}

// Stereo frames p[0 .. 15] into their channels, and back (moves only).
__attribute__((always_inline)) inline void Deinterleave(V8& left, V8& right, const float* p) {
#if defined(__AVX__)
  V8 a, b;
  Load(a, p);
  Load(b, p + 8);
  left = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
  right = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
#else
  __m128 q[4], l[2], r[2];
  for (int i = 0; i < 4; ++i) q[i] = _mm_loadu_ps(p + 4 * i);
  for (int i = 0; i < 2; ++i) {
    l[i] = _mm_shuffle_ps(q[2 * i], q[2 * i + 1], 0x88);
    r[i] = _mm_shuffle_ps(q[2 * i], q[2 * i + 1], 0xDD);
  }
  std::memcpy(&left, l, sizeof left);
  std::memcpy(&right, r, sizeof right);
#endif
}
__attribute__((always_inline)) inline void Interleave(float* p, const V8& left, const V8& right) {
#if defined(__AVX__)
  const V8 a = __builtin_shufflevector(left, right, 0, 8, 1, 9, 2, 10, 3, 11);
  const V8 b = __builtin_shufflevector(left, right, 4, 12, 5, 13, 6, 14, 7, 15);
  Store(p, a);
  Store(p + 8, b);
#else
  __m128 l[2], r[2];
  std::memcpy(l, &left, sizeof l);
  std::memcpy(r, &right, sizeof r);
  for (int i = 0; i < 2; ++i) {
    _mm_storeu_ps(p + 8 * i, _mm_unpacklo_ps(l[i], r[i]));
    _mm_storeu_ps(p + 8 * i + 4, _mm_unpackhi_ps(l[i], r[i]));
  }
#endif
}

// The vector of the products: sixteen bins where the build has them.
#if defined(__AVX512F__)
using VBins = V16;
#else
using VBins = V8;
#endif

// Each spectrum vector is held in a register (fir::Hold): otherwise each
// load is folded into both products that read it, and the loads rather than
// the arithmetic bound the sums.
using fir::Hold;

// y[t] = sum over q ascending of line[newest - q] (a ring of Parts slots)
// times h[t][q], complex per bin, in float, for Tables tables side by side
// (each window spectrum loaded once for all). The bins run a group at a time
// so that the sums stay in registers.
template <int Parts, int Tables, int Points, class V = V8>
inline void SumProductsOf(FirSpectrum<Points>* const (&y)[Tables], const FirSpectrum<Points>* line, int newest,
                          const FirSpectrum<Points>* const (&h)[Tables]) {
  constexpr int kGroups = 4 / Tables;
  constexpr int kWidth = sizeof(V) / sizeof(float);
  static_assert(kGroups * Tables == 4);
  for (int first = 0; first < Points / kWidth; first += kGroups) {
    V sr[Tables][kGroups] = {}, si[Tables][kGroups] = {};
    for (int q = 0; q < Parts; ++q) {
      const int slot = newest - q < 0 ? newest - q + Parts : newest - q;
      for (int g = 0; g < kGroups; ++g) {
        const int at = kWidth * (first + g);
        V xr, xi;
        Load(xr, line[slot].re + at);
        Load(xi, line[slot].im + at);
        Hold(xr);
        Hold(xi);
        for (int t = 0; t < Tables; ++t) {
          V hr, hi;
          Load(hr, h[t][q].re + at);
          Load(hi, h[t][q].im + at);
          Hold(hr);
          Hold(hi);
          sr[t][g] = sr[t][g] + (xr * hr - xi * hi);
          si[t][g] = si[t][g] + (xr * hi + xi * hr);
        }
      }
    }
    for (int t = 0; t < Tables; ++t)
      for (int g = 0; g < kGroups; ++g) {
        Store(y[t]->re + kWidth * (first + g), sr[t][g]);
        Store(y[t]->im + kWidth * (first + g), si[t][g]);
      }
  }
}

template <int Parts, class V = V8, int Points>
inline void SumProducts(FirSpectrum<Points>& y, const FirSpectrum<Points>* line, int newest,
                        const FirSpectrum<Points>* h) {
  FirSpectrum<Points>* const out[1] = {&y};
  const FirSpectrum<Points>* const tables[1] = {h};
  SumProductsOf<Parts, 1, Points, V>(out, line, newest, tables);
}

// A stereo state's ring and a table's spectra at partition size P.
template <int P, class State>
__attribute__((always_inline)) inline auto* RingOf(State& st) {
  if constexpr (P == kFirWidePartition) return st.wide;
  else return st.line;
}
template <int P, int Taps>
__attribute__((always_inline)) inline const auto* PartsOf(const FirPartSpectra<Taps>& h) {
  if constexpr (P == kFirWidePartition) return h.wide;
  else return h.part;
}

#if defined(__AVX512F__)
// The spectra are stored and loaded sixteen floats at a time, as the
// products read them: a load that spans two narrower stores still in flight
// waits for both to retire.
// Two forward transforms side by side (rows as for Fft64 and Fft128, the low
// halves one window, the high halves another): y0 into memory, y1 into (yr,
// yi), vector k its bins 16 k .. 16 k + 15.
__attribute__((always_inline)) inline void FftPair(FirSpectrum64& y0, V16* yr, V16* yi, V16* re, V16* im) {
  Fft64Rows(re, im);
  for (int k = 0; k < 4; ++k) {
    Store(y0.re + 16 * k, Lows(re[2 * k], re[2 * k + 1]));
    Store(y0.im + 16 * k, Lows(im[2 * k], im[2 * k + 1]));
    yr[k] = Highs(re[2 * k], re[2 * k + 1]);
    yi[k] = Highs(im[2 * k], im[2 * k + 1]);
  }
}
__attribute__((always_inline)) inline void FftPair(FirSpectrum128& y0, V16* yr, V16* yi, V16* re, V16* im) {
  Fft128Rows(re, im);
  for (int k = 0; k < 8; ++k) {
    Store(y0.re + 16 * k, Lows(re[k], re[8 + k]));
    Store(y0.im + 16 * k, Lows(im[k], im[8 + k]));
    yr[k] = Highs(re[k], re[8 + k]);
    yi[k] = Highs(im[k], im[8 + k]);
  }
}
template <int Points>
__attribute__((always_inline)) inline void StoreSpectrum(FirSpectrum<Points>& y, const V16* yr, const V16* yi) {
  for (int k = 0; k < Points / 16; ++k) {
    Store(y.re + 16 * k, yr[k]);
    Store(y.im + 16 * k, yi[k]);
  }
}

// The rows of y0 and y1 side by side, re and im swapped (LoadSwapped).
template <int Points>
__attribute__((always_inline)) inline void LoadSwappedPair(V16* re, V16* im, const FirSpectrum<Points>& y0,
                                                           const FirSpectrum<Points>& y1) {
  for (int k = 0; k < Points / 16; ++k) {
    V16 r0, r1, i0, i1;
    Load(r0, y0.re + 16 * k);
    Load(r1, y1.re + 16 * k);
    Load(i0, y0.im + 16 * k);
    Load(i1, y1.im + 16 * k);
    re[2 * k] = Lows(i0, i1);
    re[2 * k + 1] = Highs(i0, i1);
    im[2 * k] = Lows(r0, r1);
    im[2 * k + 1] = Highs(r0, r1);
  }
}

// InverseFftLast of y0 (low halves of tr, ti) and y1 (high halves).
__attribute__((always_inline)) inline void InverseFftLastPair(V16* tr, V16* ti, const FirSpectrum64& y0,
                                                              const FirSpectrum64& y1) {
  V16 re[8], im[8];
  LoadSwappedPair(re, im, y0, y1);
  InverseFft64LastRows(tr, ti, re, im);
}
__attribute__((always_inline)) inline void InverseFftLastPair(V16* tr, V16* ti, const FirSpectrum128& y0,
                                                              const FirSpectrum128& y1) {
  V16 re[16], im[16];
  LoadSwappedPair(re, im, y0, y1);
  InverseFft128LastRows(tr, ti, re, im);
}

// SumProductsOf for two windows at once: y0 over the ring from newest0, y1
// over the window after it, next (in registers, not yet in the ring), then
// the ring from newest0. The window that y0 takes at q is the one y1 takes at
// q + 1, so each is loaded once; next enters the ring (slot newest0 + 1, the
// oldest, read last by y0) as each group of bins is done.
template <int Parts, int Tables, int Points>
inline void SumProductsOfPair(FirSpectrum<Points>* const (&y0)[Tables], FirSpectrum<Points>* const (&y1)[Tables],
                              FirSpectrum<Points>* line, int newest0, const V16* nextRe, const V16* nextIm,
                              const FirSpectrum<Points>* const (&h)[Tables]) {
  constexpr int kGroups = 2 / Tables;
  static_assert(kGroups * Tables == 2);
  const int newest1 = newest0 + 1 == Parts ? 0 : newest0 + 1;
  for (int first = 0; first < Points / 16; first += kGroups) {
    V16 ar[Tables][kGroups] = {}, ai[Tables][kGroups] = {}, br[Tables][kGroups] = {}, bi[Tables][kGroups] = {};
    V16 wr[kGroups], wi[kGroups];  // y1's window at q
    for (int g = 0; g < kGroups; ++g) {
      wr[g] = nextRe[first + g];
      wi[g] = nextIm[first + g];
    }
    for (int q = 0; q < Parts; ++q) {
      const int slot = newest0 - q < 0 ? newest0 - q + Parts : newest0 - q;
      for (int g = 0; g < kGroups; ++g) {
        const int at = 16 * (first + g);
        V16 xr, xi;
        Load(xr, line[slot].re + at);
        Load(xi, line[slot].im + at);
        Hold(xr);
        Hold(xi);
        for (int t = 0; t < Tables; ++t) {
          V16 hr, hi;
          Load(hr, h[t][q].re + at);
          Load(hi, h[t][q].im + at);
          Hold(hr);
          Hold(hi);
          ar[t][g] = ar[t][g] + (xr * hr - xi * hi);
          ai[t][g] = ai[t][g] + (xr * hi + xi * hr);
          br[t][g] = br[t][g] + (wr[g] * hr - wi[g] * hi);
          bi[t][g] = bi[t][g] + (wr[g] * hi + wi[g] * hr);
        }
        wr[g] = xr;
        wi[g] = xi;
      }
    }
    for (int g = 0; g < kGroups; ++g) {
      const int at = 16 * (first + g);
      for (int t = 0; t < Tables; ++t) {
        Store(y0[t]->re + at, ar[t][g]);
        Store(y0[t]->im + at, ai[t][g]);
        Store(y1[t]->re + at, br[t][g]);
        Store(y1[t]->im + at, bi[t][g]);
      }
      Store(line[newest1].re + at, nextRe[first + g]);
      Store(line[newest1].im + at, nextIm[first + g]);
    }
  }
}

// Sub-blocks b and b + 1 of PartitionedFirStereo (in and out at sub-block
// b): both windows through one pair of forward transforms, the products of
// each over its own window of the ring (sixteen bins a vector), both inverse
// transforms as one pair.
template <int P, int Parts, class State, class Spectrum>
__attribute__((always_inline)) inline void StereoPair(float* out, const float* in, State& st, Spectrum* line,
                                                      const Spectrum* h) {
  constexpr int kRows = P / 8;
  const int newest0 = st.newest + 1 == Parts ? 0 : st.newest + 1;
  const int newest1 = newest0 + 1 == Parts ? 0 : newest0 + 1;
  st.newest = newest1;
  // Low halves: the last sub-block, then b; high halves: b, then b + 1.
  V16 re[2 * kRows], im[2 * kRows];
  for (int r = 0; r < kRows; ++r) {
    V16 a, c;
    Load(a, in + 16 * r);
    Load(c, in + 2 * P + 16 * r);
    re[kRows + r] = __builtin_shufflevector(a, c, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    im[kRows + r] = __builtin_shufflevector(a, c, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    V8 left, right;
    Load(left, st.previous[0] + 8 * r);
    Load(right, st.previous[1] + 8 * r);
    Join(re[r], left, Low(re[kRows + r]));
    Join(im[r], right, Low(im[kRows + r]));
    Store(st.previous[0] + 8 * r, High(re[kRows + r]));
    Store(st.previous[1] + 8 * r, High(im[kRows + r]));
  }
  // b's products still read the slot of b + 1 (the oldest), so its spectrum
  // enters the ring after them.
  V16 nextRe[kRows], nextIm[kRows];
  FftPair(line[newest0], nextRe, nextIm, re, im);
  Spectrum y0, y1;
  {
    Spectrum* const out0[1] = {&y0};
    Spectrum* const out1[1] = {&y1};
    const Spectrum* const tables[1] = {h};
    SumProductsOfPair<Parts, 1>(out0, out1, line, newest0, nextRe, nextIm, tables);
  }
  V16 yr[kRows], yi[kRows];
  InverseFftLastPair(yr, yi, y0, y1);
  for (int k = 0; k < kRows; ++k) {
    const V16 first =
        __builtin_shufflevector(yr[k], yi[k], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const V16 second =
        __builtin_shufflevector(yr[k], yi[k], 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    Store(out + 16 * k, first);
    Store(out + 2 * P + 16 * k, second);
  }
}
#endif

}  // namespace partitioned

// Frames interleaved stereo frames (a multiple of 32) through the table whose
// spectra are h: out[2n + ch] = sum t = 0..Taps-1 of c[t] s[n - (Taps - 1) + t],
// s the channel's input, by fast convolution of L + i R, in sub-blocks of
// FirPartitionFor<Frames, Taps>. out may be in.
template <int Frames, int Taps>
void PartitionedFirStereo(float* out, const float* in, PartitionedFirStereoState<Taps>& st,
                          const FirPartSpectra<Taps>& h) {
  constexpr int kP = FirPartitionFor<Frames, Taps>;
  constexpr int kRows = kP / 8;  // of a sub-block
  constexpr int kParts = FirPartCount(Taps, kP);
  static_assert(Frames % kP == 0, "whole sub-blocks");
  auto* line = partitioned::RingOf<kP>(st);
  using Spectrum = std::remove_pointer_t<decltype(line)>;
  int b = 0;
#if defined(__AVX512F__)
  for (; b + 2 <= Frames / kP; b += 2)
    partitioned::StereoPair<kP, kParts>(out + 2 * kP * b, in + 2 * kP * b, st, line, partitioned::PartsOf<kP>(h));
#endif
  for (; b < Frames / kP; ++b) {
    const float* x = in + 2 * kP * b;
    int newest = st.newest + 1 == kParts ? 0 : st.newest + 1;
    st.newest = newest;
    // The window: the last sub-block, then this one.
    partitioned::V8 re[2 * kRows], im[2 * kRows];
    for (int r = 0; r < kRows; ++r) {
      partitioned::Load(re[r], st.previous[0] + 8 * r);
      partitioned::Load(im[r], st.previous[1] + 8 * r);
      partitioned::Deinterleave(re[kRows + r], im[kRows + r], x + 16 * r);
      partitioned::Store(st.previous[0] + 8 * r, re[kRows + r]);
      partitioned::Store(st.previous[1] + 8 * r, im[kRows + r]);
    }
    partitioned::Fft(line[newest], re, im);
    Spectrum y;
    partitioned::SumProducts<kParts, partitioned::VBins>(y, line, newest, partitioned::PartsOf<kP>(h));
    partitioned::V8 yr[kRows], yi[kRows];
    partitioned::InverseFftLast(yr, yi, y);
    float* o = out + 2 * kP * b;
    for (int k = 0; k < kRows; ++k) partitioned::Interleave(o + 16 * k, yr[k], yi[k]);
  }
}

}  // namespace brelvox::BRELVOX_ISA_NS
