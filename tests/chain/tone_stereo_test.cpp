// The tone and stereo stages of the chain: the stereo enhancer and its
// settings, the equaliser position of the tone effects by preset mode,
// and the parametric equaliser on its own and at the chain output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "chain/settings/stereo_enhancer_settings.h"
#include "chain/stages/stereo_enhancer.h"
#include "dsp/parametric_eq.h"
#include "dsp/tone_fx.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"
#include "tests/dsp/agc_test_util.h"
#include "tests/dsp/dsp_test_util.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

// --- stereo enhancer settings ------------------------------------------------------

TEST(StereoEnhancerSettings, LevelsAndRates) {
  StereofxParams p;
  p.enh_threshold = -40.0;
  p.enh_thresLR = -20.0;
  p.enh_width = 50.0;
  p.enh_attack = 96.0;  // dB per 96000 / 100 frames: 0.1 dB per frame
  p.enh_release = 9.6;
  StereoEnhancerSettings enh{};
  ApplyStereoEnhancerSettings(enh, p, true);
  EXPECT_FLOAT_EQ(enh.levelGate, 0.01f);
  EXPECT_FLOAT_EQ(enh.ratioFloor, 0.1f);
  EXPECT_FLOAT_EQ(enh.width, 1.5f);
  EXPECT_FLOAT_EQ(enh.riseStep, float(std::pow(10.0, 0.1 / 20.0)));
  EXPECT_FLOAT_EQ(enh.fallStep, float(std::pow(10.0, -0.01 / 20.0)));
  // Disabled, the width is 0 while the other values are still derived.
  ApplyStereoEnhancerSettings(enh, p, false);
  EXPECT_FALSE(enh.enabled);
  EXPECT_EQ(enh.width, 0.0f);
  EXPECT_FLOAT_EQ(enh.riseStep, float(std::pow(10.0, 0.1 / 20.0)));
}

// --- stereo enhancer ---------------------------------------------------------------------

constexpr int kN = 64;
constexpr int kFrames = 2 * kN;

const StereoEnhancerKernels<kN>& Enhancer() {
  return BRELVOX_ISA_TABLE(kStereoEnhancerKernels, SelectedBuild()).For<kN>();
}

StereoEnhancerSettings EnhancerSettings(double width, double attack = 96.0, double release = 48.0) {
  StereofxParams p;
  p.enh_width = width;
  p.enh_attack = attack;
  p.enh_release = release;
  StereoEnhancerSettings s{};
  ApplyStereoEnhancerSettings(s, p, true);
  return s;
}

// Runs the enhancer block by block over the interleaved signal.
std::vector<float> Enhance(const std::vector<float>& in, StereoEnhancerState& state, const StereoEnhancerSettings& s,
                           StereoEnhancerReport& report) {
  return test::RunBlocks<kN>(
      in, [&](StereoBlock<kN>& y, const StereoBlock<kN>& x) { Enhancer().process(y, state, x, s, report); });
}

double SideEnergy(const std::vector<float>& x) {
  double e = 0.0;
  for (size_t i = 0; i < x.size(); i += 2) e += double(x[i] - x[i + 1]) * double(x[i] - x[i + 1]);
  return e;
}

TEST(StereoEnhancer, MonoPassesBitExactlyAndStereoWidens) {
  test::AudioThreadFpMode fp;
  const StereoEnhancerSettings s = EnhancerSettings(100.0);
  // L = R at any level: never widened, bit for bit, and the meter stays at 0.
  std::vector<float> mono = test::RandomFloats(2 * kFrames * 40, 3);
  for (size_t i = 0; i < mono.size(); i += 2) mono[i + 1] = mono[i];
  StereoEnhancerState state;
  StereoEnhancerReport report{};
  EXPECT_EQ(Enhance(mono, state, s, report), mono);
  EXPECT_EQ(report.added[0], 0.0f);
  EXPECT_EQ(state.sideGain, 1.0f);

  // Two channels of independent noise at the same level: more L - R, the
  // same L + R, and the meter shows the added side signal.
  const std::vector<float> stereo = test::RandomFloats(2 * kFrames * 200, 4, -0.5f, 0.5f);
  const std::vector<float> out = Enhance(stereo, state, s, report);
  EXPECT_GT(SideEnergy(out), 2.0 * SideEnergy(stereo));
  for (size_t i = 0; i < out.size(); i += 2) ASSERT_NEAR(out[i] + out[i + 1], stereo[i] + stereo[i + 1], 1e-6f);
  EXPECT_GT(state.sideGain, 1.0f);
  EXPECT_GT(report.added[0], 0.01f);
  EXPECT_GE(report.added[1], report.added[0]);
}

// Frames that must not be widened, for any width: one-sided, a quieter
// channel at or below the level gate, a balance ratio below the floor, and
// equal magnitudes of opposite sign (ratio 1).
TEST(StereoEnhancer, FramesOutsideTheWideningRangeKeepTheSideGainAtOne) {
  test::AudioThreadFpMode fp;
  StereofxParams p;
  p.enh_width = 100.0;
  p.enh_threshold = -40.0;  // level gate 0.01
  p.enh_thresLR = -20.0;    // ratio floor 0.1
  StereoEnhancerSettings s{};
  ApplyStereoEnhancerSettings(s, p, true);
  struct Case {
    const char* name;
    float right;  // the right channel with the sign of the left one (|L| = 0.8)
  };
  for (const Case c : {Case{"one-sided", 0.0f}, Case{"quiet channel at the gate", 0.01f},
                       Case{"ratio below the floor", 0.072f}, Case{"opposite sign", -0.8f}}) {
    std::vector<float> in(2 * kFrames * 8);
    for (size_t i = 0; i < in.size(); i += 2) {
      const bool up = (i / 2) % 2 != 0;
      in[i] = up ? 0.8f : -0.8f;
      in[i + 1] = up ? c.right : -c.right;
    }
    StereoEnhancerState state;
    StereoEnhancerReport report{};
    const std::vector<float> out = Enhance(in, state, s, report);
    EXPECT_EQ(state.sideGain, 1.0f) << c.name;
    EXPECT_EQ(report.added[1], 0.0f) << c.name;
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-7f) << c.name;
  }
}

// The side gain, read back from the output as (L' - R') / (L - R), moves
// to a new target geometrically: up by riseStep and down by fallStep per
// frame, never faster, and stops at the target.
TEST(StereoEnhancer, SideGainMovesAtMostOneStepPerFrame) {
  test::AudioThreadFpMode fp;
  const StereoEnhancerSettings s = EnhancerSettings(30.0, 96.0, 48.0);  // width 0.9
  ASSERT_GT(s.riseStep, 1.01f);
  ASSERT_LT(s.fallStep, 0.995f);
  // R = 0.5 L (target 1 + 0.5 x 0.9 = 1.45), then R = 0.95 L (target 1.045),
  // then 0.5 L again.
  const int phases[] = {kFrames * 4, kFrames * 6, kFrames * 4};
  const float ratios[] = {0.5f, 0.95f, 0.5f};
  std::vector<float> in;
  std::vector<float> target;  // in single precision, as the stage forms it
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < phases[k]; ++i) {
      const float l = i % 2 ? 0.6f : -0.6f;
      const float r = ratios[k] * l;
      in.push_back(l);
      in.push_back(r);
      target.push_back((1.0f - std::fabs(r) / std::fabs(l)) * s.width + 1.0f);
    }
  StereoEnhancerState state;
  StereoEnhancerReport report{};
  const std::vector<float> out = Enhance(in, state, s, report);
  float g = 1.0f;
  int rising = 0, falling = 0;
  for (size_t i = 0; i < target.size(); ++i) {
    const double measured = double(out[2 * i] - out[2 * i + 1]) / double(in[2 * i] - in[2 * i + 1]);
    const float up = g * s.riseStep;
    const float down = g * s.fallStep;
    const float expected = std::max(std::min(up, target[i]), down);
    ASSERT_NEAR(measured, expected, 2e-6) << "frame " << i;
    rising += expected < target[i] && expected > g;
    falling += expected > target[i] && expected < g;
    g = expected;
  }
  // Both moves took many frames of one step each before reaching their targets.
  EXPECT_GT(rising, 40);
  EXPECT_GT(falling, 40);
  EXPECT_NEAR(g, 1.45, 1e-5);
}

TEST(StereoEnhancer, SwitchedOffPassesAndKeepsTheSideGain) {
  test::AudioThreadFpMode fp;
  StereoEnhancerSettings s = EnhancerSettings(100.0);
  const std::vector<float> stereo = test::RandomFloats(2 * kFrames * 20, 9, -0.5f, 0.5f);
  StereoEnhancerState state;
  StereoEnhancerReport report{};
  Enhance(stereo, state, s, report);
  const float gain = state.sideGain;
  ASSERT_GT(gain, 1.0f);
  s.enabled = false;
  EXPECT_EQ(Enhance(stereo, state, s, report), stereo);
  EXPECT_EQ(state.sideGain, gain);
  EXPECT_EQ(report.added[0], 0.0f);
  EXPECT_EQ(report.added[1], 0.0f);
  // On again, the gain continues from where it stopped: frame 0 (ratio 0.8,
  // target 1 + 0.2 width) moves from it by at most one step.
  s.enabled = true;
  std::vector<float> probe(2 * kFrames, 0.0f);
  probe[0] = 0.5f;
  probe[1] = 0.4f;
  const std::vector<float> out = Enhance(probe, state, s, report);
  const float expected = std::max(std::min(gain * s.riseStep, 1.0f + 0.2f * s.width), gain * s.fallStep);
  EXPECT_NEAR((out[0] - out[1]) / 0.1f, expected, 1e-4f);
}

// --- tone effects: the equaliser's place by preset mode -------------------------------

// The mode moves the equaliser: kalm (0) after the bass sections, every
// other mode before the treble section. A move, and only a move, restarts the
// equaliser's filters: the stage equals its parts run in the mode's order
// with the equaliser state cleared at each change of position.
TEST(ToneFxStage, EqualiserPlaceFollowsThePresetMode) {
  test::AudioThreadFpMode fp;
  const auto& tone = BRELVOX_ISA_TABLE(kToneFxKernels, SelectedBuild()).For<kN>();
  const auto& eqKernel = BRELVOX_ISA_TABLE(kParametricEqKernels, SelectedBuild()).For<kN>();
  TonefxParams p;
  p.bass_fix_mode = false;
  p.bass_gain = 9;
  p.treble_value = 12;
  p.eq_gain = {6, 0, -4, 0};
  p.eq_freq = {2500, 60, 300, 60};
  SetupParams setup;
  ToneFxSettingsRecord s = ToneFxSettingsStart();
  ToneFxState state = ToneFxStart();
  ToneFxMeters meters{};
  // The reference: the parts, with the equaliser as a parametric equaliser.
  ParameqParams eqParams;
  eqParams.eq_gain = p.eq_gain;
  eqParams.eq_freq = p.eq_freq;
  ParametricEqSettingsRecord eq = ParametricEqSettingsStart();
  ParametricEqSettings(eq, eqParams, true);
  ParametricEqState eqState{};
  ToneFxState parts = ToneFxStart();
  float partMeters[2];
  int lastPlace = -1;

  const std::vector<float> in = test::RandomFloats(2 * kFrames * 100, 12, -0.4f, 0.4f);
  const int modes[] = {kPresetModeKalmeric, kPresetModeKalmeric, kPresetModeVd, kPresetModeVd2,
                       kPresetModeKalmeric, kPresetModeVd3, kPresetModeVd5};
  for (size_t b = 0; b < in.size() / (2 * kFrames); ++b) {
    setup.preset_mode = modes[(b / 14) % 7];
    ToneFxSettings(s, p, setup, true, true);
    ASSERT_EQ(s.eqFirst, setup.preset_mode != kPresetModeKalmeric);
    StereoBlock<kN> x, y;
    std::memcpy(x.s, in.data() + b * 2 * kFrames, sizeof x.s);
    tone.block(y, x, state, s, meters);

    const int place = s.eqFirst ? 1 : 2;
    if (place != lastPlace) eqState.wasActive = false;  // the equaliser restarts
    lastPlace = place;
    StereoBlock<kN> a = x, c;
    if (place == 1) eqKernel.block(a, x, eqState, eq);
    tone.trebleExciterBlock(c, a, parts.treble, s.treble);
    tone.bassEnhancerBlock(a, c, parts.bass[0], s.bass[0], partMeters[0]);
    tone.bassEnhancerBlock(c, a, parts.bass[1], s.bass[1], partMeters[1]);
    StereoBlock<kN> expected = c;
    if (place == 2) eqKernel.block(expected, c, eqState, eq);
    ASSERT_EQ(std::memcmp(y.s, expected.s, sizeof y.s), 0) << "block " << b << " mode " << setup.preset_mode;
  }
  EXPECT_GT(meters.bassGain[0], 1.0f);
}

// --- parametric equaliser ----------------------------------------------------------------

const ParametricEqKernels<kN>& Eq() { return BRELVOX_ISA_TABLE(kParametricEqKernels, SelectedBuild()).For<kN>(); }

// At 0 dB everywhere the stage does not touch its filters; switched on again
// it starts from silence, as a fresh stage does.
TEST(ParamEqStage, InactiveLeavesTheStateAndReenablingRestarts) {
  test::AudioThreadFpMode fp;
  ParameqParams p;
  p.eq_gain = {6, 0, 0, -3};
  p.eq_freq = {1000, 60, 60, 200};
  ParametricEqSettingsRecord s = ParametricEqSettingsStart();
  ParametricEqSettings(s, p, true);
  ASSERT_TRUE(s.eq.active);
  const std::vector<float> in = test::RandomFloats(2 * kFrames * 30, 5, -0.5f, 0.5f);
  ParametricEqState state{};
  auto run = [&](ParametricEqState& st, size_t from, size_t blocks) {
    std::vector<float> out;
    for (size_t b = from; b < from + blocks; ++b) {
      StereoBlock<kN> x, y;
      std::memcpy(x.s, in.data() + b * 2 * kFrames, sizeof x.s);
      Eq().block(y, x, st, s);
      out.insert(out.end(), y.s, y.s + 2 * kFrames);
    }
    return out;
  };
  run(state, 0, 10);
  const ParametricEqState ringing = state;

  const ParameqParams active = p;
  p.eq_gain = {0, 0, 0, 0};
  ParametricEqSettings(s, p, true);
  ASSERT_FALSE(s.eq.active);
  const std::vector<float> passed = run(state, 10, 10);
  EXPECT_EQ(passed, std::vector<float>(in.begin() + 10 * 2 * kFrames, in.begin() + 20 * 2 * kFrames));
  EXPECT_EQ(std::memcmp(&state.eq, &ringing.eq, sizeof state.eq), 0);

  ParametricEqSettings(s, active, true);
  ParametricEqState fresh{};
  EXPECT_EQ(run(state, 20, 10), run(fresh, 20, 10));
}

// The amplitude of the frequency f in the left channel of the last frames
// (a whole number of periods) of an interleaved 48 kHz signal.
double ToneAmplitude(const std::vector<float>& x, double f, size_t frames) {
  double c = 0.0, sn = 0.0;
  const size_t start = x.size() / 2 - frames;
  for (size_t n = start; n < x.size() / 2; ++n) {
    const double w = 2.0 * M_PI * f * double(n) / 48000.0;
    c += x[2 * n] * std::cos(w);
    sn += x[2 * n] * std::sin(w);
  }
  return 2.0 * std::sqrt(c * c + sn * sn) / double(frames);
}

// The parametric equaliser at the chain output: a band of +6 dB at 1 kHz
// with Q 1 raises a quiet 1 kHz tone by 6 dB against the same chain with the
// equaliser's gains at 0 dB; gains of 0 dB leave the output as it is with the
// equaliser off, bit for bit.
TEST(ParamEqInChain, SixDecibelsAtOneKilohertzAtTheOutput) {
  constexpr int N = 48;
  test::PrepareBuild(SelectedBuild());
  const size_t frames = 48000;
  const std::vector<float> in = test::StereoSine(int(frames), 1000.0, 48000.0, 0.03);  // -30 dBFS
  auto run = [&](bool on, double gainDb) {
    test::TestOwner owner;
    // The AGC and the band processing off: the tone reaches the equaliser
    // and the final limiter near its input level.
    owner.params.agc.on = false;
    owner.params.bandexp.on = false;
    owner.params.bandprocess.on = false;
    owner.params.parameq.on = on;
    owner.params.parameq.eq_freq[1] = 1000.0;
    owner.params.parameq.eq_Q[1] = 1.0;
    owner.params.parameq.eq_gain[1] = gainDb;
    owner.Create(N);
    owner.ApplyAll();
    return test::ProcessAll(owner.Chain(), in, N);
  };
  const std::vector<float> flat = run(true, 0.0);
  const std::vector<float> raised = run(true, 6.0);
  const double flatAmplitude = ToneAmplitude(flat, 1000.0, 9600);
  ASSERT_GT(flatAmplitude, 0.01);
  ASSERT_LT(flatAmplitude, 0.2);  // well below every limiter's threshold
  EXPECT_NEAR(20.0 * std::log10(ToneAmplitude(raised, 1000.0, 9600) / flatAmplitude), 6.0, 0.1);
  EXPECT_EQ(test::BytesOf(flat), test::BytesOf(run(false, 6.0)));
}

}  // namespace
}  // namespace brelvox
