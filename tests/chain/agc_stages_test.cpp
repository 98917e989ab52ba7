// The AGC stages of the chain: link flags from the owner's stereo link, the
// readiness term, the in-place calling form; and the MonoStepGain rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "chain/settings/agc_settings.h"
#include "chain/stages/agc_stage.h"
#include "chain/stages/agc_wide_stage.h"
#include "chain/stages/mono_step_gain.h"
#include "tests/chain/chain_test_util.h"
#include "tests/dsp/agc_test_util.h"

namespace brelvox::chain {
namespace {

TEST(AgcSettings, LinksFollowTheOwnersStereoLink) {
  struct Case {
    int32_t mode;
    bool matricing, agcLink, ownerLink;
    bool wantDetector, wantFidelity;
  };
  const Case cases[] = {
      {kPresetModeVd2, true, false, true, true, true},  // the matrix override is only for vd3 and vd5
      {kPresetModeVd2, false, true, false, false, false},
      {kPresetModeVd3, true, false, false, true, false},
      {kPresetModeVd5, true, false, false, true, false},
      {kPresetModeVd5, false, true, false, true, true},
      {kPresetModeKalmeric, false, false, true, true, true},
  };
  for (const Case& c : cases) {
    AgcParams agc;
    agc.stereo_link = c.agcLink;
    SetupParams setup;
    setup.preset_mode = c.mode;
    setup.agc_matricing = c.matricing;
    setup.stereo_link = !c.ownerLink;  // the owner's copy governs
    AgcStageSettings s = TwoBandAgcSettingsStart();
    ApplyAgcSettings(agc, setup, c.ownerLink, true, s);
    EXPECT_EQ(s.gain.detector.link, c.wantDetector) << c.mode << c.matricing << c.agcLink << c.ownerLink;
    EXPECT_EQ(s.fidelityLink, c.wantFidelity) << c.mode << c.matricing << c.agcLink << c.ownerLink;
    EXPECT_EQ(s.matricing, c.matricing);

    AgcwideParams wide;
    wide.stereo_link = c.agcLink;
    AgcWideStageSettings w = WideBandAgcSettingsStart();
    ApplyAgcWideSettings(wide, setup, c.ownerLink, true, w);
    EXPECT_EQ(w.gain.detector.link, c.wantDetector);
  }
  // Not ready: the stage and its side-chain high-pass are off.
  AgcParams agc;
  agc.hp_on = true;
  AgcStageSettings s = TwoBandAgcSettingsStart();
  ApplyAgcSettings(agc, SetupParams{}, true, false, s);
  EXPECT_FALSE(s.stageOn);
  EXPECT_FALSE(s.highPassActive);
}

// In place equals separate buffers; the chain's mono report and gate reach
// the blocks as their own records would.
TEST(AgcStages, InPlaceAndReportForms) {
  test::AudioThreadFpMode fp;
  constexpr int N = 48;
  const auto& two = BRELVOX_ISA_TABLE(kAgcStageKernels, IsaBuild::kSse2).For<N>();
  const auto& wide = BRELVOX_ISA_TABLE(kAgcWideStageKernels, IsaBuild::kSse2).For<N>();
  const auto& twoBlock = BRELVOX_ISA_TABLE(kTwoBandAgcKernels, IsaBuild::kSse2).For<N>();
  const auto& wideBlock = BRELVOX_ISA_TABLE(kWideBandAgcKernels, IsaBuild::kSse2).For<N>();
  AgcParams agc;
  AgcwideParams agcwide;
  AgcStageSettings s = TwoBandAgcSettingsStart();
  ApplyAgcSettings(agc, SetupParams{}, true, true, s);
  AgcWideStageSettings ws = WideBandAgcSettingsStart();
  ApplyAgcWideSettings(agcwide, SetupParams{}, true, true, ws);
  AgcStageState a = TwoBandAgcStart(), b = a;
  AgcWideStageState wa = WideBandAgcStart(), wb = wa;
  AgcStageReport ra{}, rb{};
  AgcWideStageReport wra{}, wrb{};
  GateMask gate{};
  gate.present = 1;
  InputStandbyState standby{};
  standby.frameFlagsValid = true;
  const std::vector<float> x = test::ProgrammeNoise(200 * 2 * N, 0.1f, 3);
  for (int k = 0; k < 200; ++k) {
    StereoBlock<N> in, inPlace, separate, viaBlock;
    std::copy(x.begin() + k * 4 * N, x.begin() + (k + 1) * 4 * N, in.s);
    const int sw = (k * 7) % (2 * N + 1);
    const MonoDetectReport report{uint8_t(k % 5 < 2), uint8_t((k + 1) % 5 < 2), sw};
    const MonoDetectorState mono{k % 5 < 2, (k + 1) % 5 < 2, sw};
    gate.words[0] = standby.frames[0] = k % 7 == 3 ? ~0ull : 0ull;
    inPlace = in;
    two.process(inPlace, a, inPlace, s, ra, report, gate, false);
    twoBlock.block(viaBlock, in, b, s, mono, standby, rb);
    ASSERT_EQ(0, std::memcmp(&inPlace, &viaBlock, sizeof inPlace)) << k;
    ASSERT_EQ(0, std::memcmp(&ra, &rb, sizeof ra)) << k;
    wide.process(separate, wa, in, ws, wra, report);
    wideBlock.block(viaBlock, in, wb, ws, mono, wrb);
    ASSERT_EQ(0, std::memcmp(&separate, &viaBlock, sizeof separate)) << k;
  }
}

// The gain of every frame for a run of blocks with mono on from `monoFrom`.
template <int N>
std::vector<float> StepGains(int64_t frames, int64_t monoFrom, MonoStepGainSettings s, int64_t changeAt = -1,
                             MonoStepGainSettings changed = {}) {
  const auto& k = BRELVOX_ISA_TABLE(kMonoStepGainKernels, IsaBuild::kSse2).template For<N>();
  MonoStepGainState st = MonoStepGainStart();
  std::vector<float> out;
  for (int64_t f = 0; f < frames; f += 2 * N) {
    if (changeAt >= 0 && f >= changeAt) s = changed;
    const bool before = f > monoFrom;
    const bool after = f + 2 * N > monoFrom;
    const int32_t sw = before == after ? 2 * N : int32_t(monoFrom - f);
    const MonoDetectReport mono{uint8_t(after), uint8_t(before), sw};
    float g[2 * N];
    k.gains(g, st, s, mono);
    out.insert(out.end(), g, g + 2 * N);
  }
  out.resize(size_t(frames));
  return out;
}

TEST(MonoStepGain, SameGainsAtEveryChunkSize) {
  const MonoStepGainSettings s{0.5f, 1.01f, 0.99f};
  const int64_t frames = 96000;
  const std::vector<float> g32 = StepGains<32>(frames, 1000, s);
  EXPECT_EQ(StepGains<48>(frames, 1000, s), g32);
  EXPECT_EQ(StepGains<240>(frames, 1000, s), g32);
  EXPECT_EQ(StepGains<256>(frames, 1000, s), g32);
  // Changes only at 1 ms boundaries: the last frame of a period keeps the old gain.
  for (int64_t f = 1; f < frames; ++f) {
    if (f % 96 != 0) {
      ASSERT_EQ(g32[f], g32[f - 1]) << f;
    }
  }
  // The first step follows the last frame (1055) of the period in which mono began.
  EXPECT_EQ(g32[1055], 1.0f);
  EXPECT_EQ(g32[1056], 0.99f);
  EXPECT_EQ(g32[1152], 0.99f * 0.99f);
  EXPECT_EQ(g32.back(), 0.5f);
}

TEST(MonoStepGain, LowerTargetAtOnceHigherOnlyOnceReached) {
  // Moving toward 0.5; a lower target (0.3) is adopted while still moving.
  const std::vector<float> lower = StepGains<32>(96 * 40, 0, {0.5f, 1.01f, 0.99f}, 96 * 10, {0.3f, 1.01f, 0.9f});
  EXPECT_FLOAT_EQ(lower[96 * 12 + 5] / lower[96 * 11 + 5], 0.9f);
  // A higher target (0.7) waits until 0.5 is reached.
  const std::vector<float> higher =
      StepGains<32>(96 * 200, 0, {0.5f, 1.01f, 0.99f}, 96 * 10, {0.7f, 1.01f, 0.99f});
  EXPECT_FLOAT_EQ(higher[96 * 12 + 5] / higher[96 * 11 + 5], 0.99f);
  // It lands exactly on 0.5, and only then heads for 0.7.
  EXPECT_EQ(*std::min_element(higher.begin(), higher.end()), 0.5f);
  EXPECT_EQ(higher.back(), 0.7f);
}

}  // namespace
}  // namespace brelvox::chain
