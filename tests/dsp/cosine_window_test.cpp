/*
 * Compares cosine windows of 185 and 1001 points with the direct cosine sum over their coefficient
 * lists, and checks ends, middle and symmetry. Each window is copied into a vector so that both
 * lengths go through one loop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/cosine_window.h"

namespace brelvox {
namespace {

// Constant term first, then the harmonics with their signs. At the ends all cosines are 1, so the
// plain sum is the end value: 0.53836 - 0.46164 = 0.07672 for Hamming.
constexpr double kHann[2] = {0.5, -0.5};
constexpr double kHamming[2] = {0.53836, -0.46164};
constexpr double kHarris[4] = {0.35875, -0.48829, 0.14128, -0.01168};
constexpr double kNuttall[4] = {0.3635819, -0.4891775, 0.1365995, -0.0106411};

TEST(CosineWindows, EndsMiddleAndShape) {
  struct Case {
    const char* name;
    std::vector<double> window;
    const double* list;
    int terms;
    double end, tolerance;
  } cases[] = {
      {"Hann 185", [] { auto w = HilbertWindowA(kHann); return std::vector<double>(w.begin(), w.end()); }(), kHann, 2, 0.0, 1e-15},
      {"Hamming 185", [] { auto w = HilbertWindowA(kHamming); return std::vector<double>(w.begin(), w.end()); }(), kHamming, 2, 0.07672, 1e-15},
      {"Blackman-Nuttall 185", [] { auto w = HilbertWindowB(kNuttall); return std::vector<double>(w.begin(), w.end()); }(), kNuttall, 4, 0.0003628, 1e-15},
      {"Blackman-Nuttall 1001", [] { auto w = CosTableFill(kNuttall); return std::vector<double>(w.begin(), w.end()); }(), kNuttall, 4, 0.0003628, 1e-15},
      {"Blackman-Harris 1001", [] { auto w = CosTableFill(kHarris); return std::vector<double>(w.begin(), w.end()); }(), kHarris, 4, 0.00006, 1e-15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t last = c.window.size() - 1;
    EXPECT_NEAR(c.window.front(), c.end, c.tolerance);
    EXPECT_EQ(c.window.back(), c.window.front());
    // In the middle the cosines alternate between -1 and 1, so the magnitudes add up to 1. Both
    // lengths are odd, which puts a sample exactly there.
    EXPECT_NEAR(c.window[last / 2], 1.0, 1e-12);
    for (size_t n = 0; n <= last; ++n) {
      // Every harmonic of the list, and none beyond it.
      double expected = c.list[0];
      for (int k = 1; k < c.terms; ++k) expected += c.list[k] * std::cos(2.0 * std::numbers::pi * k * double(n) / double(last));
      ASSERT_NEAR(c.window[n], expected, 1e-13) << n;
      ASSERT_NEAR(c.window[n], c.window[last - n], 1e-13) << n;
    }
  }
  // Sample 46 of 0 to 184 is a quarter of the way, where the cosine is zero and only the constant
  // 0.5 remains.
  EXPECT_NEAR(HilbertWindowA(kHann)[46], 0.5, 1e-15);
}

}  // namespace
}  // namespace brelvox
