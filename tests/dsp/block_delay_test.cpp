/*
 * Tests the kernels that carry samples over from block to block: delay ring and delay lines, FIR
 * filters with history, interpolation and decimation by four, a Hilbert filter and a level meter.
 * Most tests feed a signal in consecutive blocks through one state object and compare each output
 * with the input at a computed absolute index, where anything before the start counts as zero.
 * Each state starts zeroed or idle, and its blocks must follow in order.
 */
#include "dsp/block_delay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/fir.h"
#include "tests/dsp/agc_test_util.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

constexpr int N = 32;
constexpr int kBlock = 4 * N;  // 128 samples at 192 kHz

const BlockDelayKernels<N>& Kernels() { return BRELVOX_ISA_TABLE(kBlockDelayKernels, SelectedBuild()).For<N>(); }

// Starts at 1, so a zero in an output can only mean silence before the signal, and each value
// names its own position: x[i] is i + 1. The lengths used here stay far below 2^24, where floats
// stop holding every integer.
std::vector<float> Ramp(int count) {
  std::vector<float> x(count);
  for (int i = 0; i < count; ++i) x[i] = float(i + 1);
  return x;
}

TEST(DelayRing798, ReadsDelaysAcrossTheWrap) {
  const auto& k = Kernels();
  auto ring = std::make_unique<DelayRing798<N>>();
  *ring = {};
  static_assert(DelayRing798<N>::kSize == 798);
  const std::vector<float> x = Ramp(20 * kBlock);
  for (int b = 0; b < 20; ++b) {
    k.delayRing798Write(x.data() + b * kBlock, *ring);
    if (b == 6) {
      EXPECT_EQ(ring->write, 98);  // 896 modulo 798
    }
    // The read follows the write, so delay 0 returns the block just written. 670 is the longest
    // delay that fits: 670 + 128 = 798, the whole ring. In block 5, sample 0 at that delay is
    // position 640 - 670 = -30, still silence.
    for (int d : {0, 1, 134, 268, 670}) {
      float out[kBlock];
      k.delayRing798Read(out, *ring, d);
      for (int i = 0; i < kBlock; ++i) {
        const int at = b * kBlock + i - d;
        ASSERT_EQ(out[i], at >= 0 ? x[at] : 0.0f) << b << " " << d << " " << i;
      }
    }
  }
}

TEST(BlockDelayLines, DelayExactly) {
  const auto& k = Kernels();
  const std::vector<float> x = Ramp(10 * kBlock);
  // One delay spans several blocks and the other is shorter than a block. With 542 = 4 * 128 + 30,
  // the first ramp value leaves the long line in block 4 at sample 30.
  DelayLine542<N> long_{};
  DelayLine6<N> short_{};
  for (int b = 0; b < 10; ++b) {
    float a[kBlock], s[kBlock];
    k.shiftHistory128(a, x.data() + b * kBlock, long_);
    k.shiftHistoryBlock32(s, x.data() + b * kBlock, short_);
    for (int i = 0; i < kBlock; ++i) {
      const int n = b * kBlock + i;
      ASSERT_EQ(a[i], n >= 542 ? x[n - 542] : 0.0f) << n;
      ASSERT_EQ(s[i], n >= 6 ? x[n - 6] : 0.0f) << n;
    }
  }
  // 108 stereo frames.
  const std::vector<float> y = Ramp(2 * 6 * kBlock);
  DelayLine108Stereo line{};
  for (int b = 0; b < 6; ++b) {
    float out[2 * kBlock];
    k.delayLine108Stereo128(out, y.data() + 2 * b * kBlock, line);
    for (int i = 0; i < 2 * kBlock; ++i) {
      const int n = 2 * b * kBlock + i;
      // The stereo line counts floats: 108 frames of two are 216.
      ASSERT_EQ(out[i], n >= 216 ? y[n - 216] : 0.0f) << n;
    }
  }
}

TEST(FirConvolveHistory252, MatchesTheStatelessConvolution) {
  const auto& k = Kernels();
  const std::vector<float> c = test::RandomFloats(253, 3);
  const std::vector<float> x = test::RandomFloats(6 * kBlock, 4);
  FirHistory252 history{};
  // The 252 zeros stand for the empty history. With 253 taps, output i of block b covers run from
  // b * 128 + i to 252 floats further, whose last is x[b * 128 + i]; the last block ends exactly
  // at the end of run.
  std::vector<float> run(252, 0.0f);
  run.insert(run.end(), x.begin(), x.end());
  const FirKernels& plain = BRELVOX_ISA_TABLE(kFirKernels, SelectedBuild());
  for (int b = 0; b < 6; ++b) {
    float out[kBlock], expected[kBlock];
    k.firConvolveHistory252(out, x.data() + b * kBlock, history, c.data());
    plain.firConvolve128(expected, run.data() + b * kBlock, c.data());
    for (int i = 0; i < kBlock; ++i) ASSERT_EQ(out[i], expected[i]) << b << " " << i;
  }
}

TEST(Interpolate4Fir36, UnitTapsRepeatSamples) {
  const auto& k = Kernels();
  const std::vector<float> x = Ramp(3 * kBlock);
  for (int first : {32, 0}) {
    Interpolate4Coefficients c{};
    // Setting the coefficient of all four phases for one tap repeats each input four times. The
    // taps lie oldest first: group 32 is the newest input, and group 0 is eight inputs back, hence
    // 32 outputs.
    for (int p = 0; p < 4; ++p) c.c[first + p] = 1.0f;
    const int delay = first == 32 ? 0 : 32;  // output samples
    Interpolate4State state{};
    for (int b = 0; b < 3; ++b) {
      float out[4 * kBlock];
      k.interpolate4Fir36(out, x.data() + b * kBlock, state, c);
      for (int i = 0; i < 4 * kBlock; ++i) {
        const int n = 4 * b * kBlock + i - delay;
        ASSERT_EQ(out[i], n >= 0 ? x[n / 4] : 0.0f) << first << " " << i;
      }
    }
  }
}

TEST(Decimate4Fir33, UnitTapsPickEveryFourthSample) {
  const auto& k = Kernels();
  const std::vector<float> x = Ramp(3 * 4 * kBlock);
  for (int tap : {32, 0}) {
    Decimate4Coefficients c{};
    c.c[tap] = 1.0f;
    // Tap 32 meets the first sample of each group of four, so output n is x[4n]. Tap 0 reaches 32
    // inputs further back, which is 8 outputs.
    const int delay = tap == 32 ? 0 : 8;  // outputs
    Decimate4State state{};
    for (int b = 0; b < 3; ++b) {
      float out[kBlock];
      k.decimate4Fir33(out, x.data() + b * 4 * kBlock, state, c);
      for (int i = 0; i < kBlock; ++i) {
        const int n = b * kBlock + i - delay;
        ASSERT_EQ(out[i], n >= 0 ? x[4 * n] : 0.0f) << tap << " " << i;
      }
    }
  }
}

TEST(HilbertFir185Stereo128, CosineBecomesDelayedSine) {
  const auto& k = Kernels();
  HilbertFirTaps185 taps;
  taps.SetHilbertCoefficients185(kHilbertSincPower, 2.0);
  HilbertFir185State state{};
  const int blocks = 4;
  std::vector<float> x(2 * blocks * kBlock), y(x.size());
  for (int n = 0; n < blocks * kBlock; ++n) {
    x[2 * n] = float(std::cos(2 * M_PI * n / 16));
    x[2 * n + 1] = float(-0.5 * std::cos(2 * M_PI * n / 16));
  }
  for (int b = 0; b < blocks; ++b) k.hilbertFir185Stereo128(y.data() + 2 * b * kBlock, x.data() + 2 * b * kBlock, state, taps);
  // From frame 184 on, the 185-tap window is full of signal. The filter is centred on tap 92,
  // hence the sine delayed by 92 frames; the right channel's own gain and polarity would reveal a
  // mix-up of channels.
  for (int n = 184; n < blocks * kBlock; ++n) {
    const double s = std::sin(2 * M_PI * (n - 92) / 16);
    ASSERT_NEAR(y[2 * n], s, 2e-3) << n;
    ASSERT_NEAR(y[2 * n + 1], -0.5 * s, 1e-3) << n;
  }
  // An impulse brings out the packed taps, newest tap first.
  HilbertFir185State fresh{};
  std::vector<float> impulse(2 * 2 * kBlock, 0.0f), out(impulse.size());
  impulse[0] = 1.0f;
  for (int b = 0; b < 2; ++b) k.hilbertFir185Stereo128(out.data() + 2 * b * kBlock, impulse.data() + 2 * b * kBlock, fresh, taps);
  // An impulse at frame 0 leaves at frame d through the tap for delay d, so taps[0] appears at
  // frame 183 and taps[91] at frame 1. The packed taps belong to the odd delays only.
  for (int t = 0; t < 92; ++t) ASSERT_EQ(out[2 * (183 - 2 * t)], taps.taps[t]) << t;
}

TEST(MeterBallisticsQuad, ReadsOverLevelWithHold) {
  const auto& k = Kernels();
  OverLevelMeterState state = kOverLevelMeterIdle;
  float record[4];
  std::vector<float> block(4 * N, 0.5f);
  // Floats alternate left and right. Record 0 and 1 are the current readings, 2 and 3 the held
  // ones, and a level of 0.5 reads as the floor 1.0.
  k.meterBallisticsQuad(block.data(), state, record);
  EXPECT_EQ(record[0], 1.0f);
  EXPECT_EQ(record[2], 1.0f);
  block[6] = 2.0f;   // left
  block[9] = -2.0f;  // right
  k.meterBallisticsQuad(block.data(), state, record);
  EXPECT_EQ(record[0], 2.0f);
  EXPECT_EQ(record[1], 2.0f);
  EXPECT_EQ(record[3], 2.0f);
  std::fill(block.begin(), block.end(), 0.25f);
  int heldFalls = 0;
  float previous = 2.0f;
  // Stops at the first block in which the held value falls; 3100 only bounds the search, and
  // heldFalls stays 0 if nothing falls.
  for (int b = 1; b <= 3100 && !heldFalls; ++b) {
    k.meterBallisticsQuad(block.data(), state, record);
    if (b == 1) {
      EXPECT_NEAR(test::Db(record[0] / previous), -1.0 / 75.0, 1e-5);  // 0.0133 dB per block
    }
    if (record[2] < 2.0f) heldFalls = b;
  }
  // The timer, lowered by 1/1500 per block in float, reaches 0 in the 3001st
  // block; the held value falls from the block after it.
  EXPECT_EQ(heldFalls, 3002);
}

// A block holding an infinity (a programme that overflowed ahead of the
// meter) reads as the largest float and falls from there at 20 dB/s, so that
// the meter reads the programme again (about 40 s later) instead of holding
// the infinity for good.
TEST(MeterBallisticsQuad, AnInfiniteBlockFallsAgain) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels();
  OverLevelMeterState state = kOverLevelMeterIdle;
  float record[4];
  std::vector<float> block(4 * N, 0.5f);
  block[7] = std::numeric_limits<float>::infinity();  // right
  k.meterBallisticsQuad(block.data(), state, record);
  EXPECT_EQ(record[1], std::numeric_limits<float>::max());
  EXPECT_EQ(record[3], std::numeric_limits<float>::max());
  block[7] = 0.5f;
  // From the largest float down to 1.0 is about 770.6 dB, or 38.5 s at 20 dB/s. 45 s at 1500
  // blocks a second also leaves room for the hold of about 2 s.
  for (int b = 0; b < 1500 * 45; ++b) k.meterBallisticsQuad(block.data(), state, record);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(record[i], 1.0f) << i;
}

}  // namespace
}  // namespace brelvox
