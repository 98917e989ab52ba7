/*
 * Tests the filter designs numerically. Bessel values and interpolator taps are compared with
 * stored numbers, while the sine table is judged by its symmetry and by the response that
 * Magnitude computes from its taps. Frequencies are in cycles per sample, so 0.5 is the upper
 * limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "dsp/kaiser_design.h"

namespace brelvox {
namespace {

// Sums the Fourier series directly at one frequency; taking the absolute value drops the phase of
// the filter's delay, so a passband reads as 1.0.
double Magnitude(const float* h, int taps, double frequency) {
  std::complex<double> sum = 0.0;
  for (int k = 0; k < taps; ++k) sum += double(h[k]) * std::polar(1.0, -2.0 * std::numbers::pi * frequency * k);
  return std::abs(sum);
}

TEST(KaiserDesign, BesselI0) {
  struct Case {
    double x, i0;
  } cases[] = {{0.0, 1.0}, {1.0, 1.2660658777520082}, {4.0, 11.301921952136330}, {6.0, 67.234406976477968}};
  for (const Case& c : cases) EXPECT_NEAR(BesselI0(c.x), c.i0, 1e-15 * c.i0) << c.x;
}

TEST(KaiserDesign, SineTablesAreAHalfBandLowPassForAQuarter) {
  float h[kSineTableTaps];
  EXPECT_EQ(DesignSineTables(h, 0.25f), h);
  // The centre tap is twice the cutoff: 0.25 gives 0.5, and 0.1 below gives 0.2.
  EXPECT_EQ(h[130], 0.5f);
  // At a quarter cutoff sin(pi * d / 2) vanishes for even d, hence the zero taps.
  for (int d = 2; d <= 130; d += 2) {
    EXPECT_NEAR(h[130 + d], 0.0f, 3e-6f) << d;
    EXPECT_NEAR(h[130 - d], 0.0f, 3e-6f) << d;
  }
  for (int d = 1; d <= 130; ++d) EXPECT_NEAR(h[130 + d], h[130 - d], 5e-6f) << d;
  EXPECT_NEAR(Magnitude(h, kSineTableTaps, 0.0), 1.0, 1e-4);
  // Kaiser beta 6: passband and stopband within about -64 dB.
  for (double f = 0.0; f <= 0.5; f += 0.001) {
    const double m = Magnitude(h, kSineTableTaps, f);
    if (f <= 0.24) {
      ASSERT_NEAR(m, 1.0, 1e-3) << f;
    }
    if (f >= 0.26) {
      ASSERT_LT(m, 1e-3) << f;
    }
  }
  // Another cutoff moves the edge.
  DesignSineTables(h, 0.1f);
  EXPECT_EQ(h[130], 0.2f);
  EXPECT_NEAR(Magnitude(h, kSineTableTaps, 0.08), 1.0, 1e-3);
  EXPECT_LT(Magnitude(h, kSineTableTaps, 0.12), 1e-3);
}

TEST(KaiserDesign, HalfSampleInterpolator) {
  const float expected[kHalfSampleTaps] = {-0.027092086f, 0.072745385f, -0.176503709f, 0.63085041f,
                                           0.63085041f,   -0.176503709f, 0.072745385f, -0.027092086f};
  float taps[kHalfSampleTaps];
  DesignHalfSampleInterpolator(taps);
  float sum = 0.0f;
  for (int i = 0; i < kHalfSampleTaps; ++i) {
    EXPECT_NEAR(taps[i], expected[i], 1e-7f) << i;
    sum += taps[i];
  }
  // The sum of the taps is the gain at frequency zero.
  EXPECT_NEAR(sum, 1.0f, 2e-7f);
}

}  // namespace
}  // namespace brelvox
