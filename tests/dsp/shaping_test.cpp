/*
 * Checks how ComputeDriveBalanceCoeffs turns an amount and a percentage into a record of curve
 * gain, balance, four gains and an enabled flag. The amount feeds the curve gain alone and the
 * percentage the balance and gains, so the tests vary one while holding the other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dsp/shaping.h"

namespace brelvox {
namespace {

TEST(DriveBalance, CurveGainFollowsTheAmount) {
  // Zero tolerance demands the exact float. Amounts are limited to 0 through 20, so -3 gives what
  // 0 gives and 35 what 20 gives.
  const struct {
    double amount;
    float curveGain;
    float tolerance;
  } cases[] = {{0, 0.0f, 0}, {-3, 0.0f, 0}, {20, 1.5000457763671875f, 0}, {35, 1.5000457763671875f, 0},
               {10, 0.38947f, 1e-5f}, {16, 0.82929f, 1e-5f}};
  for (const auto& c : cases) {
    DriveBalanceCoeffs record{};
    EXPECT_EQ(ComputeDriveBalanceCoeffs(&record, true, c.amount, 50), &record);
    EXPECT_NEAR(record.curveGain, c.curveGain, c.tolerance) << c.amount;
  }
}

TEST(DriveBalance, BalanceSetsTheFourGains) {
  // Balance is (50 - percentage) / 50, held within -1 and 1: 75 gives -0.5. The first two gains
  // then share 2.3561585 in the ratio 1 to |balance|, here 1.5707724 and 0.7853862.
  const struct {
    double percentage;
    float balance;
    float gains[4];
  } cases[] = {
      {50, 0.0f, {-2.3561585f, 0.0f, 2.3561585f, 0.0f}},
      {0, 1.0f, {-1.1780793f, 1.1780793f, 1.1780793f, -1.1780793f}},
      {-20, 1.0f, {-1.1780793f, 1.1780793f, 1.1780793f, -1.1780793f}},
      {100, -1.0f, {-1.1780793f, -1.1780793f, 1.1780793f, 1.1780793f}},
      {250, -1.0f, {-1.1780793f, -1.1780793f, 1.1780793f, 1.1780793f}},
      {75, -0.5f, {-1.5707724f, -0.7853862f, 1.5707724f, 0.7853862f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percentage);
    DriveBalanceCoeffs record{};
    ComputeDriveBalanceCoeffs(&record, true, 10, c.percentage);
    EXPECT_EQ(record.enabled, 1);
    EXPECT_EQ(record.balance, c.balance);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(record.gains[i], c.gains[i]) << i;
  }
}

TEST(DriveBalance, DisabledChangesOnlyTheFlag) {
  DriveBalanceCoeffs record;
  // A non-zero fill makes stray writes of zero visible.
  std::memset(&record, 0x7F, sizeof record);
  DriveBalanceCoeffs before = record;
  ComputeDriveBalanceCoeffs(&record, false, 10, 50);
  EXPECT_EQ(record.enabled, 0);
  EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(&record) + 1, reinterpret_cast<char*>(&before) + 1, sizeof record - 1),
            0);
}

TEST(DriveBalance, NaNSettingsPropagate) {
  DriveBalanceCoeffs record{};
  ComputeDriveBalanceCoeffs(&record, true, NAN, 50);
  EXPECT_TRUE(std::isnan(record.curveGain));
  EXPECT_FALSE(std::isnan(record.gains[0]));
  ComputeDriveBalanceCoeffs(&record, true, 10, NAN);
  EXPECT_TRUE(std::isnan(record.balance));
  for (float gain : record.gains) EXPECT_TRUE(std::isnan(gain));
}

}  // namespace
}  // namespace brelvox
