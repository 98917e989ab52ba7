/*
 * Checks the drive optimiser at three levels: how parameters become settings, how the sidechain
 * equaliser is designed, and what the whole stage does to audio. The stage tests go through
 * RunStage, which turns parameters into settings once and then pushes interleaved stereo through
 * the kernel of the selected build, with one state carried from block to block. Levels are linear
 * with a ceiling of 1.0, and times become frames at 96 kHz, so 5 ms of latency is 480 frames.
 * Several checks compare floats exactly, because the stage must be a pure delay while it is not
 * limiting.
 */
#include "dsp/drive_optimiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include "params/param_tree.h"
#include "tests/dsp/dsp_test_util.h"
#include "tests/dsp/lookahead_test_util.h"

namespace brelvox {
namespace {

template <int N>
const DriveOptimiserKernels<N>& Kernels() {
  return BRELVOX_ISA_TABLE(kDriveOptimiserKernels, SelectedBuild()).template For<N>();
}

// Switches the stage on and leaves the other parameters at their defaults, so a test sets just
// what it is about.
OptidriveParams Enabled() {
  OptidriveParams p;
  p.on = true;
  return p;
}

// The drive gain adds both drives and takes off both thresholds: 3 + 1 + 2 + 4 = 10 dB. With
// drive_on false the 3 drops out but base_drive stays, giving 7 dB. The output gain puts the
// thresholds back and adds the postgain: -2 - 4 + 1.5 = -4.5 dB. Release picks a rel_tab entry,
// slow 10, medium 20, fast 30, in dB per second, spread over 96000 frames.
TEST(DriveOptimiserSettings, FromTheParameterTree) {
  OptidriveParams p = Enabled();
  p.latency = 5;
  p.drive = 3;
  p.base_drive = 1;
  p.threshold = -2;
  p.base_thres = -4;
  p.postgain = 1.5;
  p.attack = 32000;
  p.rel_tab = {10, 20, 30};
  p.factor = 2;
  struct Case {
    int32_t release;
    bool driveOn;
    double rel;
    double driveDb;
  } cases[] = {{kLimRelease3Fast, true, 30, 10}, {kLimRelease3Slow, false, 10, 7}, {kLimRelease3Medium, true, 20, 10}};
  for (const Case& c : cases) {
    p.release = c.release;
    p.drive_on = c.driveOn;
    DriveOptimiserSettings s = DriveOptimiserSettingsStart();
    DriveOptimiserSettingsUpdate(s, p, true);
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.lookahead.length, 480);
    EXPECT_EQ(s.lookahead.attackFactor[0], 0.0f);
    EXPECT_EQ(s.lookahead.releaseFactor[1], float(std::pow(10.0, c.rel / 96000 / 20)));
    EXPECT_EQ(s.driveGain, float(std::pow(10.0, c.driveDb / 20)));
    EXPECT_EQ(s.lookahead.outputGain[0], float(std::pow(10.0, -4.5 / 20)));
    EXPECT_EQ(s.lookahead.factor, 2.0f);
    EXPECT_EQ(s.lookahead.linkFlag, 1);
    EXPECT_FALSE(s.eqActive);
  }
  // The last argument overrides the parameter: p.on is still true here, yet the stage ends up
  // disabled.
  DriveOptimiserSettings s = DriveOptimiserSettingsStart();
  DriveOptimiserSettingsUpdate(s, p, false);
  EXPECT_FALSE(s.enabled);
}

// Needs one settings object through all the updates, since the design is skipped by comparing new
// values with those kept from the previous call.
TEST(DriveOptimiserSettings, EqualiserDesignedOnlyWhenAValueChanges) {
  OptidriveParams p = Enabled();
  DriveOptimiserSettings s = DriveOptimiserSettingsStart();
  p.eq_on = {true, false, false};
  DriveOptimiserSettingsUpdate(s, p, true);
  EXPECT_FALSE(s.eqActive);  // on, but at 0 dB
  p.eq_gain = {0, 12, 0};
  DriveOptimiserSettingsUpdate(s, p, true);
  EXPECT_FALSE(s.eqActive);  // a gain, but that section is off
  p.eq_gain = {6, 12, 0};
  DriveOptimiserSettingsUpdate(s, p, true);
  ASSERT_TRUE(s.eqActive);
  EXPECT_EQ(s.eqGain[0], std::pow(10.0, 6 / 20.0));
  EXPECT_EQ(s.eqGain[1], 1.0);  // off: a flat section
  EXPECT_EQ(s.eqFreq[2], 7000 / 96000.0);
  // The same values again leave the coefficients as they are.
  s.eq.sections[0].c[kB0][0] = 42.0;
  // The planted 42 works as a marker: it survives if the design is skipped and is overwritten if
  // it runs.
  DriveOptimiserSettingsUpdate(s, p, true);
  EXPECT_EQ(s.eq.sections[0].c[kB0][0], 42.0);
  // Section 2 is switched off, but a change to its Q still redesigns the cascade, section 0
  // included.
  p.eq_Q[2] = 2;
  DriveOptimiserSettingsUpdate(s, p, true);
  EXPECT_NE(s.eq.sections[0].c[kB0][0], 42.0);
  EXPECT_EQ(s.eqQ[2], 2.0);
  DriveOptimiserSettingsUpdate(s, p, false);
  EXPECT_FALSE(s.eqActive);
}

// Bit 0 of the mask selects channel 0 and bit 1 channel 1. The coefficients start at 7, so an
// untouched channel shows: mask 0 changes nothing, mask 1 leaves channel 1 at 7, and mask 2 then
// brings channel 1 level with channel 0.
TEST(BiquadDesignTan, UnityGainIsAnIdentityAndTheMaskSelectsChannels) {
  const double f[3] = {60 / 96000.0, 3000 / 96000.0, 7000 / 96000.0};
  const double q[3] = {1, 0.5, 4};
  const double g[3] = {1, 4, 0.25};
  BiquadCascadeCoeffs<3> c;
  for (auto& section : c.sections)
    for (auto& pair : section.c) pair[0] = pair[1] = 7.0;
  BiquadDesignTan(c, f, q, g, 0);
  EXPECT_EQ(c.sections[1].c[kB0][0], 7.0);
  BiquadDesignTan(c, f, q, g, 1);
  for (const auto& section : c.sections)
    for (const auto& pair : section.c) EXPECT_EQ(pair[1], 7.0);
  // At gain 1 the numerator equals the denominator and the section passes its input through. The
  // feedback terms are stored negated, hence the minus signs in the comparison.
  EXPECT_NEAR(c.sections[0].c[kB0][0], 1.0, 1e-15);
  EXPECT_EQ(c.sections[0].c[kB1][0], -c.sections[0].c[kMinusA1][0]);
  EXPECT_NEAR(c.sections[0].c[kB2][0], -c.sections[0].c[kMinusA2][0], 1e-15);
  BiquadDesignTan(c, f, q, g, 2);
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < 5; ++k) EXPECT_EQ(c.sections[s].c[k][1], c.sections[s].c[k][0]);
  // The boost at f0: |H| = g.
  for (int s = 1; s < 3; ++s) {
    const auto& x = c.sections[s].c;
    const double w = 2 * M_PI * f[s];
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    // Evaluates the transfer function on the unit circle at the centre frequency. The stored
    // feedback terms are already negated, so the denominator subtracts them.
    const auto h = (x[kB0][0] + x[kB1][0] * z1 + x[kB2][0] * z2) / (1.0 - x[kMinusA1][0] * z1 - x[kMinusA2][0] * z2);
    EXPECT_NEAR(std::abs(h), g[s], 1e-9);
  }
}

// The stage on a signal of whole blocks; returns the output.
template <int N>
std::vector<float> RunStage(const OptidriveParams& p, const std::vector<float>& in, float* meters = nullptr) {
  auto state = std::make_unique<DriveOptimiserState>();
  DriveOptimiserStateInit(*state);
  DriveOptimiserSettings settings = DriveOptimiserSettingsStart();
  DriveOptimiserSettingsUpdate(settings, p, true);
  float m[4];
  // One block is 4 * N floats, that is 2 * N interleaved stereo frames.
  return test::RunBlocks(in, 4 * N, [&](float* out, const float* block, size_t) {
    StereoBlock<N> x, y;
    std::memcpy(x.s, block, sizeof x.s);
    Kernels<N>().block(y, x, *state, settings, meters ? meters : m);
    std::memcpy(out, y.s, sizeof y.s);
  });
}

// Here from counts floats, not frames, and the peak is taken over both channels.
float PeakAfter(const std::vector<float>& x, size_t from) {
  float peak = 0;
  for (size_t i = from; i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak;
}

// +12 dB at 3 kHz, Q 1, in the sidechain: a 3 kHz sine is limited from a
// level 12 dB lower, a 100 Hz sine hardly earlier, and a sine below the
// changed ceiling leaves unequalised, only delayed.
TEST(DriveOptimiser, SidechainEqualiserMovesTheCeilingOnly) {
  test::ScopedFlushDenormals ftz;
  const int frames = 64 * 300;
  OptidriveParams flat = Enabled();
  flat.latency = 5;
  flat.attack = 32000;
  OptidriveParams boosted = flat;
  boosted.eq_on = {false, true, false};
  boosted.eq_freq[1] = 3000;
  boosted.eq_gain[1] = 12;
  // Half of the interleaved floats, so the first 9600 of 19200 frames are left for the lookahead
  // and gain to settle.
  const size_t settled = size_t(frames) * 2 / 2;
  const std::vector<float> tone = test::StereoSine(frames, 3000, 96000, 0.5);
  EXPECT_NEAR(PeakAfter(RunStage<32>(flat, tone), settled), 0.5f, 1e-3);
  // The sidechain peaks at 0.5 x 10^(12/20): the gain is its reciprocal.
  EXPECT_NEAR(PeakAfter(RunStage<32>(boosted, tone), settled), 1.0 / std::pow(10.0, 12 / 20.0), 0.01);
  const std::vector<float> bass = test::StereoSine(frames, 100, 96000, 0.5);
  EXPECT_NEAR(PeakAfter(RunStage<32>(boosted, bass), settled), 0.5f, 0.01);
  // In the sidechain 0.2 x 3.98 is about 0.8, still below 1, so the gain must stay at exactly 1
  // and the output match the input bit for bit, 480 frames late.
  const std::vector<float> quiet = test::StereoSine(frames, 3000, 96000, 0.2);
  const std::vector<float> out = RunStage<32>(boosted, quiet);
  for (size_t i = 2 * 480; i < out.size(); ++i) ASSERT_EQ(out[i], quiet[i - 2 * 480]) << i;
}

// The same output at every chunk size (the equaliser on); without the
// equaliser no sample leaves above the ceiling, and a DC step leaves at it.
TEST(DriveOptimiser, SameOutputAtEveryChunkSizeAndNoOvershoot) {
  test::ScopedFlushDenormals ftz;
  constexpr size_t kFrames = 7680;  // whole blocks at every N
  OptidriveParams p = Enabled();
  p.latency = 0.66666;  // 64 frames
  p.attack = 32000;
  p.eq_on = {true, false, false};
  p.eq_gain[0] = 6;
  const std::vector<float> in = test::RandomFloats(2 * kFrames * 4, 9, -3.0f, 3.0f);
  EXPECT_EQ(RunStage<32>(p, in), RunStage<256>(p, in));
  p.eq_on = {false, false, false};
  // The allowance covers a few float rounding steps just above 1.
  EXPECT_LE(PeakAfter(RunStage<48>(p, in), 0), 1.0f + 4e-7f);
  std::vector<float> step(2 * kFrames, 0.0f);
  // The step starts at frame 300, inside a block. The gain has to reach 0.25 during the 64 frames
  // of lookahead, while the delayed audio is still silent, so that the first step frame leaves at
  // exactly 1.
  for (size_t i = 2 * 300; i < step.size(); ++i) step[i] = 4.0f;
  const std::vector<float> out = RunStage<240>(p, step);
  for (size_t i = 0; i < 2 * (300 + 64); ++i) ASSERT_EQ(out[i], 0.0f) << i;
  for (size_t i = 2 * (300 + 64); i < out.size(); ++i) ASSERT_EQ(out[i], 1.0f) << i;
}

// Samples up to 2 in magnitude must come out unlimited and undelayed. The meters start at 0, so
// reading 1 proves that the disabled stage still writes them.
TEST(DriveOptimiser, OffPassesWithIdleMeters) {
  OptidriveParams p;
  p.on = false;
  const std::vector<float> in = test::RandomFloats(size_t(64) * 2 * 4, 11, -2.0f, 2.0f);  // 4 blocks
  float meters[4] = {0, 0, 0, 0};
  EXPECT_EQ(RunStage<32>(p, in, meters), in);
  for (float m : meters) EXPECT_EQ(m, 1.0f);
}

}  // namespace
}  // namespace brelvox
