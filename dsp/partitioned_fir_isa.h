// Partitioned fast convolution (see dsp/partitioned_fir.h) for the per-build
// kernels. The 64-point transform runs as 8 x 8 in split form: eight-point
// transforms down the columns, a twiddle per element, a transpose (moves
// only), eight-point transforms down the columns again. The vectors run
// across the eight independent columns, and the products across bins, so
// every value takes the same operations in the same order in every build (no
// FMA) and every build gives the same bits.
#pragma once

#ifndef BRELVOX_ISA_NS
#error "processing code: include only from sources listed with brelvox_isa_sources()"
#endif

#include <immintrin.h>

#include <cstring>

#include "dsp/partitioned_fir.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace partitioned {

typedef float V8 __attribute__((vector_size(32)));

// cos and sin of pi k / 32 in double, from series on the first octant and
// the exact symmetries; folded at compile time, so alike in every build.
constexpr double kPi = 3.14159265358979323846;
constexpr double OctantSin(int k) {
  const double x = kPi * k / 32.0;
  double term = x, sum = x;
  for (int n = 1; n < 14; ++n) {
    term *= -x * x / ((2.0 * n) * (2.0 * n + 1.0));
    sum += term;
  }
  return sum;
}
constexpr double OctantCos(int k) {
  const double x = kPi * k / 32.0;
  double term = 1.0, sum = 1.0;
  for (int n = 1; n < 14; ++n) {
    term *= -x * x / ((2.0 * n - 1.0) * (2.0 * n));
    sum += term;
  }
  return sum;
}
constexpr double Cos32(int k) {
  k %= 64;
  if (k > 32) return Cos32(64 - k);
  if (k > 16) return -Cos32(32 - k);
  if (k > 8) return OctantSin(16 - k);
  return OctantCos(k);
}
constexpr double Sin32(int k) {
  k %= 64;
  if (k > 32) return -Sin32(64 - k);
  if (k > 16) return Sin32(32 - k);
  if (k > 8) return OctantCos(16 - k);
  return OctantSin(k);
}

// W64^(row x column) = exp(-2 pi i row column / 64).
struct Twiddles {
  float re[8][8];
  float im[8][8];
};
constexpr Twiddles MakeTwiddles() {
  Twiddles t{};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      t.re[r][c] = static_cast<float>(Cos32(r * c));
      t.im[r][c] = static_cast<float>(-Sin32(r * c));
    }
  return t;
}
alignas(32) inline constexpr Twiddles kTwiddles = MakeTwiddles();
inline constexpr float kHalfRoot = static_cast<float>(OctantCos(8));  // sqrt(1/2)

// Vector values pass by reference: a by-value vector of 32 bytes would
// change the calling convention between the builds.
__attribute__((always_inline)) inline void Load(V8& v, const float* p) { std::memcpy(&v, p, sizeof v); }
__attribute__((always_inline)) inline void Store(float* p, const V8& v) { std::memcpy(p, &v, sizeof v); }

// Eight-point forward transforms of the eight columns of (re, im): row k of
// the result is bin k. Radix 2 over two four-point transforms.
__attribute__((always_inline)) inline void Dft8(V8* re, V8* im) {
  V8 er[4], ei[4], orr[4], oi[4];
  auto dft4 = [](const V8* r, const V8* i, int first, V8* yr, V8* yi) {
    const V8 t0r = r[first] + r[first + 4], t0i = i[first] + i[first + 4];
    const V8 t1r = r[first] - r[first + 4], t1i = i[first] - i[first + 4];
    const V8 t2r = r[first + 2] + r[first + 6], t2i = i[first + 2] + i[first + 6];
    const V8 t3r = r[first + 2] - r[first + 6], t3i = i[first + 2] - i[first + 6];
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
  // W8^k times the odd half.
  V8 wr[4], wi[4];
  wr[0] = orr[0];
  wi[0] = oi[0];
  wr[1] = kHalfRoot * (orr[1] + oi[1]);
  wi[1] = kHalfRoot * (oi[1] - orr[1]);
  wr[2] = oi[2];
  wi[2] = -orr[2];
  wr[3] = kHalfRoot * (oi[3] - orr[3]);
  wi[3] = -(kHalfRoot * (orr[3] + oi[3]));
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

// The forward 64-point transform in place, natural order in and out. With
// re and im swapped it is the inverse, unscaled.
inline void Fft64(float* reData, float* imData) {
  V8 re[8], im[8];
  for (int r = 0; r < 8; ++r) {
    Load(re[r], reData + 8 * r);
    Load(im[r], imData + 8 * r);
  }
  // Element (a, b) is x[8 a + b]; the columns' transforms give Y(k1, b).
  Dft8(re, im);
  for (int r = 1; r < 8; ++r) {
    V8 tr, ti;
    Load(tr, kTwiddles.re[r]);
    Load(ti, kTwiddles.im[r]);
    const V8 yr = re[r] * tr - im[r] * ti;
    const V8 yi = re[r] * ti + im[r] * tr;
    re[r] = yr;
    im[r] = yi;
  }
  // Rows b, columns k1; the transforms down the columns give X(k2, k1),
  // bin 8 k2 + k1.
  Transpose8(re);
  Transpose8(im);
  Dft8(re, im);
  for (int r = 0; r < 8; ++r) {
    Store(reData + 8 * r, re[r]);
    Store(imData + 8 * r, im[r]);
  }
}

// sum += x h per bin, complex, for bins [8 first, 8 first + 8 Groups).
template <int Groups>
__attribute__((always_inline)) inline void AddProducts(V8* sr, V8* si, const FirSpectrum64& x, const FirSpectrum64& h,
                                                       int first) {
  for (int g = 0; g < Groups; ++g) {
    V8 xr, xi, hr, hi;
    Load(xr, x.re + 8 * (first + g));
    Load(xi, x.im + 8 * (first + g));
    Load(hr, h.re + 8 * (first + g));
    Load(hi, h.im + 8 * (first + g));
    sr[g] = sr[g] + (xr * hr - xi * hi);
    si[g] = si[g] + (xr * hi + xi * hr);
  }
}

// y[t] = sum over q ascending of line[newest - q] (a ring of Parts slots)
// times h[t][q], complex per bin, in float, for Tables tables side by side
// (each window spectrum loaded once for all). The bins run a group at a time
// so that the sums stay in registers.
template <int Parts, int Tables>
inline void SumProductsOf(FirSpectrum64* const (&y)[Tables], const FirSpectrum64* line, int newest,
                          const FirSpectrum64* const (&h)[Tables]) {
  constexpr int kGroups = 4 / Tables;
  static_assert(kGroups * Tables == 4);
  for (int first = 0; first < 8; first += kGroups) {
    V8 sr[Tables][kGroups] = {}, si[Tables][kGroups] = {};
    for (int q = 0; q < Parts; ++q) {
      const int slot = newest - q < 0 ? newest - q + Parts : newest - q;
      for (int t = 0; t < Tables; ++t) AddProducts<kGroups>(sr[t], si[t], line[slot], h[t][q], first);
    }
    for (int t = 0; t < Tables; ++t)
      for (int g = 0; g < kGroups; ++g) {
        Store(y[t]->re + 8 * (first + g), sr[t][g]);
        Store(y[t]->im + 8 * (first + g), si[t][g]);
      }
  }
}

template <int Parts>
inline void SumProducts(FirSpectrum64& y, const FirSpectrum64* line, int newest, const FirSpectrum64* h) {
  FirSpectrum64* const out[1] = {&y};
  const FirSpectrum64* const tables[1] = {h};
  SumProductsOf<Parts, 1>(out, line, newest, tables);
}

}  // namespace partitioned

// Frames interleaved stereo frames (a multiple of 32) through the table whose
// spectra are h: out[2n + ch] = sum t = 0..Taps-1 of c[t] s[n - (Taps - 1) + t],
// s the channel's input, by fast convolution of L + i R. out may be in.
template <int Frames, int Taps>
void PartitionedFirStereo(float* out, const float* in, PartitionedFirStereoState<Taps>& st,
                          const FirPartSpectra<Taps>& h) {
  constexpr int kP = kFirPartition;
  constexpr int kParts = FirPartSpectra<Taps>::kParts;
  static_assert(Frames % kP == 0, "whole sub-blocks");
  for (int b = 0; b < Frames / kP; ++b) {
    const float* x = in + 2 * kP * b;
    int newest = st.newest + 1 == kParts ? 0 : st.newest + 1;
    st.newest = newest;
    FirSpectrum64& w = st.line[newest];
    std::memcpy(w.re, st.previous[0], sizeof st.previous[0]);
    std::memcpy(w.im, st.previous[1], sizeof st.previous[1]);
    for (int n = 0; n < kP; ++n) {
      w.re[kP + n] = x[2 * n];
      w.im[kP + n] = x[2 * n + 1];
    }
    std::memcpy(st.previous[0], w.re + kP, sizeof st.previous[0]);
    std::memcpy(st.previous[1], w.im + kP, sizeof st.previous[1]);
    partitioned::Fft64(w.re, w.im);
    FirSpectrum64 y;
    partitioned::SumProducts<kParts>(y, st.line, newest, h.part);
    partitioned::Fft64(y.im, y.re);
    float* o = out + 2 * kP * b;
    for (int n = 0; n < kP; ++n) {
      o[2 * n] = y.re[kP + n];
      o[2 * n + 1] = y.im[kP + n];
    }
  }
}

}  // namespace brelvox::BRELVOX_ISA_NS
