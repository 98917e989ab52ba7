#include "dsp/agc_two_band.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/dsp/agc_test_util.h"
#include "tests/dsp/dsp_test_util.h"

namespace brelvox {
namespace {

template <int N>
struct TwoBandAgc {
  TwoBandAgc() {
    p.hp_on = false;
    p.drive = {0, 0};
    p.postgain = {0, 0};
    p.autoatt_mode = kAutoattOff;
    setup.agc_matricing = false;
    standby.standby = false;
    standby.frameFlagsValid = false;
    Apply();
  }
  void Apply() { TwoBandAgcSettings(s, p, setup, true); }
  std::vector<float> Run(const std::vector<float>& in) {
    const auto& k = BRELVOX_ISA_TABLE(kTwoBandAgcKernels, SelectedBuild()).template For<N>();
    return test::RunBlocks<N>(
        in, [&](StereoBlock<N>& y, const StereoBlock<N>& x) { k.block(y, x, st, s, mono, standby, m); });
  }
  test::AudioThreadFpMode fp;
  AgcParams p;
  SetupParams setup;
  TwoBandAgcSettingsRecord s = TwoBandAgcSettingsStart();
  TwoBandAgcState st = TwoBandAgcStart();
  TwoBandAgcMeters m{};
  MonoDetectorState mono{false, false, 2 * N};
  InputStandbyState standby{};
};

// Equal gains on all lanes (held at the start gain by a closed gate): the
// split sums to the all-pass response, flat in magnitude.
TEST(TwoBandAgc, EqualBandGainsGiveAFlatMagnitude) {
  for (const double f : {20.0, 200.0, 1000.0, 1530.0, 2500.0, 10000.0, 40000.0}) {
    TwoBandAgc<32> agc;
    agc.p.gate = {0, 0};  // every level below: the gate stays closed
    agc.Apply();
    const std::vector<float> in = test::StereoSine(96000, f, 96000.0, 0.5);
    const std::vector<float> out = agc.Run(in);
    EXPECT_NEAR(test::TailRmsDb(out, 48000) - test::TailRmsDb(in, 48000), test::Db(0.4466836), 0.001) << f;
    for (int l = 0; l < 4; ++l) EXPECT_EQ(agc.st.gain.gain[l], 0.4466836f);
  }
}

// Fidelity 100 % with the low band 6 dB above the channel mean: the low
// threshold rises by the balance at 0.2 dB per control period (1 ms).
TEST(TwoBandAgc, FidelityRaisesTheLowThresholdByTheBalance) {
  TwoBandAgc<32> agc;
  agc.p.fidelity = {100, 100};
  agc.p.fidelity_speed = 0.002;
  agc.Apply();
  // 8 kHz first: nearly all in the high band, the low threshold 20 dB down.
  agc.Run(test::StereoSine(96000 * 3 / 20, 8000.0, 96000.0, 0.3));
  ASSERT_NEAR(test::Db(agc.st.threshold[0] / agc.s.gain.threshold[0]), -20.0, 0.01);
  // Then 100 Hz: nearly all in the low band, so low = 2 x mean (+6 dB).
  const std::vector<float> in = test::StereoSine(96000 / 5, 100.0, 96000.0, 0.3);
  std::vector<double> offsetDb;
  for (size_t b = 0; b + 128 <= in.size(); b += 128) {
    agc.Run(std::vector<float>(in.begin() + b, in.begin() + b + 128));
    offsetDb.push_back(test::Db(agc.st.threshold[0] / agc.s.gain.threshold[0]));
  }
  EXPECT_NEAR(agc.st.balance[0], 6.0, 0.05);
  EXPECT_NEAR(offsetDb.back(), agc.st.balance[0], 0.001);
  // From 1 dB to 5 dB: 20 control periods of 96 samples (30 blocks).
  size_t a = 0, b = 0;
  while (offsetDb[a] < 1.0) ++a;
  while (offsetDb[b] < 5.0) ++b;
  EXPECT_NEAR((b - a) * 64 / 96.0, 20.0, 1.5);
  // The high band's threshold falls, limited to 20 dB.
  EXPECT_NEAR(test::Db(agc.st.threshold[2] / agc.s.gain.threshold[2]), -20.0, 0.01);
  // Without fidelity the thresholds stay, and the balance is still taken.
  TwoBandAgc<32> off;
  off.p.fidelity_on = false;
  off.Apply();
  off.Run(in);
  EXPECT_EQ(off.st.threshold[0], off.s.gain.threshold[0]);
  EXPECT_GT(off.st.balance[0], 5.0f);
}

// The first control point after a reset (construction, or the stage switched
// off and on) sets the effective thresholds to their goals at once: the
// balance, 100 % of it applied, limited to 20 dB.
TEST(TwoBandAgc, FirstControlPointAfterAResetTakesTheGoal) {
  for (const bool switchedOn : {false, true}) {
    SCOPED_TRACE(switchedOn ? "switched on" : "constructed");
    TwoBandAgc<32> agc;
    agc.p.fidelity = {100, 100};
    agc.p.fidelity_speed = 0.002;
    agc.Apply();
    const std::vector<float> in = test::StereoSine(96000 / 10, 100.0, 96000.0, 0.3);
    if (switchedOn) {
      agc.Run(in);
      agc.s.stageOn = false;
      agc.Run(std::vector<float>(in.begin(), in.begin() + 128));
      agc.s.stageOn = true;
    }
    // Blocks up to the one that holds the first control point (frame 95 - phase).
    bool point = false;
    for (size_t b = 0; !point; b += 128) {
      point = kAgcControlPeriod - 1 - agc.st.gain.phase < 64;
      agc.Run(std::vector<float>(in.begin() + b, in.begin() + b + 128));
    }
    EXPECT_GT(agc.st.balance[0], 5.0f);
    for (int l = 0; l < 4; ++l)
      EXPECT_NEAR(test::Db(agc.st.threshold[l] / agc.s.gain.threshold[l]),
                  std::clamp(double(agc.st.balance[l]), -20.0, 20.0), 0.01)
          << l;
  }
}

// Standby frames only advance the period counter: the levels and the balance
// stay as they were.
TEST(TwoBandAgc, StandbyFramesFreezeTheBalance) {
  TwoBandAgc<32> agc;
  const std::vector<float> loud = test::StereoSine(9600, 300.0, 96000.0, 0.3);
  agc.Run(loud);
  const std::vector<float> quiet = test::StereoSine(9600, 5000.0, 96000.0, 0.01);
  struct Case {
    bool flagsValid;
    bool block;
    uint64_t mask;
  };
  for (const Case c : {Case{false, true, 0}, Case{true, false, ~uint64_t{0}}}) {
    TwoBandAgc<32> frozen;
    frozen.Run(loud);
    frozen.standby.standby = c.block;
    frozen.standby.frameFlagsValid = c.flagsValid;
    frozen.standby.frames[0] = c.mask;
    float level[4], balance[4];
    std::copy(frozen.st.level, frozen.st.level + 4, level);
    std::copy(frozen.st.balance, frozen.st.balance + 4, balance);
    const int32_t counter = frozen.st.balanceCounter;
    frozen.Run(std::vector<float>(quiet.begin(), quiet.begin() + 128));
    EXPECT_EQ(frozen.m.balanceCount, 1);
    EXPECT_EQ(frozen.st.balanceCounter, (counter + 64) % 96);
    frozen.Run(quiet);
    EXPECT_TRUE(std::equal(level, level + 4, frozen.st.level));
    EXPECT_TRUE(std::equal(balance, balance + 4, frozen.st.balance));
  }
  // Half the frames in standby: only the others move the levels.
  TwoBandAgc<32> half;
  half.Run(loud);
  half.standby.frameFlagsValid = true;
  half.standby.frames[0] = 0x00000000FFFFFFFFull;
  const float before = half.st.level[0];
  half.Run(std::vector<float>(quiet.begin(), quiet.begin() + 128));
  EXPECT_NE(half.st.level[0], before);
}

// freq is clamped to 20 Hz .. 43.2 kHz.
TEST(TwoBandAgcSettings, CrossoverClamped) {
  auto design = [](double freq) {
    AgcParams p;
    p.freq = freq;
    TwoBandAgcSettingsRecord s = TwoBandAgcSettingsStart();
    TwoBandAgcSettings(s, p, SetupParams{}, true);
    return s;
  };
  for (const auto& [asked, designed] : {std::pair{10.0, 20.0}, std::pair{50000.0, 43200.0}, std::pair{0.0, 20.0}}) {
    const TwoBandAgcSettingsRecord a = design(asked), b = design(designed);
    EXPECT_EQ(a.crossoverFreq, b.crossoverFreq) << asked;
    EXPECT_EQ(std::memcmp(&a.crossover, &b.crossover, sizeof a.crossover), 0) << asked;
  }
  EXPECT_EQ(design(50000.0).crossoverFreq, 0.45);
  EXPECT_EQ(design(10.0).crossoverFreq, 0.00020833333333333335);
  // The section uses 1.414227126, not the square root of 2.
  const TwoBandAgcSettingsRecord s = design(1530.0);
  const double k = std::tan(M_PI * 1530.0 / 96000.0);
  const double a0 = k * k + 1.414227126 * k + 1.0;
  EXPECT_EQ(s.crossover.c[kB0][1], k * k / a0);
  EXPECT_EQ(s.crossover.c[kB0][2], 1.0 / a0);
  EXPECT_EQ(s.crossover.c[kMinusA2][3], -(k * k + 1.0 - 1.414227126 * k) / a0);
}

TEST(TwoBandAgcSettings, LinkRuleByPresetFamily) {
  struct Case {
    int32_t mode;
    bool matricing, setupLink, agcLink;
    bool detector, fidelity;
  };
  const Case cases[] = {
      {kPresetModeVd5, true, true, true, true, false},    {kPresetModeVd5, false, false, true, true, true},
      {kPresetModeVd5, false, true, false, false, false}, {kPresetModeVd3, true, false, false, true, false},
      {kPresetModeVd3, false, true, false, true, true},   {kPresetModeKalmeric, true, false, true, false, false},
  };
  for (const Case& c : cases) {
    SetupParams setup;
    AgcParams p;
    setup.preset_mode = c.mode;
    setup.agc_matricing = c.matricing;
    setup.stereo_link = c.setupLink;
    p.stereo_link = c.agcLink;
    TwoBandAgcSettingsRecord s = TwoBandAgcSettingsStart();
    TwoBandAgcSettings(s, p, setup, true);
    EXPECT_EQ(s.gain.detector.link, c.detector) << c.mode << c.matricing;
    EXPECT_EQ(s.fidelityLink, c.fidelity) << c.mode << c.matricing;
  }
}

// Each band rides its own level: a loud low band is cut, a high band below
// its threshold rises to the unity cap.
TEST(TwoBandAgc, BandsRideTheirOwnLevels) {
  TwoBandAgc<32> agc;
  agc.p.ratio = {100, 100};
  agc.p.threshold = {-20, -20};
  agc.p.attack = {200, 200};
  agc.p.release = {200, 200};
  agc.p.fidelity_on = false;
  agc.p.peak_mode = true;
  agc.Apply();
  std::vector<float> in = test::StereoSine(96000, 100.0, 96000.0, 0.5);
  const std::vector<float> high = test::StereoSine(96000, 8000.0, 96000.0, 0.05);
  for (size_t i = 0; i < in.size(); ++i) in[i] += high[i];
  agc.Run(in);
  EXPECT_NEAR(test::Db(agc.st.gain.gain[0]), -20.0 - test::Db(0.5), 0.3);
  EXPECT_EQ(agc.st.gain.gain[2], 1.0f);
  EXPECT_EQ(agc.st.gain.gain[3], 1.0f);
  EXPECT_FALSE(agc.m.gated[0]);
}

TEST(TwoBandAgc, SameOutputAtChunkSizes32And256) {
  TwoBandAgc<32> small;
  TwoBandAgc<256> large;
  auto configure = [](auto& agc) {
    agc.p.hp_on = true;
    agc.p.ratio = {70, 90};
    agc.p.attack = {300, 500};
    agc.p.release = {20, 40};
    agc.p.sustain = {15, 5};
    agc.p.autoatt_mode = kAutoattGain;
    agc.p.voicethres = {-3, -5};
    agc.p.fidelity_speed = 0.05;
    agc.setup.smoothagc_on = true;
    agc.setup.changespeed = 0.2;
    agc.Apply();
  };
  configure(small);
  configure(large);
  small.mono = {true, false, 30};  // mono from frame 30 of every block...
  large.mono = {true, false, 30};  // ...of the first, then mono throughout
  std::vector<float> in = test::RandomFloats(2 * 512 * 300, 17);
  for (size_t i = 0; i < in.size(); ++i) in[i] *= (i / 50000) % 3 == 0 ? 0.9f : (i / 50000) % 3 == 1 ? 0.05f : 0.001f;
  std::vector<float> a, b;
  for (size_t blk = 0; blk < in.size() / 1024; ++blk) {
    const std::vector<float> chunk(in.begin() + blk * 1024, in.begin() + (blk + 1) * 1024);
    const std::vector<float> x = small.Run(chunk), y = large.Run(chunk);
    a.insert(a.end(), x.begin(), x.end());
    b.insert(b.end(), y.begin(), y.end());
    small.mono = large.mono = {true, true, 512};
    small.mono.changeFrame = 64;
  }
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "frame " << i / 2;
  EXPECT_NE(small.st.gain.voice[0], 1.0f);
  EXPECT_LT(small.st.gain.gain[0], 1.0f);
}

}  // namespace
}  // namespace brelvox
