// The settings members of the final section: drive split, limiter settings,
// bass clipper, High Power filter selection and HF limiter.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "chain/settings/drive_bass_settings.h"
#include "chain/settings/hf_limiter_settings.h"
#include "chain/settings/high_power_clip_settings.h"
#include "chain/settings/limiter_drive_split.h"
#include "chain/settings/limiter_settings.h"
#include "params/param_tree.h"
#include "params/settings.h"

namespace brelvox {
namespace {

// Computed in double and rounded to float once. The tests compare with EXPECT_EQ, so a settings
// member that rounds at another step can fail by one last bit.
float Db(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

TEST(LimiterDriveSplitTest, SharesTheDriveByClipperMode) {
  struct Case {
    const char* name;
    bool mpxclipOn, clipperOn;
    double mpxclipping, scale, drive, baseDrive;
    int32_t mode;
    float main, lowPower, share, ceiling;
  };
  // The share is mpxclipping percent of the scale, 50 % of 6 = 3 dB, and 0 with the MPX clipper
  // off. High Power takes it from the summed drives: -4 + 4 - 3 = -3. Low Power keeps the base
  // drive of -4 as main drive and takes the share from the other: 4 - 3 = 1. The ceiling is 10
  // instead of 1 when the clipper is off or the MPX clipper takes 100 %.
  const Case cases[] = {
      {"no MPX clipper", false, true, 50, 6, 4, -4, kClipperModeHighPower, 0.0f, 0.0f, 0.0f, 1.0f},
      {"high power share", true, true, 50, 6, 4, -4, kClipperModeHighPower, -3.0f, 0.0f, 3.0f, 1.0f},
      {"low power share", true, true, 50, 6, 4, -4, kClipperModeLowPower, -4.0f, 1.0f, 3.0f, 1.0f},
      {"MPX clipper takes all", true, true, 100, 6, 4, -4, kClipperModeHighPower, -6.0f, 0.0f, 6.0f, 10.0f},
      {"clipper off", false, false, 0, 10, -4, -4, kClipperModeHighPower, -8.0f, 0.0f, 0.0f, 10.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParamTree t;
    t.mpx.mpxclip_on = c.mpxclipOn;
    t.clipper.on = c.clipperOn;
    t.mpx.mpxclipping = c.mpxclipping;
    t.mpx.mpxclipping_scale = c.scale;
    t.limiter.drive = c.drive;
    t.limiter.base_drive = c.baseDrive;
    t.limiter.clippermode = c.mode;
    LimiterDriveSplit s;
    s.Apply(t);
    EXPECT_EQ(s.inputDrive, static_cast<float>(t.limiter.drive_in));
    EXPECT_FLOAT_EQ(s.mainDrive, c.main);
    EXPECT_FLOAT_EQ(s.lowPowerDrive, c.lowPower);
    EXPECT_FLOAT_EQ(s.clipShare, c.share);
    EXPECT_EQ(s.ceiling, c.ceiling);
  }
}

TEST(LimiterDriveSplitTest, PowerCoefficientOfStandbySpeed) {
  ParamTree t;
  t.mpxpwr.standby_speed = 1.0;
  LimiterDriveSplit s;
  s.Apply(t);
  // A one-pole coefficient that covers 99 % of a step in standby_speed seconds at 96 kHz: ln(100)
  // / 96000 = 4.797e-5, so after 96000 samples 1/100 of the distance is left.
  EXPECT_EQ(s.powerCoef, static_cast<float>(1.0 - std::exp(-std::log(100.0) / 96000.0)));
  EXPECT_NEAR(s.powerCoef, 4.797e-05, 1e-8);
}

// The settings record survives between Apply calls, so a test can see what a second pass keeps and
// what it recomputes. The split is always refreshed first, as the stage settings read it.
struct LimiterSettingsFixture : ::testing::Test {
  ParamTree tree;
  StereoGenSettings stereoGen;
  LimiterDriveSplit split;
  LimiterStageSettings s = LimiterStageSettingsStart();
  void Apply(bool ready = true) {
    split.Apply(tree);
    ApplyLimiterStageSettings(s, split, tree, stereoGen, ready);
  }
};

TEST_F(LimiterSettingsFixture, MonoStepGainSteps) {
  tree.setup.changespeed = 0.05;
  tree.limiter.driveless = -2.0;
  Apply();
  // The steps are set even while driveless_on is clear. The formula used for changespeed 2 below,
  // 2 dB * (1 / changespeed) * 96 / 96000, would give 0.04 dB here; the expected 0.02 shows that
  // very short times are limited.
  EXPECT_EQ(s.monoUpStep, Db(0.02));
  EXPECT_EQ(s.monoDownStep, Db(-0.02));
  EXPECT_EQ(s.monoTarget, 1.0f);  // driveless_on clear
  tree.setup.changespeed = 2.0;
  tree.limiter.driveless_on = true;
  Apply();
  EXPECT_EQ(s.monoUpStep, Db(2.0 * (0.5 * 96.0 / 96000.0)));
  EXPECT_EQ(s.monoTarget, Db(-2.0));
  // With driveless at 0 an unlimited step would be a gain of exactly 1, and a mono gain still on
  // its way back to unity could never arrive.
  tree.limiter.driveless = 0.0;  // the step never falls below 0.1 dB worth
  Apply();
  EXPECT_EQ(s.monoUpStep, Db(0.1 * (0.5 * 96.0 / 96000.0)));
}

TEST_F(LimiterSettingsFixture, GainsAndMeterScale) {
  tree.limiter.drive_in = 6.0;
  tree.limiter.drive = 4.0;
  tree.limiter.base_drive = -4.0;
  tree.mpx.mpxclip_on = true;
  tree.mpx.mpxclipping = 50;
  tree.mpx.mpxclipping_scale = 6;
  Apply();
  EXPECT_EQ(s.inputDriveGain, Db(6.0));
  // High Power folds everything into the main drive: -4 + 4 - 3 = -3 dB.
  EXPECT_EQ(s.mainDriveGain, Db(-3.0));
  EXPECT_EQ(s.clipShareGain, Db(3.0));
  EXPECT_EQ(s.meterScale, 1.0f);  // High Power
  tree.limiter.clippermode = kClipperModeLowPower;
  tree.clipper.on = false;  // ceiling 10
  Apply();
  EXPECT_EQ(s.clippermode, kClipperModeLowPower);
  EXPECT_EQ(s.mainDriveGain, Db(-4.0));
  // The meter scale is the Low Power drive gain over the ceiling: 4 - 3 = 1 dB, and 10 because the
  // clipper is off, about 0.112.
  EXPECT_EQ(s.meterScale, Db(1.0) / 10.0f);
  EXPECT_EQ(s.powerCoef, split.powerCoef);
}

TEST_F(LimiterSettingsFixture, OutputHighPass) {
  tree.setup.hp_out_on = true;
  tree.setup.hp_out_freq = 40;
  Apply(false);  // not ready: off, nothing designed
  EXPECT_FALSE(s.hpOutOn);
  // NaN equals no frequency, so the first pass that is ready is certain to design the filter.
  EXPECT_TRUE(std::isnan(s.hpOutFreq));
  Apply();
  ASSERT_TRUE(s.hpOutOn);
  EXPECT_EQ(s.hpOutFreq, 40.0f);
  // Twelfth-order Butterworth: -3 dB at 40 Hz, -72 dB an octave below... at
  // a tenth, about -240 dB; flat at 1 kHz.
  auto magnitudeDb = [&](double f) {
    // z is the point on the unit circle for f at 96 kHz. The response is the product of the
    // sections; the a coefficients are stored negated, hence the minus signs in the denominator.
    // Only lane 0 is evaluated, and the check in the loop ties B0 of lane 1 to it.
    const std::complex<double> z = std::polar(1.0, 2.0 * std::numbers::pi * f / 96000.0);
    std::complex<double> h = 1.0;
    for (const BiquadPairCoeffs& c : s.hpOut.sections) {
      const auto zi = 1.0 / z;
      h *= (c.c[kB0][0] + c.c[kB1][0] * zi + c.c[kB2][0] * zi * zi) /
           (1.0 - c.c[kMinusA1][0] * zi - c.c[kMinusA2][0] * zi * zi);
      EXPECT_EQ(c.c[kB0][0], c.c[kB0][1]);
    }
    return 20.0 * std::log10(std::abs(h));
  };
  EXPECT_NEAR(magnitudeDb(40.0), -3.01, 0.02);
  // Each order adds about 6.02 dB per octave: 12 * 6.02 = 72.2 dB.
  EXPECT_NEAR(magnitudeDb(20.0), -72.2, 0.3);
  EXPECT_NEAR(magnitudeDb(1000.0), 0.0, 1e-3);
  // The same frequency again does not redesign.
  s.hpOut.sections[0].c[kB0][0] = 123.0;
  Apply();
  // 123 is a marker that a new design would have overwritten.
  EXPECT_EQ(s.hpOut.sections[0].c[kB0][0], 123.0);
}

TEST_F(LimiterSettingsFixture, PreEmphasisByMode) {
  Apply();  // stereo_gen default: 50 us
  EXPECT_EQ(s.preemphMode, 1);
  // The checks alternate between index 0 and 1 so that both lanes are covered.
  EXPECT_EQ(s.preemph.gain[0], 6.31734943f);
  EXPECT_EQ(s.preemph.zero[1], -0.811936378f);
  EXPECT_TRUE(s.preemph.enabled);
  // DC passes at unity: gain (1 + zero) / (1 - pole).
  EXPECT_NEAR(s.preemph.gain[0] * (1.0f + s.preemph.zero[0]) / (1.0f - s.preemph.pole[0]), 1.0f, 1e-6f);
  // An unchanged mode leaves the fields as they are.
  s.preemph.gain[0] = 2.0f;
  Apply();
  EXPECT_EQ(s.preemph.gain[0], 2.0f);
  // Mode 2 is the 75 us curve. Unity at DC holds here as well: (1 + 0.1297) / 8.7116 = 0.1297, so
  // the zero lies near -0.8703.
  stereoGen.preemph = 2;
  Apply();
  EXPECT_EQ(s.preemph.gain[1], 8.71157074f);
  EXPECT_EQ(s.preemph.pole[0], -0.129675269f);
  stereoGen.preemph = 0;
  Apply();
  // Mode 0 does more than clear the flag: gain and zero return to 1 and 0, so these values of the
  // previous curve do not linger.
  EXPECT_FALSE(s.preemph.enabled);
  EXPECT_EQ(s.preemph.gain[0], 1.0f);
  EXPECT_EQ(s.preemph.zero[0], 0.0f);
}

TEST(LimiterResamplerRecordsTest, InterpolatorAndDecimatorShareTheTaps) {
  const auto r = DesignLimiterResamplerRecords();
  PackedResamplerTaps packed;
  PackFirCoefficients128(packed, ResamplerTaps39());
  // The interpolator holds the taps in packed order and the decimator in plain order, so the
  // reference is packed the same way before the bytes are compared.
  EXPECT_EQ(0, std::memcmp(packed.c, r->interpolator.c, sizeof packed.c));
  EXPECT_EQ(r->decimator.c[19], 0.348500073f);
  EXPECT_EQ(r->decimator.c[0], 6.08695627e-05f);
  // With 39 taps the centre is index 19; equal end taps fit the symmetry of a linear-phase filter.
  EXPECT_EQ(r->decimator.c[38], r->decimator.c[0]);
}

TEST(BassClipSettingsTest, DesignsAndGains) {
  BassclipParams p;
  p.freq = 10;
  p.drive = 2;
  p.base_drive = 1;
  p.threshold = -3;
  p.base_thres = -1;
  p.postgain = 0.5;
  BassClipperSettings s = BassClipperSettingsStart();
  ApplyBassClipSettings(s, p, true, true);
  EXPECT_TRUE(s.enabled);
  // The requested 10 Hz is raised to 20 Hz, the lowest crossover. The second record, asked for 20
  // Hz directly, must hold the same design bytes.
  EXPECT_EQ(s.crossoverFreq, static_cast<float>(20.0 / 96000.0));
  EXPECT_EQ(s.highOrderFreq, static_cast<float>(20.0 / 96000.0));
  BassClipperSettings at20 = BassClipperSettingsStart();
  p.freq = 20;
  ApplyBassClipSettings(at20, p, true, true);
  EXPECT_EQ(0, std::memcmp(&at20.crossover, &s.crossover, sizeof s.crossover));
  // Drive 2 + 1 less the threshold sum -3 - 1 gives 7 dB into the clipper. The way out adds the
  // threshold back with the postgain: -4 + 0.5 = -3.5 dB.
  EXPECT_EQ(s.driveGain, static_cast<float>(std::pow(10.0, 7.0f / 20.0)));
  EXPECT_EQ(s.outputGain, static_cast<float>(std::pow(10.0, -3.5f / 20.0)));
  // The low-pass and the high-pass share their poles; the low-pass sums to 1
  // at DC, the high-pass to 0.
  const BiquadQuadCoeffs& c = s.crossover;
  // One quad record carries both filters: lane 0 belongs to the low-pass, lanes 2 and 3 to the
  // high-pass.
  EXPECT_EQ(c.c[kMinusA1][0], c.c[kMinusA1][3]);
  EXPECT_NEAR((c.c[kB0][0] + c.c[kB1][0] + c.c[kB2][0]) / (1.0 - c.c[kMinusA1][0] - c.c[kMinusA2][0]), 1.0, 1e-9);
  EXPECT_NEAR(c.c[kB0][2] + c.c[kB1][2] + c.c[kB2][2], 0.0, 1e-15);
  // The same frequency again does not redesign; not available disables.
  s.crossover.c[kB0][0] = 5.0;
  // p.freq is 20 by now while s was designed from 10, but both end at 20 Hz after the lower limit,
  // so the marker must survive. Losing availability clears enabled without touching the design.
  ApplyBassClipSettings(s, p, true, false);
  EXPECT_EQ(s.crossover.c[kB0][0], 5.0);
  EXPECT_FALSE(s.enabled);
}

TEST(DriveOptimizerSettingsTest, AvailabilityGatesTheStage) {
  OptidriveParams p;
  p.on = true;
  DriveOptimiserSettings s = DriveOptimiserSettingsStart();
  // p.on stays set throughout, so only the last argument decides between off and on.
  DesignDriveOptimizer(s, p, true, false);
  EXPECT_FALSE(s.enabled);
  DesignDriveOptimizer(s, p, true, true);
  EXPECT_TRUE(s.enabled);
  p.latency = 0.5;
  DesignDriveOptimizer(s, p, true, true);
  // 0.5 ms at 96 samples per ms is 48 samples.
  EXPECT_EQ(s.lookahead.length, 48);
}

TEST(HighPowerClipSettingsTest, SelectsTheSets) {
  ParamTree t;
  const auto sets = DesignHighPowerClipFilterSets();
  HighPowerClipSettings s;
  // A fresh record has no sets selected; it must not be used for processing before the first
  // apply.
  EXPECT_FALSE(s.Ready());
  ApplyHighPowerClipSettings(*sets, s, t);
  ASSERT_TRUE(s.Ready());
  // The record holds pointers into sets, not copies, so sets must outlive it.
  EXPECT_EQ(s.hilbert, &sets->hilbert[kHighPowerFir1]);
  EXPECT_EQ(s.envelope1, &sets->envelope7800[kHighPowerFir1]);
  EXPECT_EQ(s.envelope2, &sets->envelope1300[kHighPowerFir1]);
  EXPECT_EQ(s.pathFilter, &sets->output16k);  // default bandwidth 16 kHz
  EXPECT_EQ(s.excess1, &sets->lowpass7800);
  EXPECT_EQ(s.excess2, &sets->lowpass4k);
  // filt swaps the three Hilbert-path sets only.
  t.clipper_hp.filt = kHighPowerFir4;
  ApplyHighPowerClipSettings(*sets, s, t);
  EXPECT_EQ(s.hilbert, &sets->hilbert[kHighPowerFir4]);
  EXPECT_EQ(s.envelope1, &sets->envelope7800[kHighPowerFir4]);
  EXPECT_EQ(s.envelope2, &sets->envelope1300[kHighPowerFir4]);
  EXPECT_EQ(s.pathFilter, &sets->output16k);
  // Unknown values keep what the record holds; bandwidth 0 takes 15 kHz.
  t.clipper_hp.filt = 7;
  t.limiter.bandwidth = kBandwidth15k;
  ApplyHighPowerClipSettings(*sets, s, t);
  // 7 matches no filter, so the pointer from the previous call stays; a fallback to the default
  // would show as kHighPowerFir1.
  EXPECT_EQ(s.hilbert, &sets->hilbert[kHighPowerFir4]);
  EXPECT_EQ(s.pathFilter, &sets->output15k);
  t.limiter.bandwidth = 9;
  ApplyHighPowerClipSettings(*sets, s, t);
  // The kept value is the 15 kHz set of the call before, not the 16 kHz default.
  EXPECT_EQ(s.pathFilter, &sets->output15k);
  // The two windows give different transformers; the stored tables are the dsp ones.
  EXPECT_NE(0, std::memcmp(&sets->hilbert[0], &sets->hilbert[1], sizeof(HilbertFirTaps1001)));
  EXPECT_EQ(0, std::memcmp(&sets->lowpass4k, &ClipperLowpassTable(ClipperLowpass::k4kHz), sizeof(Fir203Coefficients)));
}

TEST(HfLimiterSettingsTest, CrossoverFrequencyAndArrangement) {
  ParamTree t;
  HfLimiterSettings s = HfLimiterSettingsStart();
  t.hflimiter.freq = 0.01;
  ApplyHfLimiterSettings(s, t, true);
  // The frequency is in kHz and stored as a fraction of 96 kHz: 0.01 / 96 = 1 / 9600.
  EXPECT_EQ(s.crossover[0].freq, static_cast<float>(1.0 / 9600.0));
  // Each arrangement has its own crossover record and only the selected one is designed; the other
  // keeps its NaN start value.
  EXPECT_TRUE(std::isnan(s.crossover[1].freq));
  t.hflimiter.freq = 100;
  t.hflimiter.hfsect = kHfSectMode2;
  ApplyHfLimiterSettings(s, t, true);
  // 100 / 96 would lie above half the sample rate, where no filter can be designed, so the
  // fraction is held at 0.45.
  EXPECT_EQ(s.crossover[1].freq, 0.45f);
  EXPECT_EQ(s.crossover[0].freq, static_cast<float>(1.0 / 9600.0));
  EXPECT_EQ(0, std::memcmp(&s.crossover[1].sections[0], &s.crossover[1].sections[1], sizeof(BiquadQuadCoeffs)));
  // Arrangement 2 designs nothing; an unchanged frequency redesigns nothing.
  const HfLimiterSettings before = s;
  t.hflimiter.hfsect = 2;
  t.hflimiter.freq = 5;
  // Record 1 still carries the frequency of 100 after this pass, which is why returning to
  // kHfSectMode2 with 100 below finds nothing to redesign and leaves the marker 9 alone.
  ApplyHfLimiterSettings(s, t, true);
  EXPECT_EQ(0, std::memcmp(&before.crossover, &s.crossover, sizeof s.crossover));
  t.hflimiter.hfsect = kHfSectMode2;
  t.hflimiter.freq = 100;
  s.crossover[1].sections[0].c[kB0][0] = 9.0;
  ApplyHfLimiterSettings(s, t, true);
  EXPECT_EQ(s.crossover[1].sections[0].c[kB0][0], 9.0);
}

TEST(HfLimiterSettingsTest, GainsKindsAndRelease) {
  ParamTree t;
  HfLimiterSettings s = HfLimiterSettingsStart();
  t.hflimiter.drive = 3;
  t.hflimiter.threshold = -2;
  t.hflimiter.base_thres = -1;
  t.hflimiter.postgain = 1;
  t.hflimiter.user_postgain = 0.5;
  ApplyHfLimiterSettings(s, t, true);
  // Drive 3 less the threshold sum -2 - 1 gives 6 dB; the way out is -3 + 1 + 0.5 = -1.5 dB.
  EXPECT_EQ(s.driveTarget, Db(6.0));
  EXPECT_EQ(s.postTarget, Db(-1.5));
  t.hflimiter.kind = kHflimLookahead;
  t.hflimiter.lk_drive = 2;
  t.hflimiter.lk_thres = -1;
  ApplyHfLimiterSettings(s, t, true);
  // The look-ahead kind uses its own pair, 2 - (-1) = 3 dB, and ignores drive, threshold and both
  // postgains set above.
  EXPECT_EQ(s.postTarget, 1.0f);
  EXPECT_EQ(s.driveTarget, Db(3.0));
  t.hflimiter.lk_rel_tab = {100, 200, 300, 400, 500};
  t.hflimiter.lk_release = 7;
  ApplyHfLimiterSettings(s, t, true);
  HfLookaheadSettings expected{};
  // lk_release 7 is past the five table entries and falls back to the first, so the reference is
  // designed with a release of 100.
  LookaheadEnvelopeDesign(expected, 0.5f, 100.0f, 100.0f, -1.0f, 1.0, 1);
  EXPECT_EQ(s.lookahead.releaseFactor[0], expected.releaseFactor[0]);
  t.hflimiter.lk_release = 4;
  ApplyHfLimiterSettings(s, t, true);
  // Index 4 is the last valid entry, 500, and must give another release factor than the fallback.
  EXPECT_NE(s.lookahead.releaseFactor[0], expected.releaseFactor[0]);
}

TEST(HfLimiterSettingsTest, HilbertFormOnlyInLowPowerWithTheHilbertKind) {
  struct Case {
    bool on, ready;
    int32_t mode, kind;
    bool active;
  };
  // The first row meets every condition and each further row breaks exactly one, so a condition
  // dropped from the code fails its own row.
  const Case cases[] = {
      {true, true, kClipperModeLowPower, kHflimHilbert, true},
      {true, true, kClipperModeHighPower, kHflimHilbert, false},
      {true, true, kClipperModeLowPower, kHflimLookahead, false},
      {true, true, kClipperModeLowPower, kHflimClipper, false},
      {false, true, kClipperModeLowPower, kHflimHilbert, false},
      {true, false, kClipperModeLowPower, kHflimHilbert, false},
  };
  for (const Case& c : cases) {
    ParamTree t;
    t.hflimiter.on = c.on;
    t.limiter.clippermode = c.mode;
    t.hflimiter.kind = c.kind;
    HfLimiterSettings s = HfLimiterSettingsStart();
    ApplyHfLimiterSettings(s, t, c.ready);
    EXPECT_EQ(s.hilbertActive, c.active) << c.on << c.ready << c.mode << c.kind;
  }
}

TEST(HfLimiterSettingsTest, Lowpass33Response) {
  const HfLowpass33& f = HfLimiterLowpass33();
  double sum = 0.0;
  for (float c : f.taps) sum += c;
  // The taps sum to the gain at DC: 1.00004 is about 0.0003 dB above unity.
  EXPECT_NEAR(sum, 1.00004, 1e-5);
  auto db = [&](double fraction) {
    std::complex<double> h = 0.0;
    // The response is summed directly from the taps; fraction is the frequency over the sample
    // rate, so 0.5 is the upper end.
    for (int k = 0; k < HfLowpass33::kCount; ++k) h += double(f.taps[k]) * std::polar(1.0, -2.0 * std::numbers::pi * fraction * k);
    return 20.0 * std::log10(std::abs(h));
  };
  // The three checks fix the shape: flat within 0.1 dB up to 0.208, about -3 dB at 0.314, and more
  // than 40 dB down from 0.388 on.
  for (double fr = 0.0; fr <= 0.208; fr += 0.004) EXPECT_NEAR(db(fr), 0.0, 0.1) << fr;
  EXPECT_NEAR(db(0.314), -3.0, 0.3);
  for (double fr = 0.388; fr <= 0.5; fr += 0.004) EXPECT_LT(db(fr), -40.0) << fr;
}

}  // namespace
}  // namespace brelvox
