#include "dsp/agc_wide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "tests/dsp/agc_test_util.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

// Square wave of 96-sample period on both channels: its peak and its
// half-wave mean both equal the amplitude.
std::vector<float> Square(int frames, double db, int start = 0) {
  std::vector<float> x(2 * size_t(frames));
  const float a = float(std::pow(10.0, db / 20.0));
  for (int n = 0; n < frames; ++n) x[2 * n] = x[2 * n + 1] = ((n + start) / 48) % 2 ? -a : a;
  return x;
}

template <int N>
struct WideAgc {
  WideAgc() {
    p.hp_on = false;
    p.drive = 0;
    p.postgain = 0;
    p.autoatt_mode = kAutoattOff;
    p.threshold = -20;
    p.peak_mode = true;
    setup.agc_matricing = false;
    Apply();
  }
  void Apply() { WideBandAgcSettings(s, p, setup, true); }
  // Runs whole blocks; returns the output.
  std::vector<float> Run(const std::vector<float>& in) {
    const auto& k = BRELVOX_ISA_TABLE(kWideBandAgcKernels, SelectedBuild()).template For<N>();
    return test::RunBlocks<N>(in, [&](StereoBlock<N>& y, const StereoBlock<N>& x) { k.block(y, x, st, s, mono, m); });
  }
  test::AudioThreadFpMode fp;
  AgcwideParams p;
  SetupParams setup;
  WideBandAgcSettingsRecord s = WideBandAgcSettingsStart();
  WideBandAgcState st = WideBandAgcStart();
  WideBandAgcMeters m{};
  MonoDetectorState mono{false, false, 2 * N};
};

// Gain of the first channel per frame (input / output of a square wave).
std::vector<double> GainDb(const std::vector<float>& in, const std::vector<float>& out) {
  std::vector<double> g(in.size() / 2);
  for (size_t n = 0; n < g.size(); ++n) g[n] = test::Db(out[2 * n] / in[2 * n]);
  return g;
}

// Seconds between the first frames at or below from and to.
double SecondsBetween(const std::vector<double>& g, double from, double to) {
  size_t a = 0, b = 0;
  while (a < g.size() && g[a] > from) ++a;
  while (b < g.size() && g[b] > to) ++b;
  return double(b - a) / 96000.0;
}

TEST(WideBandAgc, StartsAtMinusSevenDecibelsWithTheGateClosed) {
  WideAgc<32> agc;
  const std::vector<float> in = Square(64, 0.0);
  const std::vector<float> out = agc.Run(in);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i] * 0.4466836f) << i;
  EXPECT_TRUE(agc.m.gated[0]);
  EXPECT_TRUE(agc.m.gated[1]);
}

// 10 dB above the threshold at ratio 100 %: the gain falls from -7 dB at the
// set attack speed and stops at -10 dB.
TEST(WideBandAgc, SettlesTenDecibelsDownAtTheAttackSpeed) {
  for (double attack : {20.0, 60.0}) {
    WideAgc<32> agc;
    agc.p.ratio = 100;
    agc.p.attack = attack;
    agc.Apply();
    const std::vector<float> in = Square(96000, -10.0);
    const std::vector<double> g = GainDb(in, agc.Run(in));
    EXPECT_NEAR(2.0 / SecondsBetween(g, -7.5, -9.5), attack, attack * 0.01);
    EXPECT_NEAR(g.back(), -10.0, 0.001);
    EXPECT_GE(*std::min_element(g.begin(), g.end()), -10.001);
  }
}

// Ratio 0: the target is 1 at every level; the gain rises to exactly 1 at the
// release speed.
TEST(WideBandAgc, RatioZeroRisesToUnity) {
  WideAgc<32> agc;
  agc.p.ratio = 0;
  agc.p.release = 100;
  agc.Apply();
  const std::vector<float> in = Square(48000, -30.0);
  const std::vector<float> out = agc.Run(in);
  const std::vector<double> g = GainDb(in, out);
  EXPECT_NEAR(5.5 / SecondsBetween(std::vector<double>(g.rbegin(), g.rend()), -1.0, -6.5), 100.0, 1.0);
  EXPECT_EQ(agc.st.gain.gain[0], 1.0f);
  EXPECT_EQ(out[out.size() - 2], in[in.size() - 2]);
}

// Input below the gate for a whole control period freezes the gain and the
// averages; signal back above the gate lets the gain move again.
TEST(WideBandAgc, BelowTheGateFreezesGainAndAverages) {
  WideAgc<32> agc;
  agc.p.ratio = 100;
  agc.p.attack = 200;
  agc.p.release = 20;
  agc.p.gate = -70;
  agc.Apply();
  agc.Run(Square(9600, -10.0));
  EXPECT_FALSE(agc.m.gated[0]);
  const std::vector<float> quiet = Square(1920, -80.0);
  agc.Run(quiet);  // two control periods and more
  EXPECT_TRUE(agc.m.gated[0]);
  const float frozen = agc.st.gain.gain[0];
  const float average = agc.st.gain.control.gainAverage[0];
  const std::vector<float> in = Square(9600, -80.0);
  const std::vector<double> g = GainDb(in, agc.Run(in));
  for (double v : g) ASSERT_EQ(float(v), float(test::Db(frozen)));
  EXPECT_EQ(agc.st.gain.control.gainAverage[0], average);
  // Back above the gate (-40 dB, 20 dB below the threshold): the gain rises.
  agc.Run(Square(9600, -40.0));
  EXPECT_FALSE(agc.m.gated[0]);
  EXPECT_GT(agc.st.gain.gain[0], frozen);
}

// A target that jumps above a falling gain: the gain waits sustain samples
// less one, then takes the course it takes without sustain, that many
// frames late, value for value.
TEST(WideBandAgc, SustainDelaysTheReleaseBySustainSamplesLessOne) {
  auto run = [](double sustainMs) {
    WideAgc<32> agc;
    agc.p.gate_on = false;
    agc.p.ratio = 100;
    agc.p.attack = 200;
    agc.p.release = 20;
    agc.p.sustain = sustainMs;
    agc.Apply();
    agc.Run(Square(960, 0.0));  // the gain still falling, -20 dB ahead
    const std::vector<float> out = agc.Run(Square(9600, -30.0));
    std::vector<float> g(out.size() / 2);
    for (size_t n = 0; n < g.size(); ++n) g[n] = std::fabs(out[2 * n]);
    return g;
  };
  const std::vector<float> free = run(0.0);
  size_t rise = 1;
  while (rise < free.size() && !(free[rise] > free[rise - 1])) ++rise;
  ASSERT_LT(rise + 400, free.size());
  for (const double sustainMs : {1.0, 2.5}) {
    const size_t late = size_t(sustainMs * 96.0) - 1;
    const std::vector<float> held = run(sustainMs);
    for (size_t n = rise - 1; n < rise + late; ++n) ASSERT_EQ(held[n], free[rise - 1]) << sustainMs << " frame " << n;
    for (size_t n = rise; n + late < held.size(); ++n)
      ASSERT_EQ(held[n + late], free[n]) << sustainMs << " frame " << n;
  }
}

// Targets within the dead band leave the gain where it is.
TEST(WideBandAgc, DeadBandHoldsTheGain) {
  struct Case {
    double levelDb;  // target = threshold - level = -20 - level
    bool moves;
  };
  for (const Case c : {Case{-12.0, false}, Case{-15.0, false}, Case{-9.0, true}, Case{-18.5, true}}) {
    WideAgc<32> agc;
    agc.p.ratio = 100;
    agc.p.brelvox = 3;
    agc.p.attack = 100;
    agc.p.release = 100;
    agc.Apply();
    agc.Run(Square(9600, c.levelDb));
    EXPECT_EQ(agc.st.gain.gain[0] != 0.4466836f, c.moves) << c.levelDb;
  }
}

// Mono with the voice smoother at -6 dB: the threshold offset is complete
// after max(changespeed, 0.1) s.
TEST(WideBandAgc, VoiceSmootherTakesChangespeedAtLeastATenthOfASecond) {
  for (const double changespeed : {0.05, 0.1, 0.5}) {
    WideAgc<32> agc;
    agc.setup.smoothagc_on = true;
    agc.setup.changespeed = changespeed;
    agc.p.voicethres = -6;
    agc.Apply();
    agc.mono = {true, true, 64};
    const float target = float(std::pow(10.0, -6.0 / 20.0));
    int blocks = 0;
    while (agc.st.gain.voice[0] != target && blocks < 3000) {
      agc.Run(Square(64, -20.0));
      ++blocks;
    }
    EXPECT_NEAR(blocks * 64 / 96000.0, std::max(changespeed, 0.1), 0.002) << changespeed;
  }
}

// Automatic attack "Input" from 10 dB/s up to 500 dB/s over a deviation of
// 0 to 6 dB, ratio 100 %.
void InputAutomaticAttack(AgcwideParams& p) {
  p.autoatt_mode = kAutoattInput;
  p.attack = 10;
  p.autoatt_max = 500;
  p.autoatt_start = 0;
  p.autoatt_stop = 6;
  p.ratio = 100;
}

// Automatic attack ("Input"): a jump in level makes the fast reference
// run ahead of the slow input average, and the attack speed goes to
// autoatt_max; in steady programme it returns to attack (within the
// 0.02 dB at which the single-precision slow average stops moving).
TEST(WideBandAgc, AutomaticAttackFollowsTheLevelJump) {
  WideAgc<32> agc;
  InputAutomaticAttack(agc.p);
  agc.Apply();
  agc.Run(Square(96000 * 4, -40.0));
  EXPECT_NEAR(agc.m.attackSpeed[0], 10.0f, 2.0f);
  agc.Run(Square(9600, -10.0));
  EXPECT_EQ(agc.m.attackSpeed[0], 500.0f);
  EXPECT_EQ(agc.st.gain.control.attackFactor[0], std::exp(-500.0f * 1.1992631e-6f));
  agc.Run(Square(96000 * 8, -10.0));
  EXPECT_NEAR(agc.m.attackSpeed[0], 10.0f, 2.0f);
  // Off: the meter shows the set attack.
  agc.p.autoatt_mode = kAutoattOff;
  agc.Apply();
  agc.Run(Square(64, -10.0));
  EXPECT_EQ(agc.m.attackSpeed[1], 10.0f);
}

// A burst far above full scale whose half-wave sums overflow leaves the
// automatic attack working once the averages have settled again, instead of
// turning them NaN for good (and the attack speed stuck at attack).
TEST(WideBandAgc, AutomaticAttackWorksAgainAfterAnOverflowingBurst) {
  WideAgc<32> agc;
  InputAutomaticAttack(agc.p);
  agc.p.peak_mode = false;
  agc.Apply();
  agc.Run(Square(96000, -40.0));
  agc.Run(Square(960, 760.0));  // 1e38
  agc.Run(Square(96000 * 45, -40.0));
  EXPECT_NEAR(agc.m.attackSpeed[0], 10.0f, 2.0f);
  agc.Run(Square(9600, -10.0));
  EXPECT_EQ(agc.m.attackSpeed[0], 500.0f);
  EXPECT_TRUE(std::isfinite(agc.st.gain.control.reference[0]));
  EXPECT_TRUE(std::isfinite(agc.st.gain.control.inputAverage[0]));
}

TEST(WideBandAgc, MatricingRoundTripsAtUnityGain) {
  WideAgc<32> agc;
  agc.setup.agc_matricing = true;
  agc.p.release = 320;
  agc.Apply();
  std::vector<float> in = test::RandomFloats(2 * 19200, 3, -0.1f, 0.1f);
  const std::vector<float> out = agc.Run(in);
  EXPECT_EQ(agc.st.gain.gain[0], 1.0f);
  EXPECT_EQ(agc.st.gain.gain[1], 1.0f);
  for (size_t i = in.size() - 1280; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-7) << i;
}

// A NaN sample on the side chain leaves the gain finite and settled.
TEST(WideBandAgc, NanInputKeepsTheGainFinite) {
  WideAgc<32> agc;
  agc.p.ratio = 100;
  agc.p.attack = 200;
  agc.Apply();
  std::vector<float> in = Square(19200, -10.0);
  agc.Run(in);
  const float settled = agc.st.gain.gain[0];
  in[2 * 500] = NAN;
  agc.Run(in);
  EXPECT_TRUE(std::isfinite(agc.st.gain.gain[0]));
  EXPECT_NEAR(test::Db(agc.st.gain.gain[0]), test::Db(settled), 0.001);
}

// The settings: the link rule and the high-pass redesign.
TEST(WideBandAgcSettings, LinkRuleByPresetFamily) {
  struct Case {
    int32_t mode;
    bool matricing, setupLink, agcLink, expected;
  };
  const Case cases[] = {
      {kPresetModeVd5, true, false, false, true},  {kPresetModeVd5, false, true, false, false},
      {kPresetModeVd5, false, false, true, true},  {kPresetModeVd3, true, false, true, true},
      {kPresetModeVd3, false, false, true, false}, {kPresetModeKalmeric, true, false, true, false},
      {kPresetModeVd2, false, true, false, true},
  };
  for (const Case& c : cases) {
    SetupParams setup;
    AgcwideParams p;
    setup.preset_mode = c.mode;
    setup.agc_matricing = c.matricing;
    setup.stereo_link = c.setupLink;
    p.stereo_link = c.agcLink;
    WideBandAgcSettingsRecord s = WideBandAgcSettingsStart();
    WideBandAgcSettings(s, p, setup, true);
    EXPECT_EQ(s.gain.detector.link, c.expected) << c.mode << c.matricing << c.setupLink << c.agcLink;
  }
}

TEST(WideBandAgcSettings, ValuesFromTheParameters) {
  SetupParams setup;
  AgcwideParams p;
  p.attack = 32000;
  p.sustain = 50.5;
  p.nbperiod = 0;
  p.smooth_agc = 9;
  setup.smoothagc_on = true;
  WideBandAgcSettingsRecord s = WideBandAgcSettingsStart();
  WideBandAgcSettings(s, p, setup, false);
  EXPECT_FALSE(s.stageOn);
  EXPECT_FALSE(s.highPassActive);
  EXPECT_EQ(s.gain.sustain[0], 4848);
  EXPECT_EQ(s.gain.detector.periods, 1);
  EXPECT_EQ(s.gain.smoothCount, 6);
  EXPECT_FLOAT_EQ(s.gain.attackFactor[1], float(std::pow(10.0, -32000.0 / 96000.0 / 20.0)));
  EXPECT_FLOAT_EQ(s.gain.referenceCoeff[0], float(1.0 - std::exp(-std::log(100.0) / (0.1 * 96000.0))));
  // 200 Hz fourth-order Butterworth high-pass: -3 dB at 200 Hz, unity at Nyquist.
  auto magnitude = [&](double f) {
    double g = 1.0;
    for (const BiquadPairCoeffs& c : s.highPass.sections) {
      const double w = 2 * M_PI * f / 96000.0;
      auto z = [&](int k) { return std::complex<double>(std::cos(-k * w), std::sin(-k * w)); };
      const auto num = c.c[kB0][0] + c.c[kB1][0] * z(1) + c.c[kB2][0] * z(2);
      const auto den = 1.0 - c.c[kMinusA1][0] * z(1) - c.c[kMinusA2][0] * z(2);
      g *= std::abs(num / den);
    }
    return test::Db(g);
  };
  EXPECT_NEAR(magnitude(200.0), -3.01, 0.01);
  EXPECT_NEAR(magnitude(48000.0), 0.0, 1e-9);
  EXPECT_NEAR(magnitude(100.0), -24.1, 0.1);
}

// The gain curve is the same in seconds at N = 32 and N = 256: every
// per-sample step and every control point falls on the same frame.
TEST(WideBandAgc, SameOutputAtChunkSizes32And256) {
  auto configure = [](auto& agc) {
    agc.p.hp_on = true;
    agc.p.ratio = 80;
    agc.p.attack = 300;
    agc.p.release = 30;
    agc.p.sustain = 20;
    agc.p.autoatt_mode = kAutoattInput;
    agc.p.voicethres = -4;
    agc.p.peak_mode = false;
    agc.p.nbperiod = 3;
    agc.setup.smoothagc_on = true;
    agc.setup.changespeed = 0.3;
    agc.Apply();
  };
  WideAgc<32> small;
  WideAgc<256> large;
  configure(small);
  configure(large);
  small.mono = {true, true, 64};
  large.mono = {true, true, 512};
  std::vector<float> in = test::RandomFloats(2 * 512 * 300, 11);
  for (size_t i = 0; i < in.size(); ++i) in[i] *= (i / 40000) % 3 == 0 ? 0.9f : (i / 40000) % 3 == 1 ? 0.05f : 0.001f;
  const std::vector<float> a = small.Run(in), b = large.Run(in);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "frame " << i / 2;
  EXPECT_LT(small.st.gain.gain[0], 1.0f);
  EXPECT_NE(small.st.gain.voice[0], 1.0f);
}

}  // namespace
}  // namespace brelvox
