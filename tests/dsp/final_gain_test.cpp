#include "dsp/final_gain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/agc_blocks.h"
#include "dsp/gain_ramp.h"
#include "dsp/hf_lookahead.h"
#include "dsp/hilbert_band_limiter.h"
#include "tests/dsp/agc_test_util.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

template <int N>
const FinalGainKernels<N>& Kernels() {
  return BRELVOX_ISA_TABLE(kFinalGainKernels, SelectedBuild()).template For<N>();
}

TEST(GainRampTables128, FactorsOfTheRamp) {
  const float* up = GainRampTables128<32>(true);
  const float* down = GainRampTables128<32>(false);
  const float* mono = GainRampTables128Mono<32>(true);
  EXPECT_EQ(up, GainRampTables128<32>(true));
  for (int i = 0; i < 128; ++i) {
    EXPECT_NEAR(up[2 * i], std::pow(10.0, (i + 1) / 960.0 / 20), 2e-7);
    EXPECT_EQ(up[2 * i + 1], up[2 * i]);
    EXPECT_EQ(mono[i], up[2 * i]);
    EXPECT_NEAR(down[2 * i], std::pow(10.0, -(i + 1) / 960.0 / 20), 2e-7);
  }
  EXPECT_NEAR(GainRampTables128Mono<256>(false)[1023], std::pow(10.0, -1024 / 960.0 / 20), 2e-7);
}

// From 0 to 1: the first sample gets 0.0001 x 10^(1/960/20); 80 dB at
// 0.1333 dB per block takes about 600 blocks, then the gain stays at 1.
TEST(ApplyGainRamp128, RisesFromTheFloorAndLands) {
  const auto& k = Kernels<32>();
  std::vector<float> ones(256, 1.0f), out(256), mono(128);
  float current = 0.0f, currentMono = 0.0f;
  const float target = 1.0f;
  int blocks = 0;
  for (; current != target && blocks < 1000; ++blocks) {
    k.applyGainRamp128(out.data(), ones.data(), &current, &target);
    k.applyGainRamp128Mono(mono.data(), ones.data(), &currentMono, &target);
    if (blocks == 0) {
      EXPECT_FLOAT_EQ(out[0], 0.0001f * std::pow(10.0f, 1.0f / 19200.0f));
      EXPECT_EQ(out[1], out[0]);
      EXPECT_EQ(mono[0], out[0]);
      EXPECT_EQ(mono[127], out[255]);
    }
  }
  EXPECT_NEAR(blocks, 600, 1);
  EXPECT_EQ(currentMono, 1.0f);
  k.applyGainRamp128(out.data(), ones.data(), &current, &target);
  for (float v : out) ASSERT_EQ(v, 1.0f);
  // Equal gains multiply; a NaN current gain takes the target at once.
  std::vector<float> x(256, 0.3f);
  float c = 0.5f, t = 0.5f;
  k.applyGainRamp128(out.data(), x.data(), &c, &t);
  for (float v : out) ASSERT_EQ(v, 0.3f * 0.5f);
  c = std::numeric_limits<float>::quiet_NaN();
  t = 2.0f;
  k.applyGainRamp128(out.data(), x.data(), &c, &t);
  EXPECT_EQ(c, 2.0f);
  for (float v : out) ASSERT_EQ(v, 0.3f * 2.0f);
}

TEST(LinearGainRamp128, ConstantStepThenStops) {
  const auto& k = Kernels<32>();
  std::vector<float> ones(128, 1.0f), out(128);
  LinearGainRampState s{1.0f, 0.0f};
  k.linearGainRamp128(out.data(), ones.data(), s, 0.001f);
  for (int i = 0; i < 128; ++i) ASSERT_NEAR(out[i], 0.001 * (i + 1), 1e-6);
  for (int b = 1; b < 8; ++b) k.linearGainRamp128(out.data(), ones.data(), s, 0.001f);
  EXPECT_EQ(s.current, 1.0f);
  EXPECT_EQ(out[127], 1.0f);
  EXPECT_LT(out[102], 1.0f);  // sample 999 of the ramp, index 102 of the 8th block
  s.target = 0.5f;
  k.linearGainRamp128(out.data(), ones.data(), s, 0.01f);
  EXPECT_NEAR(out[0], 0.99f, 1e-6);
  EXPECT_EQ(out[127], 0.5f);
}

TEST(ApplySlotGain64, GainsByScheduledPeriod) {
  const auto& k = Kernels<32>();
  ScheduledGainRing ring{};
  for (int i = 0; i < kScheduledGainSlots; ++i) ring.slot[i] = 0.01f * (i + 1);
  struct Case {
    int64_t counter;
  } cases[] = {{0}, {500}, {543 + 32 * 35 - 10}, {1000000}};
  for (const Case& c : cases) {
    ring.counter = c.counter;
    std::vector<float> block(128, 2.0f);
    k.applySlotGain64(ring, block.data());
    for (int b = 0; b < 64; ++b) {
      const int64_t n = c.counter + b;
      const float gain = n <= 542 ? 1.0f : ring.slot[((n - 543) / 32) % 36];
      ASSERT_EQ(block[2 * b], 2.0f * gain) << c.counter << " " << b;
      ASSERT_EQ(block[2 * b + 1], 2.0f * gain);
    }
  }
  ring.counter = 500;
  std::vector<float> block(128, 1.0f);
  k.applySlotGain64(ring, block.data());
  EXPECT_EQ(block[2 * 42], 1.0f);
  EXPECT_EQ(block[2 * 43], ring.slot[0]);
}

// After a deep reduction with inputs at 1.0: the trough recovers 0.1333 dB
// per block, the held value stays 3001 blocks, then recovers 0.2667 dB per
// block, never above the trough.
TEST(MeterBallisticsGainB12, TroughAndHold) {
  const auto& k = Kernels<32>();
  ClipGainMeterState s{0.0f, 1.0f, 1.0f};
  std::vector<float> gains(64, 1.0f);
  float out[2];
  gains[10] = 0.01f;
  k.meterBallisticsGainB12(gains.data(), s, out);
  EXPECT_EQ(out[0], 0.01f);
  EXPECT_EQ(out[1], 0.01f);
  EXPECT_EQ(s.timer, 2.0f);
  gains[10] = 1.0f;
  int heldBlocks = 0;
  float previousTrough = out[0];
  for (int b = 1; b <= 3001; ++b) {
    k.meterBallisticsGainB12(gains.data(), s, out);
    if (b == 1) {
      EXPECT_NEAR(20 * std::log10(out[0] / previousTrough), 0.13333, 1e-4);
    }
    if (out[1] == 0.01f) ++heldBlocks;
  }
  EXPECT_EQ(heldBlocks, 3001);
  EXPECT_EQ(s.timer, 0.0f);
  const float before = out[1];
  k.meterBallisticsGainB12(gains.data(), s, out);
  EXPECT_NEAR(20 * std::log10(out[1] / before), 0.26667, 1e-4);
  for (int b = 0; b < 2000; ++b) {
    k.meterBallisticsGainB12(gains.data(), s, out);
    ASSERT_LE(out[1], out[0]);
  }
}

// A block whose smallest gain is 0 (an envelope beyond the float range, such
// as x^2 + h^2 of a sample from about 1.9e19 up, gives the limiting gain 0;
// a lookahead gain below the float range flushes to 0) leaves every gain
// meter rising from the smallest float at 200 dB/s, the held value 2 s later
// at 400 dB/s, so that both read the programme again within seconds instead
// of holding 0 for good.
TEST(GainMeters, RiseAgainAfterAZeroGain) {
  test::AudioThreadFpMode fp;
  const IsaBuild build = SelectedBuild();
  const auto& agc = BRELVOX_ISA_TABLE(kAgcBlockKernels, build).For<32>();
  const auto& hf = BRELVOX_ISA_TABLE(kHfLookaheadKernels, build).For<32>();
  const auto& band = BRELVOX_ISA_TABLE(kHilbertBandLimiterKernels, build).For<32>();
  using LaneMeter = void (*)(const float*, LaneMeterState<2>&, float*);
  struct Case {
    const char* name;
    int gains;        // floats of one block
    LaneMeter lanes;  // null: the clip gain meter
  };
  const Case cases[] = {
      {"MeterBallisticsGain", 128, agc.meterBallisticsGain},
      {"MeterBallisticsGainLookahead4x", 256, hf.meterBallisticsGainLookahead4x},
      {"MeterBallisticsGainHilbert", 8, band.meterBallisticsGainHilbert},
      {"MeterBallisticsGainHilbertB", 32, band.meterBallisticsGainHilbertB},
      {"MeterBallisticsGainB12", 64, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaneMeterState<2> lanes = GainMeterIdle<2>();
    ClipGainMeterState clip{0.0f, 1.0f, 1.0f};
    float out[4];  // the moving readings, then the held ones
    auto run = [&](float gain) {
      const std::vector<float> g(size_t(c.gains), gain);
      if (c.lanes) c.lanes(g.data(), lanes, out);
      else Kernels<32>().meterBallisticsGainB12(g.data(), clip, out);
    };
    run(0.0f);
    EXPECT_GT(out[0], 0.0f);
    for (int b = 0; b < 1500 * 10; ++b) run(1.0f);
    for (int i = 0; i < (c.lanes ? 4 : 2); ++i) EXPECT_EQ(out[i], 1.0f) << i;
  }
}

TEST(PeakMaxAbs, LargestMagnitude) {
  std::vector<float> block(128, 0.0f);
  block[17] = -0.9f;
  EXPECT_EQ(Kernels<32>().peakMaxAbs(block.data()), 0.9f);
}

// Both block extremes are chains in sample order: a NaN is taken and
// forgotten at the next value, so the extreme starts over after it (and a
// NaN last is the result).
TEST(PeakMaxAbs, ANaNStartsTheChainOver) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int nanAt;  // -1: none
    float peak;
  };
  for (const Case c : {Case{-1, 0.9f}, Case{40, 0.3f}, Case{127, nan}, Case{0, 0.9f}}) {
    SCOPED_TRACE(::testing::Message() << "NaN at " << c.nanAt);
    std::vector<float> block(128, 0.0f);
    block[17] = -0.9f;
    block[60] = 0.3f;
    if (c.nanAt >= 0) block[size_t(c.nanAt)] = nan;
    const float peak = Kernels<32>().peakMaxAbs(block.data());
    EXPECT_TRUE(peak == c.peak || (std::isnan(peak) && std::isnan(c.peak))) << peak;
  }
  for (const Case c : {Case{-1, 0.01f}, Case{20, 0.5f}, Case{5, 0.01f}}) {
    SCOPED_TRACE(::testing::Message() << "meter, NaN at " << c.nanAt);
    ClipGainMeterState s{0.0f, 1.0f, 1.0f};
    std::vector<float> gains(64, 1.0f);
    gains[10] = 0.01f;
    gains[40] = -0.5f;
    if (c.nanAt >= 0) gains[size_t(c.nanAt)] = nan;
    float out[2];
    Kernels<32>().meterBallisticsGainB12(gains.data(), s, out);
    EXPECT_EQ(out[0], c.peak);
  }
}

}  // namespace
}  // namespace brelvox
