/*
 * Checks the look-ahead limiter at 192 kHz: first the settings derived from parameters, then the
 * gain, delay and level ramp of the running stage, and last two of its small kernels. The signal
 * tests go through HfLimiter, which designs settings once and then feeds interleaved stereo blocks
 * through a state that lives across calls. Because settings and state are separate, a test can
 * redesign the settings between two runs and watch the running stage move to them.
 */
#include "dsp/hf_lookahead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "params/param_tree.h"
#include "tests/dsp/lookahead_test_util.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

template <int N>
const HfLookaheadKernels<N>& Kernels() {
  return BRELVOX_ISA_TABLE(kHfLookaheadKernels, SelectedBuild()).template For<N>();
}

// Lengths are milliseconds times 192, not truncated and capped at 961: 5.005 ms is 960.96 and
// gives 961, while 6.0 ms would be 1152 and also gives 961. A release index outside the table,
// here 9, gives the 100 dB/s entry.
TEST(LookaheadEnvelopeDesign, FromTheParameterTree) {
  struct Case {
    double len;
    int32_t release;
    int32_t n;
    double rel;
  } cases[] = {{5.0, kLimReleaseSuperFast, 960, 500}, {0.5, kLimReleaseSlow, 96, 100},
               {5.005, kLimReleaseMediumFast, 961, 300}, {6.0, 9, 961, 100}};
  for (const Case& c : cases) {
    HflimiterParams p;
    p.lk_len = c.len;
    p.lk_release = c.release;
    p.lk_rel_tab = {100, 200, 300, 400, 500};
    p.lk_attack = 32000;
    p.lk_thres = -3;
    p.lk_postgain = 1.5;
    HfLookaheadSettings s{};
    LookaheadEnvelopeDesign(s, p);
    EXPECT_EQ(s.length, c.n) << c.len;
    // The per-sample formula would give about 0.981 for 32000 dB/s, so the zero shows that this
    // attack is a case of its own: the gain drops at once.
    EXPECT_EQ(s.attackFactor[0], 0.0f);
    EXPECT_EQ(s.releaseFactor[1], float(std::pow(10.0, c.rel / 192000 / 20)));
    // Threshold and post gain add up in dB: -3 + 1.5 = -1.5.
    EXPECT_EQ(s.outputGain[0], float(std::pow(10.0, -1.5 / 20)));
    EXPECT_EQ(s.factor, 1.0f);
    EXPECT_EQ(s.linkFlag, 1);
  }
  HflimiterParams p;
  p.lk_attack = 192;
  HfLookaheadSettings s{};
  LookaheadEnvelopeDesign(s, p);
  // 192 dB/s spread over 192000 samples is 0.001 dB per sample.
  EXPECT_EQ(s.attackFactor[0], float(std::pow(10.0, -0.001 / 20)));
  p.lk_drive = 2;
  p.lk_base_drive = 1;
  p.lk_thres = -3;
  // The drives add and the threshold is subtracted: 2 + 1 - (-3) = 6 dB.
  EXPECT_EQ(HfLookaheadDriveGain(p), float(std::pow(10.0, 6 / 20.0)));
}

// Keeps one limiter's state across Run calls. The gain vector grows with each call, two floats per
// frame, so its indices count from the first run; meters has no values until a block has been
// processed.
template <int N>
struct HfLimiter {
  std::unique_ptr<HfLookaheadState> state = std::make_unique<HfLookaheadState>();
  HfLookaheadSettings settings{};
  std::vector<float> gain;
  float meters[4];
  HfLimiter(double ms, double levelDb) {
    HfLookaheadStateInit(*state);
    LookaheadEnvelopeDesign(settings, ms, 32000, 100, levelDb, 1.0, 1);
  }
  std::vector<float> Run(const std::vector<float>& in) {
    return test::RunBlocks(in, 8 * N, [&](float* out, const float* block, size_t) {
      float g[8 * N];
      Kernels<N>().lookaheadProcess4x(out, block, block, *state, settings, meters, g);
      gain.insert(gain.end(), g, g + 8 * N);
    });
  }
};

// A DC step to 4.0 reaches the gain 0.25 on the frame where its first
// delayed sample leaves (exactly when the n float steps sum exactly).
TEST(HfLookahead, DcStepReachesTheCeilingOnTheFirstDelayedSample) {
  test::ScopedFlushDenormals ftz;
  auto check = [&]<int N>(double ms, int32_t n, bool exact) {
    HfLimiter<N> limiter(ms, 0.0);
    ASSERT_EQ(limiter.settings.length, n);
    // Rounds up to whole blocks of 4N frames that reach past t + 2n: for N = 32 and n = 128, 456
    // frames become 512.
    const int t = 200, frames = 4 * N * ((t + 2 * n) / (4 * N) + 1);
    std::vector<float> in(2 * size_t(frames), 0.0f);
    for (size_t i = 2 * t; i < in.size(); ++i) in[i] = 4.0f;
    const std::vector<float> out = limiter.Run(in);
    // The gain falls in a straight line in log2, from 0 to -2 (a gain of 0.25) over n frames;
    // halfway, at f = t + n / 2, it is 0.5.
    for (int f = t + 1; f < t + n; ++f) ASSERT_NEAR(std::log2(limiter.gain[2 * f]), -2.0 * (f - t) / n, 5e-5) << f;
    for (int f = t + n; f < frames; ++f) {
      if (exact) {
        ASSERT_EQ(limiter.gain[2 * f + 1], 0.25f) << f;
        ASSERT_EQ(out[2 * f], 1.0f) << f;
      }
      ASSERT_NEAR(limiter.gain[2 * f], 0.25f, 1e-5) << f;
      // The gain may miss 0.25 slightly in either direction, but the output may not pass the
      // ceiling even by a rounding error.
      ASSERT_LE(out[2 * f + 1], 1.0f) << f;
    }
    for (int f = 0; f < t + n; ++f) ASSERT_EQ(out[2 * f], 0.0f) << f;
    EXPECT_NEAR(limiter.meters[0], 0.25f, 1e-5);
    EXPECT_NEAR(limiter.meters[3], 0.25f, 1e-5);
  };
  // With n = 128 the step 2/128 is exact in binary; 2/960 and 2/961 are not, so those runs get a
  // tolerance. N = 256 puts the whole look-ahead inside one block of 1024 frames.
  check.operator()<32>(0.66666, 128, true);
  check.operator()<256>(0.66666, 128, true);
  check.operator()<32>(5.0, 960, false);
  check.operator()<48>(5.005, 961, false);
}

// +1 dB of output level: the gain rises 1/960 dB per sample and arrives after
// about 960 samples (7.5 blocks of 128).
TEST(HfLookahead, OutputLevelChangeRampsAt200DbPerSecond) {
  test::ScopedFlushDenormals ftz;
  HfLimiter<32> limiter(0.5, 0.0);
  const std::vector<float> in(2 * 128 * 4, 0.25f);
  limiter.Run(in);
  // Only the settings change; the state keeps its old ramp value, from which the new level is
  // approached.
  LookaheadEnvelopeDesign(limiter.settings, 0.5, 32000, 100, 1.0, 1.0, 1);
  const std::vector<float> out = limiter.Run(std::vector<float>(2 * 128 * 10, 0.25f));
  const float target = float(std::pow(10.0, 1 / 20.0));
  int arrived = -1;
  for (int f = 0; f < 128 * 10 && arrived < 0; ++f)
    if (out[2 * f] == 0.25f * limiter.settings.outputGain[0]) arrived = f;
  EXPECT_NEAR(arrived, 960, 2);
  // Frame 479 has taken 480 steps, hence half a dB.
  EXPECT_NEAR(20 * std::log10(out[2 * 479] / 0.25), 480.0 / 960.0, 1e-3);
  EXPECT_EQ(limiter.state->outputRamp, target);
}

TEST(HfLookahead, PeakMinAbsAndGainMeter) {
  std::vector<float> block(256, -0.5f);
  EXPECT_EQ(Kernels<32>().peakMinAbs(block.data()), 0.5f);
  // Index 77 is a second-channel sample, so the minimum is taken over both channels together.
  block[77] = 0.0f;
  EXPECT_EQ(Kernels<32>().peakMinAbs(block.data()), 0.0f);
  LaneMeterState<2> meter = GainMeterIdle<2>();
  std::vector<float> gains(2 * 512, 1.0f);
  gains[2 * 500] = 0.5f;  // first channel, in the last 128 frames of 512
  float out[4];
  Kernels<128>().meterBallisticsGainLookahead4x(gains.data(), meter, out);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(out[2], 0.5f);
}

}  // namespace
}  // namespace brelvox
