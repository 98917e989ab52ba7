#include "dsp/agc_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/dsp/agc_test_util.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

template <int N>
const AgcBlockKernels<N>& Kernels(IsaBuild build = SelectedBuild()) {
  return BRELVOX_ISA_TABLE(kAgcBlockKernels, build).template For<N>();
}

template <int N, int Lanes>
std::vector<float> Constant(float value) {
  return std::vector<float>(2 * N * Lanes, value);
}

// A gain meter after a jump from 0.5 to 1.0: the fast value rises 200 dB/s
// (1.0 in the 46th block), the held value waits 3001 blocks (2 s), then rises
// 400 dB/s until it meets the fast value, which restarts the hold.
TEST(MeterBallisticsGain, HoldsTwoSecondsThenRecovers) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels<32>();
  LaneMeterState<2> state = GainMeterIdle<2>();
  float out[4];
  const std::vector<float> half = Constant<32, 2>(0.5f), one = Constant<32, 2>(1.0f);
  for (int i = 0; i < 10; ++i) k.meterBallisticsGain(half.data(), state, out);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[3], 0.5f);
  EXPECT_EQ(state.counter[0], 2.0f);
  int fastAtOne = 0, heldMoves = 0, met = 0;
  for (int b = 1; b <= 4000 && !met; ++b) {
    k.meterBallisticsGain(one.data(), state, out);
    if (!fastAtOne && out[0] == 1.0f) fastAtOne = b;
    if (!heldMoves && out[2] > 0.5f) heldMoves = b;
    if (out[2] == 1.0f) met = b;
  }
  EXPECT_EQ(fastAtOne, 46);
  EXPECT_EQ(heldMoves, 3002);
  // 6.02 dB at 400 dB/s: 23 blocks.
  EXPECT_EQ(met - heldMoves, 22);
  EXPECT_EQ(state.counter[0], 2.0f);
}

// The same times in seconds at every chunk size.
template <int N>
void ExpectGainMeterTimes() {
  const auto& k = Kernels<N>();
  LaneMeterState<4> state = GainMeterIdle<4>();
  float out[8];
  const std::vector<float> low = Constant<N, 4>(0.1f), one = Constant<N, 4>(1.0f);
  k.meterBallisticsGain4(low.data(), state, out);
  ASSERT_EQ(out[4], 0.1f);
  const double blockSeconds = N / 48000.0;
  int fastAtOne = 0, heldMoves = 0;
  for (int b = 1; b < 200000 / N && !heldMoves; ++b) {
    k.meterBallisticsGain4(one.data(), state, out);
    if (!fastAtOne && out[1] == 1.0f) fastAtOne = b;
    if (out[5] > 0.1f) heldMoves = b;
  }
  EXPECT_NEAR(fastAtOne * blockSeconds, 0.1, 2 * blockSeconds) << N;  // 20 dB at 200 dB/s
  EXPECT_NEAR(heldMoves * blockSeconds, 2.0, 3 * blockSeconds) << N;
}

TEST(MeterBallisticsGain, TimesInSecondsAtEveryChunkSize) {
  test::AudioThreadFpMode fp;
  ExpectGainMeterTimes<32>();
  ExpectGainMeterTimes<48>();
  ExpectGainMeterTimes<240>();
  ExpectGainMeterTimes<256>();
}

TEST(MeterBallisticsPeak, PeakFallsHeldHoldsTwoSeconds) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels<32>();
  LaneMeterState<1> mono{};
  LaneMeterState<4> quad{};
  float out1[2], out4[8];
  std::vector<float> click(64, 0.0f), quadClick = Constant<32, 4>(0.0f);
  click[10] = -1.0f;
  quadClick[4 * 7 + 2] = 0.5f;
  k.meterBallisticsPeakGain(click.data(), mono, out1);
  k.meterBallisticsPeak4(quadClick.data(), quad, out4);
  EXPECT_EQ(out1[0], 1.0f);
  EXPECT_EQ(out1[1], 1.0f);
  EXPECT_EQ(out4[2], 0.5f);
  EXPECT_EQ(out4[6], 0.5f);
  EXPECT_EQ(out4[0], 0.0f);
  const std::vector<float> silence(64, 0.0f), quadSilence = Constant<32, 4>(0.0f);
  int heldMoves = 0;
  for (int b = 1; b <= 1500 * 3 && !heldMoves; ++b) {
    k.meterBallisticsPeakGain(silence.data(), mono, out1);
    k.meterBallisticsPeak4(quadSilence.data(), quad, out4);
    if (b == 1500) {
      EXPECT_NEAR(test::Db(out1[0]), -20.0, 0.01);  // 20 dB/s
      EXPECT_NEAR(test::Db(out4[2] / 0.5), -20.0, 0.01);
    }
    if (out1[1] < 1.0f) heldMoves = b;
  }
  EXPECT_EQ(heldMoves, 3002);
  EXPECT_LT(out4[6], 0.5f);
}

// An infinite value (a programme far above full scale that overflowed) reads
// as the largest float and falls from there, 20 dB/s, instead of staying.
TEST(MeterBallisticsPeak, AnInfiniteValueFallsAgain) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels<32>();
  LaneMeterState<4> quad{};
  float out4[8];
  std::vector<float> block = Constant<32, 4>(0.0f);
  block[4 * 3 + 1] = std::numeric_limits<float>::infinity();
  k.meterBallisticsPeak4(block.data(), quad, out4);
  EXPECT_EQ(out4[1], std::numeric_limits<float>::max());
  const std::vector<float> silence = Constant<32, 4>(0.0f);
  for (int b = 0; b < 1500 * 40; ++b) k.meterBallisticsPeak4(silence.data(), quad, out4);
  EXPECT_LT(out4[1], 1.0f);  // 40 s: below 0 dB
  EXPECT_LT(out4[5], 1.0f);
}

// The block's smallest (gain) or largest (peak) |value| per lane in frame
// order with the vector rule: a NaN drops the frames before it; in the last
// frame it leaves the peak meter at its decayed 0. Each lane has its own
// extreme at its own frame.
TEST(MeterBallistics, BlockExtremeFollowsFrameOrderPerLane) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels<32>();
  struct Mark {
    int lane, frame;
    float value;
  };
  struct Case {
    const char* name;
    std::vector<Mark> gain, peak;  // on gains of 0.5 (two lanes), peaks of 0.1 (four lanes)
    float gainOut[2], peakOut[4];
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"no NaN",
       {{0, 3, 0.25f}, {1, 40, -0.125f}},
       {{2, 5, -0.75f}, {3, 60, 0.5f}, {0, 63, 0.2f}},
       {0.25f, 0.125f},
       {0.2f, 0.1f, 0.75f, 0.5f}},
      {"NaN after the extreme",
       {{0, 3, 0.25f}, {1, 7, 0.125f}, {1, 9, nan}},
       {{2, 5, 0.75f}, {3, 60, 0.5f}, {3, 61, -nan}},
       {0.25f, 0.5f},
       {0.1f, 0.1f, 0.75f, 0.1f}},
      {"NaN before the extreme",
       {{0, 2, nan}, {0, 3, 0.25f}, {1, 40, 0.125f}},
       {{2, 0, nan}, {2, 5, 0.75f}},
       {0.25f, 0.125f},
       {0.1f, 0.1f, 0.75f, 0.1f}},
      {"NaN at the end",
       {{1, 7, 0.125f}, {1, 62, nan}, {0, 63, 0.25f}},
       {{0, 30, 0.75f}, {0, 63, nan}, {3, 10, 0.5f}},
       {0.25f, 0.5f},
       {0.0f, 0.1f, 0.1f, 0.5f}},
  };
  for (const Case& c : cases) {
    std::vector<float> gains = Constant<32, 2>(0.5f), peaks = Constant<32, 4>(0.1f);
    for (const Mark& m : c.gain) gains[2 * m.frame + m.lane] = m.value;
    for (const Mark& m : c.peak) peaks[4 * m.frame + m.lane] = m.value;
    LaneMeterState<2> gain = GainMeterIdle<2>();
    LaneMeterState<4> peak{};
    float gainOut[4], peakOut[8];
    k.meterBallisticsGain(gains.data(), gain, gainOut);
    k.meterBallisticsPeak4(peaks.data(), peak, peakOut);
    for (int l = 0; l < 2; ++l) EXPECT_EQ(gainOut[l], c.gainOut[l]) << c.name << " gain lane " << l;
    for (int l = 0; l < 4; ++l) EXPECT_EQ(peakOut[l], c.peakOut[l]) << c.name << " peak lane " << l;
  }
}

// A sine of amplitude 0.5, period 40 frames: the peak detector reads the
// amplitude, the mean detector the mean of |x| over a half-wave (about
// 2/pi of it); with link both lanes read the larger.
TEST(HalfWaveDetectors, SineEnvelopesAndLink) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels<32>();
  struct Case {
    bool peak;
    bool link;
    double left, right;  // expected envelopes after settling
  };
  const double mean = 0.5 * 2.0 / M_PI, meanQuarter = 0.125 * 2.0 / M_PI;
  const Case cases[] = {
      {true, false, 0.5, 0.125},
      {false, false, mean, meanQuarter},
      {true, true, 0.5, 0.5},
      {false, true, mean, mean},
  };
  for (const Case& c : cases) {
    HalfWaveDetectorState<2> state = HalfWaveDetectorStart<2>();
    const AgcDetectorParams params{c.link, 1};
    const AgcDetectorMemory memory{1, 1, 64};
    std::vector<float> in(128), out(128);
    for (int b = 0; b < 20; ++b) {
      for (int i = 0; i < 64; ++i) {
        const double x = std::sin(2 * M_PI * (64 * b + i + 0.5) / 40.0);
        in[2 * i] = float(0.5 * x);
        in[2 * i + 1] = float(0.125 * x);
      }
      (c.peak ? k.halfWavePeakDetector : k.halfWaveMeanDetector)(out.data(), in.data(), state, params, memory);
    }
    for (int i = 0; i < 64; ++i) {
      EXPECT_NEAR(out[2 * i], c.left, c.peak ? 0.5 * (1 - std::cos(M_PI / 20)) : 0.003) << c.peak << c.link;
      EXPECT_NEAR(out[2 * i + 1], c.right, c.peak && !c.link ? 0.01 : 0.003) << c.peak << c.link;
    }
  }
}

// Memory: N completed half-waves count. A loud half-wave followed by quiet
// ones is remembered for `periods` half-waves, longer from the mono change
// frame on when the memory after it is larger.
TEST(HalfWaveDetectors, MemoryCountsHalfWavesAndFollowsTheChangeFrame) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels<32>();
  // Half-waves of 4 samples: one at 1.0, then 0.1.
  std::vector<float> in(256);
  for (int i = 0; i < 128; ++i) {
    const float sign = (i / 4) % 2 ? -1.0f : 1.0f;
    const float level = i < 4 ? 1.0f : 0.1f;
    in[2 * i] = in[2 * i + 1] = sign * level;
  }
  auto loudUntil = [&](int periods, AgcDetectorMemory memory) {
    HalfWaveDetectorState<2> state = HalfWaveDetectorStart<2>();
    std::vector<float> out(256);
    k.halfWaveMeanDetector(out.data(), in.data(), state, {false, periods}, memory);
    memory.changeFrame -= 64;
    k.halfWaveMeanDetector(out.data() + 128, in.data() + 128, state, {false, periods}, memory);
    int last = -1;
    for (int i = 0; i < 128; ++i)
      if (out[2 * i] == 1.0f) last = i;
    return last;
  };
  // The loud half-wave completes at frame 4 and stays for `periods` half-waves.
  EXPECT_EQ(loudUntil(1, {1, 1, 128}), 7);
  EXPECT_EQ(loudUntil(3, {1, 1, 128}), 15);
  EXPECT_EQ(loudUntil(10, {1, 1, 128}), 43);
  EXPECT_EQ(loudUntil(1, {1, 6, 10}), 27);
  EXPECT_EQ(loudUntil(1, {6, 1, 10}), 9);
}

// A half-wave longer than the sample counter (over six hours of exact zeros
// at 96 kHz) still ends with its mean, not with silence.
TEST(HalfWaveDetectors, MeanOfAHalfWaveBeyondTheCounterRange) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels<32>();
  HalfWaveDetectorState<2> state = HalfWaveDetectorStart<2>();
  for (int lane = 0; lane < 2; ++lane) {
    state.count[lane] = std::numeric_limits<int32_t>::max() - 10;
    state.running[lane] = 0.25f * 2147483648.0f;
  }
  std::vector<float> in(128, 0.0f), out(128);
  k.halfWaveMeanDetector(out.data(), in.data(), state, {false, 1}, {1, 1, 64});
  EXPECT_GT(state.count[0], 0);
  in[0] = in[1] = -0.5f;
  k.halfWaveMeanDetector(out.data(), in.data(), state, {false, 1}, {1, 1, 64});
  EXPECT_NEAR(out[0], 0.25f, 1e-6f);
  EXPECT_NEAR(out[1], 0.25f, 1e-6f);
}

// The NaN rule of maxima: a NaN sample is forgotten with its half-wave and
// the envelope never goes below the floor.
TEST(HalfWaveDetectors, NanSampleLeavesAFiniteFlooredEnvelope) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels<32>();
  HalfWaveDetectorState<2> state = HalfWaveDetectorStart<2>();
  std::vector<float> in(128, 0.0f), out(128);
  in[20] = NAN;
  k.halfWavePeakDetector(out.data(), in.data(), state, {true, 1}, {1, 1, 64});
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[2 * i + 1], 1e-7f);
  for (int i = 0; i < 64; ++i) EXPECT_FALSE(std::isnan(out[2 * i])) << i;
}

TEST(GainRamp4, BandsRampIndependentlyAndStopAtTheTarget) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels<32>();
  const std::vector<float> in = Constant<32, 4>(1.0f);
  std::vector<float> out(in.size());
  float current[2] = {NAN, 0.0f};
  const float target[2] = {0.5f, 1.0f};
  k.gainRamp4(out.data(), in.data(), current, target);
  EXPECT_EQ(out[0], 0.5f);  // NaN takes the target at once
  EXPECT_EQ(current[0], 0.5f);
  // From 0 the rise starts at 0.0001 and moves 1/480 dB per frame.
  EXPECT_FLOAT_EQ(out[2], 0.0001f * std::pow(10.0f, 1.0f / 9600.0f));
  EXPECT_EQ(out[3], out[2]);
  EXPECT_FLOAT_EQ(current[1], 0.0001f * std::pow(10.0f, 64.0f / 9600.0f));
  int blocks = 1;
  while (current[1] != 1.0f && blocks < 1000) {
    k.gainRamp4(out.data(), in.data(), current, target);
    ++blocks;
  }
  // 80 dB at 0.1333 dB per block.
  EXPECT_NEAR(blocks, 600, 1);
  EXPECT_EQ(out[8 * 32 - 1], 1.0f);
}

}  // namespace
}  // namespace brelvox
