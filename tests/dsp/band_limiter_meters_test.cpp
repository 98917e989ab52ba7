#include "dsp/band_limiter_meters.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/band_meter.h"
#include "tests/dsp/agc_test_util.h"

namespace brelvox {
namespace {

constexpr int N = 32;
constexpr int kBlocksPerSecond = 1500;

const BandLimiterMeterKernels<N>& Kernels() {
  return BRELVOX_ISA_TABLE(kBandLimiterMeterKernels, SelectedBuild()).For<N>();
}

TEST(BandLimiterPeakMeter, ClickFallsHoldsAndMeetsAtMinus80) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels();
  BandLimiterPeakState state{};
  BandPeakMeterRecord record;
  BandLimiterBlock<N> block{};
  block.s[6 * 10 + 0] = 1.0f;  // band 0, first channel
  k.meterBallisticsPeakB6(block, state, record);
  EXPECT_EQ(record.peak[0], 1.0f);
  EXPECT_EQ(record.held[0], 1.0f);
  block = {};
  int metAt = 0;
  for (int b = 1; b <= 5 * kBlocksPerSecond && !metAt; ++b) {
    k.meterBallisticsPeakB6(block, state, record);
    if (b == kBlocksPerSecond) {
      EXPECT_NEAR(test::Db(record.peak[0]), -20.0, 0.01);
    }
    if (b == 2 * kBlocksPerSecond - 10) {
      EXPECT_EQ(record.held[0], 1.0f);  // held for 2 s
    }
    if (b == 3 * kBlocksPerSecond) {
      EXPECT_NEAR(test::Db(record.held[0]), -40.0, 0.1);
    }
    if (b > 10 && record.held[0] <= record.peak[0]) metAt = b;
  }
  // 20 dB/s and, after 2 s, 40 dB/s meet 4 s after the click at -80 dB.
  EXPECT_NEAR(double(metAt) / kBlocksPerSecond, 4.0, 0.01);
  EXPECT_NEAR(test::Db(record.held[0]), -80.0, 0.1);
  EXPECT_EQ(state.hold[0], 2.0f);  // holds again there
  EXPECT_EQ(record.peak[1], 0.0f);

  // A new peak above the held value during the hold restarts the hold there.
  BandLimiterPeakState s{};
  block.s[6 * 3 + 4] = 0.5f;
  k.meterBallisticsPeakB6(block, s, record);
  BandLimiterBlock<N> quiet{};
  for (int b = 0; b < 700; ++b) k.meterBallisticsPeakB6(quiet, s, record);
  block.s[6 * 3 + 4] = 0.8f;
  k.meterBallisticsPeakB6(block, s, record);
  EXPECT_EQ(record.held[4], 0.8f);
  EXPECT_EQ(s.hold[4], 2.0f);
}

TEST(BandLimiterPeakMeter, SilenceReadsTheFloor) {
  const auto& k = Kernels();
  BandLimiterPeakState state{};
  BandPeakMeterRecord record;
  const BandLimiterBlock<N> silence{};
  for (int b = 0; b < 10; ++b) k.meterBallisticsPeakB6(silence, state, record);
  double held[3], peak[3];
  StageMetersToDbLevelMeter(&record.peak[0], held, peak);
  for (int b = 0; b < 3; ++b) {
    EXPECT_NEAR(held[b], -140.0, 1e-3);
    EXPECT_NEAR(peak[b], -140.0, 1e-3);
  }
}

// Each lane's block peak is the fold of its own frames in order, from 0,
// the second operand winning when either is NaN: a NaN inside a lane leaves
// the peak of the frames after it, a NaN last is the peak.
TEST(BandLimiterPeakMeter, BlockPeakFoldsEachLaneInOrder) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels();
  const float nan = std::nanf("");
  struct Plant {
    int lane, frame;
    float value;
  };
  const Plant plants[] = {{0, 5, -0.9f}, {1, 2 * N - 1, 0.7f}, {2, 0, nan}, {2, 40, -0.6f}, {3, 2 * N - 1, nan},
                          {4, 17, 0.8f}, {5, 30, nan},         {5, 31, -0.2f}};
  BandLimiterBlock<N> block;
  uint32_t seed = 7;
  for (float& v : block.s) {
    seed = seed * 1664525u + 1013904223u;
    v = (float(seed >> 8) / 16777216.0f - 0.5f) * 0.5f;
  }
  for (const Plant& p : plants) block.s[6 * p.frame + p.lane] = p.value;
  float peaks[6];
  k.bandBlockPeak(block, peaks);
  for (int l = 0; l < 6; ++l) {
    float m = 0.0f;
    for (int n = 0; n < 2 * N; ++n) {
      const float a = std::fabs(block.s[6 * n + l]);
      m = m > a ? m : a;
    }
    EXPECT_EQ(std::bit_cast<uint32_t>(peaks[l]), std::bit_cast<uint32_t>(m)) << "lane " << l;
  }
}

// The ballistics of every lane see only that lane and move alike: each
// lane's record over a run of clicks and silence equals the record of the
// same clicks run alone in another lane.
TEST(BandLimiterPeakMeter, LanesAreIndependentAndAlike) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels();
  // The clicks of lane `pattern` in lane `at` (every lane at -1).
  auto run = [&](int pattern, int at) {
    std::vector<BandPeakMeterRecord> records;
    BandLimiterPeakState state{};
    for (int b = 0; b < 4000; ++b) {
      BandLimiterBlock<N> block{};
      for (int l = 0; l < 6; ++l)
        if ((pattern < 0 || l == pattern) && b % (700 + 300 * l) == 0)
          block.s[6 * (l + 3) + (at < 0 ? l : at)] = 0.1f * float(l + 1 + b % 3);
      BandPeakMeterRecord record;
      k.meterBallisticsPeakB6(block, state, record);
      records.push_back(record);
    }
    return records;
  };
  const std::vector<BandPeakMeterRecord> all = run(-1, -1);
  for (int l = 0; l < 6; ++l) {
    const int at = l == 0 ? 1 : 0;
    const std::vector<BandPeakMeterRecord> alone = run(l, at);
    for (size_t b = 0; b < all.size(); ++b) {
      ASSERT_EQ(all[b].peak[l], alone[b].peak[at]) << "lane " << l << " block " << b;
      ASSERT_EQ(all[b].held[l], alone[b].held[at]) << "lane " << l << " block " << b;
    }
  }
}

// Levels per lane (band b first channel at lane 2b), as steady sines.
BandLimiterBlock<N> Tones(const double (&amplitude)[6], int block) {
  BandLimiterBlock<N> x;
  for (int n = 0; n < 2 * N; ++n)
    for (int l = 0; l < 6; ++l)
      x.s[6 * n + l] = float(amplitude[l] * std::sin(2 * M_PI * (0.013 + 0.007 * l) * (block * 2 * N + n)));
  return x;
}

std::vector<float> Balance(const double (&amplitude)[6], bool linked) {
  const auto& k = Kernels();
  BandLimiterBalanceState state{};
  const BandBalanceSettings settings = MakeBandBalanceSettings(0.1);
  std::vector<float> out(6);
  for (int b = 0; b < 3000; ++b) k.computeLevelMetersDb(Tones(amplitude, b), state, settings, out.data(), linked, false);
  return out;
}

TEST(BandBalanceMeter, ReadsBandsRelativeToTheirChannelMean) {
  test::AudioThreadFpMode fp;
  {
    const std::vector<float> out = Balance({0.3, 0.3, 0.3, 0.3, 0.3, 0.3}, false);
    for (float v : out) EXPECT_NEAR(v, 0.0, 0.05);
  }
  {
    // Band 0 6 dB above the others: +3.5 dB for it and -2.5 dB for them, in both channels.
    const double a = 0.2 * std::pow(10.0, 6.0 / 20);
    const std::vector<float> out = Balance({a, a, 0.2, 0.2, 0.2, 0.2}, false);
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_NEAR(out[ch], 3.51, 0.05);
      EXPECT_NEAR(out[2 + ch], -2.49, 0.05);
      EXPECT_NEAR(out[4 + ch], -2.49, 0.05);
    }
  }
  {
    // Linked: a signal in the first channel alone shows in both lanes alike.
    const std::vector<float> out = Balance({0.4, 0.0, 0.1, 0.0, 0.2, 0.0}, true);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(out[2 * b], out[2 * b + 1]);
    EXPECT_GT(out[0], out[4]);
    const std::vector<float> apart = Balance({0.4, 0.0, 0.1, 0.0, 0.2, 0.0}, false);
    EXPECT_NEAR(apart[1], -140.0 + 99.9, 1e-3);
  }
}

TEST(BandBalanceMeter, SilenceAndSuppress) {
  const auto& k = Kernels();
  BandLimiterBalanceState state{};
  const BandBalanceSettings settings = MakeBandBalanceSettings(0.5);
  float out[6];
  const BandLimiterBlock<N> silence{};
  k.computeLevelMetersDb(silence, state, settings, out, false, false);
  for (float v : out) EXPECT_NEAR(v, -40.1, 1e-3);
  float kept[6] = {7, 7, 7, 7, 7, 7};
  const double loud[6] = {1, 1, 1, 1, 1, 1};
  k.computeLevelMetersDb(Tones(loud, 0), state, settings, kept, false, true);
  for (float v : kept) EXPECT_EQ(v, 7.0f);  // suppressed: nothing written
  EXPECT_GT(state.level[0], 0.0f);          // but the levels moved
  // 99 % of a step within fidelity_speed.
  BandLimiterBalanceState step{};
  BandLimiterBlock<N> dc;
  for (float& v : dc.s) v = 1.0f;
  for (int b = 0; b < 750; ++b) k.computeLevelMetersDb(dc, step, settings, out, false, true);
  EXPECT_NEAR(step.level[3], 0.99, 1e-3);
}

}  // namespace
}  // namespace brelvox
