// The fast exp2 and log2 of fast_math.h for the processing builds. The
// polynomials are the Cephes single-precision ones; the constants marked
// double are added to single-precision products in double and the sum is
// rounded to float, every other step rounds to float.
#pragma once

#include <bit>
#include <cstdint>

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

}  // namespace fast_math

inline void FastExp2x16(const float* in, float* out) {
  using namespace fast_math;
  for (int i = 0; i < 16; ++i) {
    const float x = in[i];
    // n = floor(x + 0.5) without a library call: truncate, then step down
    // where truncation went up.
    const float s = x + 0.5f;
    int32_t n = static_cast<int32_t>(s);
    n -= static_cast<float>(n) > s ? 1 : 0;
    const float f = x - static_cast<float>(n);
    float p = AddRounded(f * kExpC6, kExpC5);
    p = AddRounded(p * f, kExpC4);
    p = AddRounded(p * f, kExpC3);
    p = AddRounded(p * f, kExpC2);
    const float q = AddRounded(p * f, kExpC1);
    const float r = f * q + 1.0f;
    // 2^n by adding n to the exponent field (no guard for n outside -126..127).
    out[i] = std::bit_cast<float>(std::bit_cast<uint32_t>(r) + (static_cast<uint32_t>(n) << 23));
  }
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
  for (int i = 0; i < 16; ++i) out[i] = FastLog2(in[i]);
}

}  // namespace brelvox
