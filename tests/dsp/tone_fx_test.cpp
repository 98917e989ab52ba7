/*
 * Drives the bass enhancers, the treble exciter and the parametric equaliser through their block
 * kernels and checks gain, bypass, order and restart behaviour. A test fills a parameter struct, a
 * settings call turns it into a settings record, and the kernels then process interleaved stereo
 * with that record and a separate state that carries the signal history. Changed parameters
 * therefore have no effect until the settings call is repeated. Results are judged by sine levels,
 * by exact sample comparison or against the stage's parts run one by one.
 */
#include "dsp/tone_fx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/parametric_eq.h"
#include "tests/dsp/agc_test_util.h"
#include "tests/dsp/dsp_test_util.h"

namespace brelvox {
namespace {

// Looks up the table for the build that SelectedBuild() names, then the entry for block size N, so
// the same tests exercise whichever instruction set is selected.
template <int N>
const ToneFxKernels<N>& ToneKernels() {
  return BRELVOX_ISA_TABLE(kToneFxKernels, SelectedBuild()).template For<N>();
}
template <int N>
const ParametricEqKernels<N>& EqKernels() {
  return BRELVOX_ISA_TABLE(kParametricEqKernels, SelectedBuild()).template For<N>();
}

using test::RunBlocks;

// One tone stage with its settings, state and meters. Bass and treble start switched off, so a
// test hears only what it turns on. State survives between Run calls, so consecutive runs continue
// one signal; a test that needs a clean history has to reset st.
template <int N>
struct ToneFx {
  ToneFx() {
    p.treble_on = false;
    p.bass_on = false;
    Apply();
  }
  void Apply() { ToneFxSettings(s, p, setup, true, true); }
  std::vector<float> Run(const std::vector<float>& in) {
    return RunBlocks<N>(in,
                        [&](StereoBlock<N>& y, const StereoBlock<N>& x) { ToneKernels<N>().block(y, x, st, s, m); });
  }
  // Declared first, so it is constructed before the other members and destroyed after them.
  test::AudioThreadFpMode fp;
  TonefxParams p;
  SetupParams setup;
  ToneFxSettingsRecord s = ToneFxSettingsStart();
  ToneFxState st = ToneFxStart();
  ToneFxMeters m{};
};

// Gain in dB of a sine through the given processing (after 0.5 s).
template <class Process>
double SineGainDb(double frequency, Process&& process) {
  // One second at 96 kHz. Input and output are measured over the same tail, so the sine's own
  // level cancels out and the filters' start-up stays out of the result.
  const std::vector<float> in = test::StereoSine(96000, frequency, 96000.0, 0.25);
  const std::vector<float> out = process(in);
  return test::TailRmsDb(out, 48000) - test::TailRmsDb(in, 48000);
}

TEST(ParametricEq, BandsAtZeroDecibelsPassBitIdentically) {
  test::AudioThreadFpMode fp;
  ParameqParams p;  // all bands on at 0 dB
  ParametricEqSettingsRecord s = ParametricEqSettingsStart();
  ParametricEqSettings(s, p, true);
  EXPECT_FALSE(s.eq.active);
  // The opposite case: gains are set but every band is off, which must leave the equaliser
  // inactive as well.
  p.eq_on = {false, false, false, false};
  p.eq_gain = {6, -3, 2, 1};
  ParametricEqSettings(s, p, true);
  EXPECT_FALSE(s.eq.active);
  ParametricEqState st{};
  const std::vector<float> in = test::RandomFloats(4 * 32 * 20, 5);
  const std::vector<float> out =
      RunBlocks<32>(in, [&](StereoBlock<32>& y, const StereoBlock<32>& x) { EqKernels<32>().block(y, x, st, s); });
  EXPECT_EQ(out, in);
}

// One peaking band measured with sines: the set gain at f0.
TEST(ParametricEq, PeakingBandHitsItsGainAtTheCentreFrequency) {
  struct Case {
    int band;
    double f0, q, gainDb;
  };
  // The cases touch all four bands, with both boosts and cuts.
  for (const Case c : {Case{0, 1000, 2, 6}, Case{1, 5000, 0.7, -9}, Case{3, 60, 1, 12}, Case{2, 15000, 4, -15}}) {
    test::AudioThreadFpMode fp;
    ParameqParams p;
    p.eq_freq[c.band] = c.f0;
    p.eq_Q[c.band] = c.q;
    p.eq_gain[c.band] = c.gainDb;
    ParametricEqSettingsRecord s = ParametricEqSettingsStart();
    ParametricEqSettings(s, p, true);
    ASSERT_TRUE(s.eq.active);
    ParametricEqState st{};
    const double g = SineGainDb(c.f0, [&](const std::vector<float>& in) {
      return RunBlocks<32>(in,
                           [&](StereoBlock<32>& y, const StereoBlock<32>& x) { EqKernels<32>().block(y, x, st, s); });
    });
    EXPECT_NEAR(g, c.gainDb, 0.01) << c.f0;
    // Far from f0 the band leaves the level alone.
    ParametricEqState st2{};
    // The probe lies a factor of 40 from f0, on the side with room: 5000 Hz is checked at 125 Hz,
    // 60 Hz at 2400 Hz. The 40 kHz cap keeps it below the 48 kHz Nyquist limit. The separate state
    // st2 keeps the first sine's ringing out of this measurement.
    const double away =
        SineGainDb(c.f0 > 3000 ? c.f0 / 40 : std::min(c.f0 * 40, 40000.0), [&](const std::vector<float>& in) {
          return RunBlocks<32>(
              in, [&](StereoBlock<32>& y, const StereoBlock<32>& x) { EqKernels<32>().block(y, x, st2, s); });
        });
    EXPECT_LT(std::fabs(away), std::fabs(c.gainDb) * 0.1) << c.f0;
  }
}

TEST(ParametricEq, RedesignsOnlyOnChange) {
  ParameqParams p;
  p.eq_gain[0] = 3;
  ParametricEqSettingsRecord s = ParametricEqSettingsStart();
  ParametricEqSettings(s, p, true);
  const BiquadCascadeCoeffs<4> first = s.eq.coeffs;
  s.eq.coeffs.sections[0].c[kB0][0] = 99.0;  // a redesign would overwrite it
  ParametricEqSettings(s, p, true);
  EXPECT_EQ(s.eq.coeffs.sections[0].c[kB0][0], 99.0);
  // Band 2 still has 0 dB, yet a change to its Q is enough to redesign the whole cascade: section
  // 0 gets its computed value back in place of the 99.
  p.eq_Q[2] = 3;
  ParametricEqSettings(s, p, true);
  EXPECT_EQ(s.eq.coeffs.sections[0].c[kB0][0], first.sections[0].c[kB0][0]);
  ParametricEqSettings(s, p, false);
  EXPECT_FALSE(s.eq.active);
}

TEST(ToneFx, HdPreclipPassesWithMetersAtOne) {
  ToneFx<32> tone;
  tone.p = TonefxParams{};  // bass and treble on
  tone.p.eq_gain = {3, 0, 0, 0};
  tone.setup.hd_preclip_on = true;
  tone.Apply();
  // Seeded with a value other than 1, so the checks below prove that the bypass path writes the
  // meters and doesn't merely leave them alone.
  tone.m = {{0.5f, 0.5f}};
  const std::vector<float> in = test::RandomFloats(4 * 32 * 10, 8);
  EXPECT_EQ(tone.Run(in), in);
  EXPECT_EQ(tone.m.bassGain[0], 1.0f);
  EXPECT_EQ(tone.m.bassGain[1], 1.0f);
  // Without it the same settings change the signal.
  tone.setup.hd_preclip_on = false;
  tone.Apply();
  EXPECT_NE(tone.Run(in), in);
  // 4 dB is a factor of 10^(4/20), about 1.585. The test sets no bass gain, so this comes from the
  // defaults of TonefxParams.
  EXPECT_EQ(tone.m.bassGain[0], float(std::pow(10.0, 4.0 / 20.0)));
}

TEST(ToneFx, SwitchRules) {
  struct Case {
    bool bass, bass2, treble;
    bool bottom, kick, exciter;
  };
  // The second enhancer needs both bass switches. The exciter needs treble on and bass2 off, and
  // bass2 blocks it even when bass itself is off, as the second row shows.
  const Case cases[] = {
      {true, true, true, true, true, false},
      {false, true, true, false, false, false},
      {true, false, true, true, false, true},
      {false, false, true, false, false, true},
  };
  for (const Case& c : cases) {
    TonefxParams p;
    p.bass_on = c.bass;
    p.bass2_on = c.bass2;
    p.treble_on = c.treble;
    ToneFxSettingsRecord s = ToneFxSettingsStart();
    ToneFxSettings(s, p, SetupParams{}, true, true);
    EXPECT_EQ(s.bass[0].active, c.bottom);
    EXPECT_EQ(s.bass[1].active, c.kick);
    EXPECT_EQ(bool(s.treble.enabled), c.exciter);
    if (!c.kick) {
      // An inactive second enhancer must still hold the neutral gain of 1.
      EXPECT_EQ(s.bass[1].fixedGain, 1.0f);
    }
  }
  ToneFxSettingsRecord s = ToneFxSettingsStart();
  ToneFxSettings(s, TonefxParams{}, SetupParams{}, true, false);  // set-up not applied yet
  EXPECT_FALSE(s.stageOn);
}

// kalm runs the equaliser after the bass enhancers, the other families
// before the exciter: the stage equals its parts run in that order.
TEST(ToneFx, EqualiserPositionByPresetFamily) {
  for (const int32_t mode : {int32_t(kPresetModeKalmeric), int32_t(kPresetModeVd3)}) {
    ToneFx<32> tone;
    tone.p = TonefxParams{};
    // In dynamic mode the bass gain follows the signal level, and the exciter applies a sine.
    // Neither can be swapped with a filter without changing samples, so an equaliser in the wrong
    // place shows up in the exact comparison.
    tone.p.bass_fix_mode = false;
    tone.p.bass_gain = 9;
    tone.p.treble_value = 12;
    tone.p.eq_gain = {6, 0, 0, 0};
    tone.p.eq_freq = {2000, 60, 60, 60};
    tone.setup.preset_mode = mode;
    tone.Apply();
    std::vector<float> in = test::RandomFloats(4 * 32 * 200, 2);
    for (float& v : in) v *= 0.4f;
    const std::vector<float> out = tone.Run(in);

    ParameqParams eqParams;
    eqParams.eq_gain = tone.p.eq_gain;
    eqParams.eq_freq = tone.p.eq_freq;
    ParametricEqSettingsRecord eq = ParametricEqSettingsStart();
    ParametricEqSettings(eq, eqParams, true);
    ParametricEqState eqState{};
    // The parts get fresh states of their own but share the stage's settings record, so both runs
    // start from the same point and can be compared sample by sample.
    ToneFxState parts = ToneFxStart();
    float meters[2];
    const std::vector<float> expected = RunBlocks<32>(in, [&](StereoBlock<32>& y, const StereoBlock<32>& x) {
      const auto& k = ToneKernels<32>();
      StereoBlock<32> a = x, b;
      // For kalm the block a stays the plain copy of x, and the equaliser comes last instead. The
      // buffers then alternate, because each step reads one and writes the other.
      if (mode != kPresetModeKalmeric) EqKernels<32>().block(a, x, eqState, eq);
      k.trebleExciterBlock(b, a, parts.treble, tone.s.treble);
      k.bassEnhancerBlock(a, b, parts.bass[0], tone.s.bass[0], meters[0]);
      k.bassEnhancerBlock(b, a, parts.bass[1], tone.s.bass[1], meters[1]);
      if (mode == kPresetModeKalmeric)
        EqKernels<32>().block(y, b, eqState, eq);
      else
        y = b;
    });
    EXPECT_EQ(out, expected) << mode;
    // Shows that the bass gain really moved; with a gain stuck at 1 the comparison would prove
    // little about the order.
    EXPECT_GT(tone.m.bassGain[0], 1.0f);
  }
}

// Fixed mode at 0 dB: the all-pass path alone, flat in magnitude but not the
// unfiltered input.
TEST(ToneFx, FixedBassAtZeroDecibelsIsFlat) {
  for (const double f : {20.0, 60.0, 90.0, 150.0, 1000.0, 12000.0, 30000.0}) {
    ToneFx<32> tone;
    tone.p.bass_on = true;
    tone.p.bass_fix_mode = true;
    tone.p.bass_gain = 0;
    tone.Apply();
    std::vector<float> out;
    // The lambda also stores the output in out, so the samples can be inspected after the level
    // has been measured.
    const double g = SineGainDb(f, [&](const std::vector<float>& in) { return out = tone.Run(in); });
    EXPECT_NEAR(g, 0.0, 0.001) << f;
    // At 90 Hz the level matches the input, but the phase shift makes the samples differ, which a
    // plain bypass would not do.
    if (f == 90.0) {
      EXPECT_NE(out, test::StereoSine(96000, f, 96000.0, 0.25));
    }
  }
}

// Fixed mode adds the bass band times (gain - 1): +4 dB well below the
// crossover, nothing well above it.
TEST(ToneFx, FixedBassBoostsTheBassBand) {
  for (const auto& [f, expected] : {std::pair{20.0, 4.0}, std::pair{2000.0, 0.0}}) {
    ToneFx<32> tone;
    tone.p.bass_on = true;
    tone.Apply();
    EXPECT_NEAR(SineGainDb(f, [&](const std::vector<float>& in) { return tone.Run(in); }), expected, 0.02) << f;
  }
}

// Dynamic mode: above the threshold the gain settles at exactly 1; far
// below it the gain rises at the release speed and stops exactly at the
// largest boost.
TEST(ToneFx, DynamicBassGain) {
  struct Case {
    double amplitude;
    float settled;
  };
  // Amplitude 0.5 is about -6 dB, well above the -24 dB threshold; 0.0005 is about -66 dB, far
  // below it. The second settles at 10^(6/20), about 1.995.
  for (const Case c : {Case{0.5, 1.0f}, Case{0.0005, std::pow(10.0f, 6.0f / 20.0f)}}) {
    ToneFx<32> tone;
    tone.p.bass_on = true;
    tone.p.bass_fix_mode = false;
    tone.p.bass_gain = 6;
    tone.p.bass_release = 12;
    tone.p.bass_threshold = -24;
    tone.Apply();
    const std::vector<float> in = test::StereoSine(96000 * 2, 40.0, 96000.0, c.amplitude);
    std::vector<float> meter;
    // Each run takes 128 floats, which is 64 stereo frames, so the meter is sampled 1500 times a
    // second at 96 kHz.
    for (size_t b = 0; b + 128 <= in.size(); b += 128) {
      tone.Run(std::vector<float>(in.begin() + b, in.begin() + b + 128));
      meter.push_back(tone.m.bassGain[0]);
    }
    EXPECT_EQ(meter.back(), c.settled) << c.amplitude;
    if (c.settled > 1.0f) {
      // 6 dB at 12 dB/s: half a second (750 blocks).
      size_t reached = 0;
      while (meter[reached] != c.settled) ++reached;
      // The tolerance of 0.002 s allows three runs either way around the expected 750.
      EXPECT_NEAR(reached / 1500.0, 0.5, 0.002);
    }
  }
}

TEST(ToneFx, TrebleRangeHalfGivesSymmetricTapsAndTwoFrameDelay) {
  ToneFx<32> tone;
  tone.p.treble_on = true;
  tone.p.treble_range = 50;
  tone.p.treble_value = 0;
  tone.Apply();
  // Half the range scales the constant by 0.5, so the outer taps are about -2.356 and 2.356. With
  // treble_value 0 the curve gain is 0 and only the delayed dry signal remains.
  const float s = float(0.5 * 4.7123170739380526584);
  EXPECT_FLOAT_EQ(tone.s.treble.gains[0], -s);
  EXPECT_EQ(tone.s.treble.gains[1], 0.0f);
  EXPECT_FLOAT_EQ(tone.s.treble.gains[2], s);
  EXPECT_EQ(tone.s.treble.gains[3], 0.0f);
  EXPECT_EQ(tone.s.treble.curveGain, 0.0f);
  const std::vector<float> in = test::RandomFloats(4 * 32 * 3, 4);
  const std::vector<float> out = tone.Run(in);
  // Two stereo frames are four floats. The first four outputs are skipped because their source
  // lies before the start of the input.
  for (size_t i = 4; i < in.size(); ++i) ASSERT_EQ(out[i], in[i - 4]) << i;
  // A positive tilt delays the dry signal by one frame.
  tone.p.treble_range = 14;
  tone.Apply();
  // A fresh state is needed, or the delay line would begin with frames from the previous run.
  tone.st = ToneFxStart();
  const std::vector<float> out1 = tone.Run(in);
  for (size_t i = 2; i < in.size(); ++i) ASSERT_EQ(out1[i], in[i - 2]) << i;
}

// The exciter adds e sin(y) of the filtered signal.
TEST(ToneFx, TrebleExciterAddsTheSineOfTheFilteredSignal) {
  ToneFx<32> tone;
  tone.p.treble_on = true;
  tone.p.treble_value = 10;
  tone.p.treble_range = 0;
  tone.Apply();
  // Inputs up to 3 in magnitude take the sine well out of its near-linear range, so a missing or
  // wrong curve would not pass.
  const std::vector<float> in = test::RandomFloats(4 * 32 * 3, 9, -3.0f, 3.0f);
  const std::vector<float> out = tone.Run(in);
  const float* c = tone.s.treble.gains;
  for (size_t n = 3; n < in.size() / 2; ++n) {
    // The last tap weighs the newest frame n and the first tap frame n - 3, hence the loop starts
    // at 3. The dry signal is frame n - 1, and only the left channel is compared.
    const double y = double(c[0]) * in[2 * (n - 3)] + double(c[1]) * in[2 * (n - 2)] + double(c[2]) * in[2 * (n - 1)] +
                     double(c[3]) * in[2 * n];
    ASSERT_NEAR(out[2 * n], in[2 * (n - 1)] + tone.s.treble.curveGain * std::sin(y), 2e-5) << n;
  }
}

// The exciter switched off (alone, or with the whole stage) and on again
// starts from a silent history, as a new one does, instead of replaying the
// frames from before the switch.
TEST(ToneFx, TrebleExciterRestartsAfterASwitchOff) {
  for (const bool wholeStage : {true, false}) {
    SCOPED_TRACE(wholeStage);
    ToneFx<32> tone, fresh;
    for (auto* t : {&tone, &fresh}) {
      t->p.treble_on = true;
      t->p.treble_value = 10;
      t->p.treble_range = 0;
      t->Apply();
    }
    tone.Run(test::RandomFloats(4 * 32 * 3, 31, -0.9f, 0.9f));
    // This turns the stage off with treble_on still true; the other variant keeps the stage on and
    // clears treble_on instead.
    if (wholeStage) ToneFxSettings(tone.s, tone.p, tone.setup, false, true);
    tone.p.treble_on = wholeStage;
    if (!wholeStage) tone.Apply();
    // The settings call never receives the state, so history can change only inside the kernel.
    // Blocks have to pass while the exciter is off for the switch to reach it.
    tone.Run(std::vector<float>(4 * 32 * 2, 0.0f));
    tone.p.treble_on = true;
    tone.Apply();
    const std::vector<float> in = test::RandomFloats(4 * 32 * 2, 32, -0.5f, 0.5f);
    EXPECT_EQ(tone.Run(in), fresh.Run(in));
  }
}

// The same output at N = 32 and N = 256: control points on the same frames.
TEST(ToneFx, SameOutputAtChunkSizes32And256) {
  ToneFx<32> small;
  ToneFx<256> large;
  for (auto* p : {&small.p, &large.p}) {
    *p = TonefxParams{};
    p->bass_fix_mode = false;
    p->bass_gain = 8;
    p->bass_release = 40;
    p->bass_attack = 400;
    p->bass2_on = true;
    p->bass2_fix_mode = false;
    p->bass2_freq = 60;
    p->eq_gain = {3, -2, 0, 0};
  }
  small.Apply();
  large.Apply();
  // 153600 floats divide evenly by both 4 * 32 and 4 * 256, so neither size leaves a partial
  // block.
  std::vector<float> in = test::RandomFloats(4 * 256 * 150, 21);
  // The level alternates between quiet and loud every 30000 floats, making the dynamic gain rise
  // and fall. 30000 is no multiple of 128, so the first jumps land inside a block rather than on
  // its edge.
  for (size_t i = 0; i < in.size(); ++i) in[i] *= (i / 30000) % 2 ? 0.5f : 0.002f;
  EXPECT_EQ(small.Run(in), large.Run(in));
  // Guards against a trivial pass in which the bass gain never left 1.
  EXPECT_NE(small.m.bassGain[0], 1.0f);
}

}  // namespace
}  // namespace brelvox
