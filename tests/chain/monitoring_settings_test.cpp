// Settings of the mono detection, loudness control and MPX power stages.
#include "chain/settings/monitoring_settings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "chain/stages/loudness_control.h"
#include "params/param_tree.h"
#include "params/settings.h"

namespace brelvox::chain {
namespace {

TEST(MpxPowerStats, ResetIsOneShotAndReferenceFollowsTable) {
  // In this namespace the unqualified MpxPowerSettings is the chain's own record, so the params
  // record that the pass reads needs the brelvox:: prefix.
  brelvox::MpxPowerSettings live;
  live.stats_reset = true;
  live.stats_ref = 2;
  MpxPowerSettings r{};
  // The pass writes to both sides: it raises resetCount in the chain's record and clears
  // stats_reset in the live settings. The second call below therefore finds no request and the
  // count stays at 1.
  ApplyMpxPowerStats(live, r);
  EXPECT_EQ(r.resetCount, 1);
  EXPECT_FALSE(live.stats_reset);
  EXPECT_EQ(r.statsRef, 0.001f);
  EXPECT_EQ(r.statsSet, 1);
  ApplyMpxPowerStats(live, r);
  EXPECT_EQ(r.resetCount, 1);
  live.stats_ref = 7;  // unknown: keeps the previous share
  ApplyMpxPowerStats(live, r);
  EXPECT_EQ(r.statsRef, 0.001f);
  live.stats_ref = 6;
  ApplyMpxPowerStats(live, r);
  EXPECT_EQ(r.statsRef, 1e-7f);
}

// With usemax the lower of target and targetmax governs: 8 is cut to 6, while 4 stays 4. In the
// last row 8 - 2 gives 6, and the slow target adds its own offset of 1 to reach 7.
TEST(MpxPowerSettings, TargetsOffsetsAndRates) {
  struct Case {
    bool usemax;
    double targetmax, target, offset, slowOffset, fastOffset;
    float wantTarget, wantWithOffset, wantSlow, wantFast;
  };
  const Case cases[] = {
      {true, 6, 8, 0, 0, 0, 6, 6, 6, 6},
      {true, 6, 4, 0, 0, 0, 4, 4, 4, 4},
      {false, 6, 8, 0, 0, 0, 8, 8, 8, 8},
      {false, 6, 8, -2, 1, 1.5, 8, 6, 7, 6},  // the fast offset is kept apart
  };
  for (const Case& c : cases) {
    MpxpwrParams p;
    p.target = c.target;
    p.slow_offset = c.slowOffset;
    p.fast_offset = c.fastOffset;
    brelvox::MpxPowerSettings m;
    m.usemax = c.usemax;
    m.targetmax = c.targetmax;
    m.offset = c.offset;
    GeneralSettings g;
    MpxPowerSettings r{};
    ApplyMpxPowerSettings(p, m, g, 0x1234u, r);
    EXPECT_EQ(r.target, c.wantTarget) << c.target;
    EXPECT_EQ(r.targetWithOffset, c.wantWithOffset);
    EXPECT_EQ(r.slowTarget, c.wantSlow);
    EXPECT_EQ(r.fastTarget, c.wantFast);
    // fastTarget leaves this offset out: in the last row it stays at 6 although the offset is 1.5,
    // which is handed over in its own field.
    EXPECT_EQ(r.fastOffset, float(c.fastOffset));
    EXPECT_EQ(r.presetHash, 0x1234u);
  }

  MpxpwrParams p;
  p.standby = -18;
  p.slow_timeconst = 8;
  p.fast_timeconst = 2;
  p.fast_attack = 4;
  p.standby_release = 45;
  p.slowavg_attack = 0.0001;  // below 0.01 s: 10 ms
  p.slowavg_release = 1620;
  brelvox::MpxPowerSettings m;
  GeneralSettings g;
  g.history_unit = 3;
  MpxPowerSettings r{};
  // slow_on selects which time constant sizes the window: 8 s give 1536000 samples at 192 kHz, and
  // the fast 2 s give 384000.
  p.slow_on = true;
  ApplyMpxPowerSettings(p, m, g, 0, r);
  EXPECT_EQ(r.windowSamples, 8u * 192000u);
  p.slow_on = false;
  ApplyMpxPowerSettings(p, m, g, 0, r);
  EXPECT_EQ(r.windowSamples, 2u * 192000u);
  // The standby level converts as a power, hence the division by 10 and not 20: -18 dB gives about
  // 0.0158.
  EXPECT_FLOAT_EQ(r.standbyPower, float(std::pow(10.0, -18.0 / 10.0)));
  // The 8 s count as 8000 steps, after which a one-pole smoother with this coefficient has 1/100
  // of a jump left. The slow values are filled in even though slow_on is false by now.
  EXPECT_FLOAT_EQ(r.slowCoef, float(1.0 - std::exp(-std::log(100.0) / 8000.0)));
  EXPECT_EQ(r.slowTime, 8.0f);
  EXPECT_FLOAT_EQ(r.fastAttackRate, 1.0f / 4000.0f);
  EXPECT_FLOAT_EQ(r.standbyReleaseRate, 1.0f / 45000.0f);
  EXPECT_EQ(r.slowAvgAttackMs, 10.0f);
  // Unlike slowCoef, the averaging coefficients hold the bare ratio ln(100) / ms, without the
  // exponential. The attack uses the raised 10 ms, giving about 0.46.
  EXPECT_FLOAT_EQ(r.slowAvgAttackCoef, float(std::log(100.0) / 10.0));
  EXPECT_FLOAT_EQ(r.slowAvgReleaseCoef, float(std::log(100.0) / 1620000.0));
  EXPECT_EQ(r.historyLevel, 4);
  EXPECT_EQ(r.subWindow, 192);
  EXPECT_EQ(r.shortWindows, 300);
}

// The expected counts fit 10 x seconds - 3, held within 1 to 1197: 4 s give 37, 0.3 s would give 0
// and becomes 1, and 200 s stop at the count for 120 s.
TEST(LoudnessSettings, LongTermWindowsAndHistoryLevel) {
  const struct {
    double seconds;
    int32_t blocks;
  } cases[] = {{4, 37}, {120, 1197}, {10, 97}, {0.3, 1}, {200, 1197}};
  for (const auto& c : cases) {
    R128Settings r128;
    r128.longterm_time = c.seconds;
    GeneralSettings g;
    g.history_unit = 3;
    LoudnessSettings r{};
    ApplyLoudnessSettings(R128Params{}, r128, GainSettings{}, 1, g, r);
    EXPECT_EQ(r.longTermBlocks, c.blocks) << c.seconds;
    EXPECT_EQ(r.historyLevel, 4);
    EXPECT_EQ(r.blockFrames, 96);
  }
}

// Which target governs, with which rates, and the control steps they give:
// steps per 96-frame period times 1000 periods per second are dB per second.
TEST(LoudnessSettings, TargetRatesAndControlMapping) {
  struct Case {
    bool settingsOn;
    double settingsTarget;
    bool presetOn;
    double presetTarget, attack, release;
    bool wantOn;
    float wantTarget, wantUpper;
    double wantDown, wantUp;  // dB per second
  };
  // A limit of 100 stands for no limit from the settings, as in the rows where they are off. With
  // both sides off the target is 100 too, yet the rates are still filled in.
  const Case cases[] = {
      {true, -23, false, -14, 2, 1, true, -23, -23, 0.7, 0.4},
      {false, -23, true, -18, 2, 1, true, -18, 100, 2, 1},     // the preset governs with its rates
      {true, -23, true, -18, 2, 1, true, -23, -23, 0.7, 0.4},  // the preset target is not lower
      {true, -16, true, -20, 3, 0.5, true, -20, -16, 3, 0.5},  // lower preset target, settings' as limit
      {false, -23, false, -18, 2, 1, false, 100, 100, 0.7, 0.4},
  };
  for (const Case& c : cases) {
    R128Settings r128;
    r128.on = c.settingsOn;
    r128.target = c.settingsTarget;
    R128Params preset;
    preset.on = c.presetOn;
    preset.target = c.presetTarget;
    preset.attack = c.attack;
    preset.release = c.release;
    LoudnessSettings l{};
    ApplyLoudnessSettings(preset, r128, GainSettings{}, 1, GeneralSettings{}, l);
    // LoudnessControlFrom fills an existing record, so each case begins from the start values and
    // carries nothing over from the row before.
    LoudnessControlSettings s = LoudnessControlSettingsStart();
    LoudnessControlFrom(l, s);
    EXPECT_EQ(s.controlOn != 0, c.wantOn) << c.settingsTarget << " " << c.presetTarget;
    EXPECT_EQ(s.target, c.wantTarget);
    EXPECT_EQ(s.upperLimit, c.wantUpper);
    EXPECT_NEAR(s.attackStep * 1000.0, c.wantDown, 1e-6);
    EXPECT_NEAR(s.releaseStep * 1000.0, c.wantUp, 1e-6);
    // The fast step does not follow the governing rates: it stays at 0.7 dB per second even where
    // the preset's attack of 2 or 3 applies.
    EXPECT_NEAR(s.fastStep * 1000.0, 0.7, 1e-6);
    EXPECT_EQ(s.controlPeriod, 96);
  }
}

TEST(LoudnessSettings, DeemphasisFollowsPreemphasisOnce) {
  R128Settings r128;
  r128.output = 0;
  GainSettings gain;
  gain.output = 1;  // measured at another output than the audio output
  LoudnessSettings l{};
  // The return value is the selection now in force, here the pre-emphasis argument, or 0 when no
  // de-emphasis is applied.
  EXPECT_EQ(ApplyLoudnessSettings(R128Params{}, r128, gain, 1, GeneralSettings{}, l), 1);
  EXPECT_EQ(l.deemphasisGain[0], 0.15829423f);
  EXPECT_EQ(l.deemphasisPole[1], 0.81193638f);
  // The complement is 1 - pole: 1 - 0.81193638 = 0.18806362. Both array entries get the same
  // coefficients, so the checks alternate between them.
  EXPECT_EQ(l.deemphasisComplement[0], 0.18806362f);
  EXPECT_EQ(l.deemphasisOn, 1);
  EXPECT_EQ(ApplyLoudnessSettings(R128Params{}, r128, gain, 2, GeneralSettings{}, l), 2);
  EXPECT_EQ(l.deemphasisGain[1], 0.11478987f);
  EXPECT_EQ(l.deemphasisPole[0], 0.87032473f);
  EXPECT_EQ(l.deemphasisComplement[1], 0.12967527f);
  // The same selection again rewrites nothing.
  l.deemphasisGain[0] = 42.0f;
  EXPECT_EQ(ApplyLoudnessSettings(R128Params{}, r128, gain, 2, GeneralSettings{}, l), 2);
  // The planted 42 survives only if the coefficients are left alone while the selection stays at
  // 2.
  EXPECT_EQ(l.deemphasisGain[0], 42.0f);
  // Measured at the audio output with automatic de-emphasis: none here.
  gain.output = 0;
  EXPECT_EQ(ApplyLoudnessSettings(R128Params{}, r128, gain, 2, GeneralSettings{}, l), 0);
  EXPECT_EQ(l.deemphasisOn, 0);
  // Switching off does rewrite the coefficients: gain 1 with pole 0 passes the signal unchanged,
  // and the planted 42 is gone.
  EXPECT_EQ(l.deemphasisGain[0], 1.0f);
  EXPECT_EQ(l.deemphasisPole[0], 0.0f);
  LoudnessControlSettings s = LoudnessControlSettingsStart();
  LoudnessControlFrom(l, s);
  EXPECT_EQ(s.deemphasis.enabled, 0);
}

// The count is held within 1 to 50, so 0 and -3 both become 1 and 75 becomes 50.
TEST(MonoDetectSettings, RadiansAndCountClamp) {
  const struct {
    int32_t count, want;
  } cases[] = {{0, 1}, {27, 27}, {75, 50}, {-3, 1}};
  for (const auto& c : cases) {
    brelvox::MonoDetectSettings m;
    m.count = c.count;
    m.avgpan_max = 6.3;
    m.panmax = 2;
    m.threshold_s = 6;
    m.threshold_m = 2.1;
    m.forcemono = true;
    MonoDetectSettings r{};
    ApplyMonoDetectSettings(m, r);
    EXPECT_EQ(r.count, c.want);
    // Angles are set in degrees and handed over in radians. The exact comparison expects the
    // product in double, narrowed to float once at the end.
    EXPECT_EQ(r.avgpan_max, float(6.3 * 0.017453292519943295));
    EXPECT_EQ(r.threshold_m, float(2.1 * 0.017453292519943295));
    EXPECT_EQ(r.forcemono, 1);
  }
}

TEST(SpectrumSettings, ChannelCopied) {
  DftSettings dft;
  dft.dft_channel = 3;
  SpectrumChannelSettings r{};
  ApplySpectrumSettings(dft, r);
  // The record starts zeroed, so this 1 comes from the pass and marks the channel as handed over.
  EXPECT_EQ(r.set, 1);
  EXPECT_EQ(r.channel, 3);
}

}  // namespace
}  // namespace brelvox::chain
