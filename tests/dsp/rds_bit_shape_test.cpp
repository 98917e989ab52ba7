/*
 * Checks the RDS bit pulse and its timing: nineteen bit periods of whole samples lasting 3072 in
 * all, and one sampled pulse that four overlapping bits read at different delays. Each test gets
 * its shape from Built, which runs the table's builder first. Timing and amplitude are tested on
 * the selected build, then the bytes are compared across builds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "dsp/rds_bit_shape.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

const RdsBitShape& Built(IsaBuild build = SelectedBuild()) {
  // A failure here is only recorded; the reference is still returned.
  EXPECT_TRUE(RdsBitShapeTable(build));
  return *BRELVOX_ISA_TABLE(kRdsBitShape, build);
}

TEST(RdsBitShape, PeriodsAndFractions) {
  EXPECT_EQ(std::accumulate(std::begin(kRdsBitPattern), std::end(kRdsBitPattern), 0), 3072);
  const RdsBitShape& shape = Built();
  EXPECT_EQ(shape.length, 648);
  // A bit lasts 3072 / 19 = 161 13/19 samples, so the fraction moves by 6/19 per period, modulo
  // one: 9, 15, then 21 - 19 = 2.
  const int nineteenths[kRdsBitPeriods] = {9, 15, 2, 8, 14, 1, 7, 13, 0, 6, 12, 18, 5, 11, 17, 4, 10, 16, 3};
  for (int j = 0; j < kRdsBitPeriods; ++j) {
    const RdsBitPeriod& period = shape.periods[j];
    EXPECT_EQ(period.samples, kRdsBitPattern[j]);
    EXPECT_NEAR(period.fractions[0], nineteenths[j] / 19.0, 1e-6) << j;
    for (int m = 1; m < 4; ++m) {
      // Slot m belongs to the bit begun m periods earlier, wrapping round the pattern: j = 0, m =
      // 1 gives period 18.
      const int previous = (j - m + kRdsBitPeriods) % kRdsBitPeriods;
      EXPECT_EQ(period.fractions[m], shape.periods[previous].fractions[0]);
      EXPECT_EQ(period.delays[m] - period.delays[m - 1], kRdsBitPattern[previous]);
    }
    EXPECT_EQ(period.delays[0], 0);
  }
  EXPECT_EQ(shape.periods[8].fractions[0], 0.0f);
}

TEST(RdsBitShape, PulseTable) {
  const RdsBitShape& shape = Built();
  const float* t = shape.table;
  EXPECT_NEAR(t[0], -0.00179, 1e-5);
  EXPECT_NEAR(t[647], 0.00180, 1e-5);
  EXPECT_NEAR(t[323], -0.0328, 1e-4);  // the sign changes between 323 and 324
  EXPECT_NEAR(t[324], 0.0061, 1e-4);
  EXPECT_NEAR(*std::min_element(t, t + 648), -0.9452, 1e-4);
  EXPECT_NEAR(*std::max_element(t, t + 648), 0.9453, 1e-4);
  // Before scaling: the largest sum of four pulse magnitudes a bit apart.
  double largest = 0.0;
  for (int i = 0; i < 648; ++i) {
    double sum = 0.0;
    // Index 0 lies 6153 / 19 = 323.84 samples before the pulse's zero point, hence the sign change
    // after 323.
    for (int m = 0; m < 4; ++m) sum += std::fabs(RdsBitPulse(-6153.0 / 19.0 + i + m * 3072.0 / 19.0));
    largest = std::max(largest, sum);
  }
  EXPECT_NEAR(largest, 1.0588, 1e-4);
  // As the modulator reads it: every read stays inside the table and four
  // overlapping unit pulses never exceed 1.
  double loudest = 0.0;
  int lastRead = 0;
  for (const RdsBitPeriod& period : shape.periods)
    for (int b = 0; b < period.samples; ++b) {
      double sum = 0.0;
      for (int m = 0; m < 4; ++m) {
        const int i = b + period.delays[m];
        // Interpolation reads t[i + 1] even at fraction 0, so i may reach 646 at most; the assert
        // stops the test before a read past the end.
        ASSERT_LT(i + 1, shape.length);
        lastRead = std::max(lastRead, i + 1);
        sum += std::fabs(t[i] + (t[i + 1] - t[i]) * period.fractions[m]);
      }
      loudest = std::max(loudest, sum);
    }
  EXPECT_EQ(lastRead, shape.length - 1);
  EXPECT_LE(loudest, 1.0);
  EXPECT_GT(loudest, 0.999);
  // A second run recomputes the same values into the same table.
  const std::vector<float> before(t, t + 648);
  // t points into the table being rewritten, so the comparison needs the copy.
  EXPECT_EQ(Built().table, t);
  EXPECT_EQ(std::vector<float>(t, t + 648), before);
}

class RdsBitShapeCrossBuild : public test::CrossBuildTest {};

TEST_P(RdsBitShapeCrossBuild, EachBuildHoldsTheSameTable) {
  ExpectSameAsBaseline([&](IsaBuild build) {
    const RdsBitShape& shape = Built(build);
    test::Bytes bytes = test::BytesOf(shape.periods, kRdsBitPeriods);
    const test::Bytes table = test::BytesOf(shape.table, shape.length);
    bytes.insert(bytes.end(), table.begin(), table.end());
    return bytes;
  });
}

BRELVOX_CROSS_BUILD_SUITE(RdsBitShapeCrossBuild);

}  // namespace
}  // namespace brelvox
