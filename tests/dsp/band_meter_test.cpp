#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/band_meter.h"
#include "tests/dsp/band_test_util.h"

namespace brelvox {
namespace {

template <int N>
const BandMeterKernels<N>& Kernels() {
  return BRELVOX_ISA_TABLE(kBandMeterKernels, SelectedBuild()).template For<N>();
}

template <int N>
BandBlock<N> Constant(float v) {
  return test::MakeBandBlock<N>([v](int, int) { return v; });
}

TEST(BandPeakHoldMeter, FallsTwentyDbPerSecondAndHoldsTwoSeconds) {
  test::ScopedAudioFpMode fp;
  const auto& k = Kernels<32>();
  BandPeakMeterState state{};
  BandMeterRecord record;
  // One block peaking at 1.0 (a single frame in the middle), then silence.
  k.bandPeakHoldMeter(test::MakeBandBlock<32>([](int n, int) { return n == 30 ? -1.0f : 0.1f; }), state, record);
  EXPECT_EQ(record.value[3], 1.0f);
  EXPECT_EQ(record.held[3], 1.0f);
  const BandBlock<32> silence = Constant<32>(0.0f);
  k.bandPeakHoldMeter(silence, state, record);
  EXPECT_EQ(record.value[3], 0.998466134f);
  int held = 1;  // silent blocks during which the held value stays at 1.0
  while (true) {
    k.bandPeakHoldMeter(silence, state, record);
    if (record.held[3] != 1.0f) break;
    ++held;
  }
  EXPECT_EQ(held, 3001);
  EXPECT_EQ(record.held[3], 0.996934593f);
  // It then falls 40 dB/s until it meets the peak, which refreshes the hold.
  int falling = 1;
  while (record.held[3] > record.value[3]) {
    k.bandPeakHoldMeter(silence, state, record);
    ++falling;
  }
  EXPECT_EQ(record.held[3], record.value[3]);
  EXPECT_EQ(state.hold[3], 2.0f);
  EXPECT_NEAR(20.0 * std::log10(record.value[3]), -20.0 * (held + falling) / 1500.0, 0.01);
}

TEST(MinHoldBandMeter, RisesTwoHundredDbPerSecondAndHoldsTheDeepestGain) {
  test::ScopedAudioFpMode fp;
  const auto& k = Kernels<32>();
  BandTroughMeterState state = UnityTroughMeterState();
  BandMeterRecord record;
  k.minHoldBandMeter(Constant<32>(0.5f), state, record);
  EXPECT_EQ(record.value[0], 0.5f);
  EXPECT_EQ(record.held[11], 0.5f);
  const BandBlock<32> unity = Constant<32>(1.0f);
  k.minHoldBandMeter(unity, state, record);
  EXPECT_EQ(record.value[0], 0.5f * 1.015468955f);
  int held = 1;
  while (true) {
    k.minHoldBandMeter(unity, state, record);
    if (record.held[0] != 0.5f) break;
    ++held;
  }
  EXPECT_EQ(held, 3001);
  EXPECT_EQ(record.value[0], 1.0f);
  EXPECT_EQ(record.held[0], 0.5f * 1.031177282f);
}

// A gain of 0 (an envelope that overflowed) reads as the smallest normal
// float and rises from there, instead of holding full reduction for good.
TEST(MinHoldBandMeter, AZeroGainRisesAgain) {
  test::ScopedAudioFpMode fp;
  const auto& k = Kernels<32>();
  BandTroughMeterState state = UnityTroughMeterState();
  BandMeterRecord record;
  k.minHoldBandMeter(test::MakeBandBlock<32>([](int n, int l) { return n == 7 && l == 4 ? 0.0f : 1.0f; }), state,
                     record);
  EXPECT_EQ(record.value[4], std::numeric_limits<float>::min());
  const BandBlock<32> unity = Constant<32>(1.0f);
  for (int b = 0; b < 1500 * 10; ++b) k.minHoldBandMeter(unity, state, record);
  EXPECT_EQ(record.value[4], 1.0f);
  EXPECT_EQ(record.held[4], 1.0f);
}

// The same meter times in seconds at every chunk size (within one block).
template <int N>
void ExpectHoldSeconds() {
  SCOPED_TRACE(testing::Message() << "N " << N);
  const auto& k = Kernels<N>();
  BandPeakMeterState state{};
  BandMeterRecord record;
  k.bandPeakHoldMeter(Constant<N>(1.0f), state, record);
  const BandBlock<N> silence = Constant<N>(0.0f);
  int blocks = 0;
  do {
    k.bandPeakHoldMeter(silence, state, record);
    ++blocks;
  } while (record.held[0] == 1.0f);
  const double blockSeconds = N / 48000.0;
  // Held for 2 s (the timer rounds to float every block), moving at the next block.
  EXPECT_NEAR(blocks * blockSeconds, 2.0, 2 * blockSeconds + 1e-9);
  EXPECT_NEAR(20.0 * std::log10(record.value[0]), -20.0 * blocks * blockSeconds, 0.01);
}

TEST(BandPeakHoldMeter, HoldAndFallInSecondsAtEveryChunkSize) {
  test::ScopedAudioFpMode fp;
  ForEachChunkSize([]<int N>() { ExpectHoldSeconds<N>(); });
}

TEST(BandPeakHoldMeter, NanFollowsTheSecondOperandRule) {
  const auto& k = Kernels<32>();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  BandPeakMeterState state{};
  BandMeterRecord record;
  // Lane 0: NaN first, then 0.5: the NaN is dropped by the next maximum.
  // Lane 1: 0.5, then NaN last: the block extreme is NaN and the peak takes
  // the decayed previous value (the second operand).
  k.bandPeakHoldMeter(test::MakeBandBlock<32>([&](int n, int l) {
                        if (l == 0) return n == 0 ? nan : 0.5f;
                        if (l == 1) return n == 63 ? nan : 0.5f;
                        return 0.25f;
                      }),
                      state, record);
  EXPECT_EQ(record.value[0], 0.5f);
  EXPECT_EQ(record.value[1], 0.0f);
  EXPECT_EQ(record.value[2], 0.25f);
  EXPECT_FALSE(std::isnan(record.held[1]));
}

// An infinite value (bands of a programme far above full scale that
// overflowed) reads as the largest float and falls from there, instead of
// staying infinite: 40 s later the meter reads the programme again.
TEST(BandPeakHoldMeter, AnInfiniteValueFallsAgain) {
  test::ScopedAudioFpMode fp;
  const auto& k = Kernels<32>();
  BandPeakMeterState state{};
  BandMeterRecord record;
  const float inf = std::numeric_limits<float>::infinity();
  k.bandPeakHoldMeter(test::MakeBandBlock<32>([&](int n, int l) { return n == 5 && l == 4 ? -inf : 0.0f; }), state,
                      record);
  EXPECT_EQ(record.value[4], std::numeric_limits<float>::max());
  const BandBlock<32> programme = Constant<32>(0.5f);
  for (int b = 0; b < 1500 * 45; ++b) k.bandPeakHoldMeter(programme, state, record);
  EXPECT_EQ(record.value[4], 0.5f);
  EXPECT_EQ(record.held[4], 0.5f);
}

TEST(StageMetersToDb, ReadOutsOfTheFamily) {
  constexpr double kFloorDb = -139.99999989849582;
  float zeros[24] = {}, ones[24], pairs[24], groups[24];
  for (int i = 0; i < 24; ++i) {
    ones[i] = 1.0f;
    pairs[i] = i % 2 ? 0.25f : 0.5f;
    groups[i] = i < 12 ? 1.0f : 0.5f;
  }
  struct Case {
    const char* name;
    void (*readOut)(const float*, double*, double*);
    const float* record;
    double first, second;
  };
  const Case cases[] = {
      {"zeros max", &StageMetersToDbMaxA, zeros, kFloorDb, kFloorDb},
      {"zeros min", &StageMetersToDbMinC, zeros, kFloorDb, kFloorDb},
      {"ones", &StageMetersToDbMaxB, ones, 0.0, 0.0},
      {"pairs max", &StageMetersToDbMaxC, pairs, -6.0206, -6.0206},
      {"pairs min", &StageMetersToDbMinB, pairs, -12.0412, -12.0412},
      {"held group first", &StageMetersToDbMaxA, groups, -6.0206, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double first[6], second[6];
    c.readOut(c.record, first, second);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(first[i], c.first, c.first == kFloorDb ? 0.0 : 1e-4);
      EXPECT_NEAR(second[i], c.second, c.second == kFloorDb ? 0.0 : 1e-4);
    }
  }
  // The smaller pair families: k = 2 and 3 read only their own pairs.
  double first[3], second[3];
  StageMetersToDbLevelGain(pairs, first, second);
  EXPECT_NEAR(first[0], -12.0412, 1e-4);
  EXPECT_NEAR(second[1], -12.0412, 1e-4);
  const float threePairs[12] = {1, 0.5f, 1, 0.5f, 1, 0.5f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
  StageMetersToDbLevelMeter(threePairs, first, second);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(first[i], -20.0, 1e-5);
    EXPECT_NEAR(second[i], 0.0, 1e-12);
  }
}

TEST(StageMetersToPercent, SmallerValueAsPercentOfReduction) {
  const float record[24] = {0.75f, 0.5f, 1, 1, 0, 0, 0.75f, 0.5f, 1, 1, 0, 0,
                            0.25f, 1,    1, 1, 0, 0, 0.75f, 0.5f, 1, 1, 0, 0};
  double first[6], second[6];
  StageMetersToPercent(record, first, second);
  const double expectSecond[6] = {50, 0, 100, 50, 0, 100};
  const double expectFirst[6] = {75, 0, 100, 50, 0, 100};
  for (int i = 0; i < 6; ++i) {
    EXPECT_DOUBLE_EQ(second[i], expectSecond[i]);
    EXPECT_DOUBLE_EQ(first[i], expectFirst[i]);
  }
}

TEST(ComputeBandMetersDb, LevelsRelativeToTheChannelMeanEveryMillisecond) {
  test::ScopedAudioFpMode fp;
  const auto& k = Kernels<32>();
  // Band b of the first channel at 0.1 (b + 1), second channel 0.2 except band 5 at 0.8.
  auto level = [](int, int l) { return l % 2 == 0 ? 0.1f * float(l / 2 + 1) : (l == 11 ? 0.8f : 0.2f); };
  const BandBlock<32> block = test::MakeBandBlock<32>(level);
  BandBalanceState state{};
  BandAnalysisTable table;
  const float smoothing = 0.05f;
  for (int i = 0; i < 30; ++i) k.computeBandMetersDb(block, state, smoothing, false, false, table);
  // 30 blocks of 64 frames: 20 read-outs, the last at the end of block 29.
  EXPECT_EQ(state.phase, 0);
  const double meanFirst = 0.1 * (1 + 2 + 3 + 4 + 5 + 6) / 6.0;
  const double meanSecond = (5 * 0.2 + 0.8) / 6.0;
  for (int l = 0; l < 12; ++l) {
    const double mean = l % 2 ? meanSecond : meanFirst;
    EXPECT_NEAR(table.final[l], 20.0 * std::log10(level(0, l) / mean), 1e-4) << "lane " << l;
  }
  // A block with a read-out inside it starts a segment there.
  k.computeBandMetersDb(block, state, smoothing, false, false, table);
  EXPECT_EQ(table.count, 1);  // frames 0..63: the next read-out ends frame 95
  k.computeBandMetersDb(block, state, smoothing, false, false, table);
  ASSERT_EQ(table.count, 2);
  EXPECT_EQ(table.start[1], 32);
  // With link both lanes of a band read the larger level.
  for (int i = 0; i < 30; ++i) k.computeBandMetersDb(block, state, smoothing, true, false, table);
  EXPECT_EQ(state.level[10], state.level[11]);
  EXPECT_NEAR(table.final[11], 20.0 * std::log10(0.8 / ((0.2 + 0.2 + 0.3 + 0.4 + 0.5 + 0.8) / 6.0)), 1e-3);
  // Skip: the read-out stays as it was.
  const float before = table.final[0];
  k.computeBandMetersDb(Constant<32>(0.0f), state, 0.5f, false, true, table);
  k.computeBandMetersDb(Constant<32>(0.0f), state, 0.5f, false, true, table);
  EXPECT_EQ(table.final[0], before);
  // Silence reads -140 dB against the -99.9 dB floor of the mean.
  for (int i = 0; i < 30; ++i) k.computeBandMetersDb(Constant<32>(0.0f), state, 0.5f, false, false, table);
  EXPECT_NEAR(table.final[4], -40.1, 1e-4);
}

}  // namespace
}  // namespace brelvox
