/*
 * Tests the vector kernels for fast exp2 and log2 against exact points, against double precision
 * math within an error bound, against scalar calculations bit for bit, and between instruction set
 * builds byte for byte. Inputs reach the kernels through one helper that cuts them into groups of
 * 16 floats. The kernels take no state, so groups and tests do not depend on each other.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/fast_math.h"
#include "dsp/fast_math_kernels.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

const FastMathKernels& Kernels(IsaBuild build = SelectedBuild()) { return BRELVOX_ISA_TABLE(kFastMathKernels, build); }

std::vector<float> Apply(void (*fn)(const float*, float*), std::vector<float> in) {
  // The padding value 1.0 is valid for both functions. The result keeps the padded length, so one
  // input returns 16 floats and callers read only as many as they passed in.
  in.resize((in.size() + 15) / 16 * 16, 1.0f);
  std::vector<float> out(in.size());
  for (size_t i = 0; i < in.size(); i += 16) fn(in.data() + i, out.data() + i);
  return out;
}

TEST(FastExp2Log2, ExactPoints) {
  // The last two log2 rows follow from the bits: 0.0 has exponent field 0, giving 0 - 127; -2.0
  // has 128 plus 256 from the sign bit, giving 384 - 127 = 257.
  struct Case {
    bool exp;
    float in, out;
  } cases[] = {
      {true, 0.0f, 1.0f},   {true, 1.0f, 2.0f},   {true, -1.0f, 0.5f},     {true, 10.0f, 1024.0f},
      {false, 1.0f, 0.0f},  {false, 2.0f, 1.0f},  {false, 0.5f, -1.0f},    {false, 1024.0f, 10.0f},
      {false, 0.0f, -127.0f},  // no argument check: the exponent field alone
      {false, -2.0f, 257.0f},  // the sign bit counts into the exponent
  };
  for (const Case& c : cases) {
    const float out = Apply(c.exp ? Kernels().fastExp2x16 : Kernels().fastLog2x16, {c.in})[0];
    EXPECT_EQ(out, c.out) << (c.exp ? "exp2 " : "log2 ") << c.in;
  }
  // 0.5 rounds up to n = 1 and -0.5 to n = 0: the same polynomial value, one
  // exponent apart.
  const std::vector<float> halves = Apply(Kernels().fastExp2x16, {0.5f, -0.5f});
  EXPECT_EQ(halves[0], 2.0f * halves[1]);
  // 1.5 folds to m = 0.75, e = 1, which is where 0.75 lands from the start.
  const std::vector<float> logs = Apply(Kernels().fastLog2x16, {1.5f, 0.75f});
  EXPECT_NEAR(logs[0], logs[1] + 1.0f, 6e-8f);
  EXPECT_EQ(kFastPowRatioMin, 1.5258786e-8f);
  EXPECT_EQ(kFastPowRatioMax, 32.767982f);
}

TEST(FastExp2Log2, ErrorBound) {
  std::vector<float> x, v;
  for (int i = 0; i <= 400000; ++i) {
    x.push_back(-30.0f + 60.0f * i / 400000.0f);
    v.push_back(std::exp2(-100.0f + 200.0f * i / 400000.0f));
  }
  const std::vector<float> e = Apply(Kernels().fastExp2x16, x);
  const std::vector<float> l = Apply(Kernels().fastLog2x16, v);
  for (size_t i = 0; i < x.size(); ++i) {
    const double exact = std::exp2(double(x[i]));
    ASSERT_LE(std::fabs(e[i] - exact), 1.2e-7 * exact) << "exp2 " << x[i];
    const double log = std::log2(double(v[i]));
    // The bound is relative for large logarithms but absolute below 1, because log2 passes through
    // 0 at v = 1, where a relative bound could not be met.
    ASSERT_LE(std::fabs(l[i] - log), 1.2e-7 * std::max(1.0, std::fabs(log))) << "log2 " << v[i];
  }
}

// The steps of the exponential for one value.
float Exp2Steps(float x) {
  using namespace fast_math;
  const float s = x + 0.5f;
  int32_t n = static_cast<int32_t>(s);
  // The cast truncates toward zero, so negative values need this step to become a floor. For x =
  // -0.75, s = -0.25 truncates to 0, n becomes -1 and f is 0.25.
  if (static_cast<float>(n) > s) --n;
  const float f = x - static_cast<float>(n);
  float p = AddRounded(f * kExpC6, kExpC5);
  for (const double c : {kExpC4, kExpC3, kExpC2, kExpC1}) p = AddRounded(p * f, c);
  const float r = f * p + 1.0f;
  // Adding n to the exponent field multiplies by 2^n without rounding, as long as the result stays
  // a normal float. The unsigned cast lets a negative n wrap to the right subtraction.
  return std::bit_cast<float>(std::bit_cast<uint32_t>(r) + (static_cast<uint32_t>(n) << 23));
}

// Every lane of the vector forms takes the steps of one value: bit for bit,
// over float patterns spread across the whole range (exp2 within its domain).
TEST(FastExp2Log2, LanesEqualTheStepsOfOneValue) {
  std::vector<float> exps, logs;
  // The counter has 64 bits because a 32-bit one would wrap and never reach the end. The stride
  // yields about a million patterns, NaNs and infinities among them.
  for (uint64_t u = 0; u < (uint64_t(1) << 32); u += 4099) {
    const float v = std::bit_cast<float>(uint32_t(u));
    logs.push_back(v);
    // A NaN fails both comparisons, so it goes to the logarithm only.
    if (v > -126.0f && v < 127.0f) exps.push_back(v);
  }
  ASSERT_GT(exps.size(), 100000u);
  const std::vector<float> e = Apply(Kernels().fastExp2x16, exps), l = Apply(Kernels().fastLog2x16, logs);
  size_t expDiffer = 0, logDiffer = 0;
  for (size_t i = 0; i < exps.size(); ++i) expDiffer += std::bit_cast<uint32_t>(e[i]) != std::bit_cast<uint32_t>(Exp2Steps(exps[i]));
  for (size_t i = 0; i < logs.size(); ++i) {
    const float scalar = FastLog2(logs[i]);
    // Comparing bytes lets equal NaN patterns match and tells -0 from 0, neither of which == would
    // do.
    logDiffer += std::memcmp(&l[i], &scalar, sizeof scalar) != 0;
  }
  EXPECT_EQ(expDiffer, 0u);
  EXPECT_EQ(logDiffer, 0u);
}

class FastMathCrossBuild : public test::CrossBuildTest {};

TEST_P(FastMathCrossBuild, SameBytesAsBaseline) {
  const std::vector<float> x = test::RandomFloats(1024, 31, -40.0f, 40.0f);
  const std::vector<float> v = test::RandomFloats(1024, 32, kFastPowRatioMin, kFastPowRatioMax);
  ExpectSameAsBaseline([&](IsaBuild build) {
    std::vector<float> out = Apply(Kernels(build).fastExp2x16, x);
    const std::vector<float> logs = Apply(Kernels(build).fastLog2x16, v);
    out.insert(out.end(), logs.begin(), logs.end());
    return test::BytesOf(out);
  });
}

BRELVOX_CROSS_BUILD_SUITE(FastMathCrossBuild);

}  // namespace
}  // namespace brelvox
