// The fast exp2 and log2 of fast_math.h for the processing builds. The
// polynomials are the Cephes single-precision ones; the constants marked
// double are added to single-precision products in double and the sum is
// rounded to float, every other step rounds to float.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>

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
typedef double D8 __attribute__((vector_size(64)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef uint32_t U8 __attribute__((vector_size(32)));

// p = float(p + constant), the sum taken in double.
inline void AddRounded8(F8& p, double constant) {
  p = __builtin_convertvector(__builtin_convertvector(p, D8) + constant, F8);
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
  F8 p = f * kExpC6;
  AddRounded8(p, kExpC5);
  for (const double c : {kExpC4, kExpC3, kExpC2, kExpC1}) {
    p = p * f;
    AddRounded8(p, c);
  }
  const F8 q = p;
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
  AddRounded8(p, -kLogP7);
  for (const double c : {kLogP6, -kLogP5, kLogP4, -kLogP3, kLogP2, -kLogP1, kLogP0}) {
    p = p * x;
    AddRounded8(p, c);
  }
  const F8 y = x * z * p - 0.5f * z;
  const F8 s = x + y;
  const F8 r = __builtin_convertvector(__builtin_convertvector(s, D8) * kInvLn2 + __builtin_convertvector(e, D8), F8);
  __builtin_memcpy(out, &r, sizeof r);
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
