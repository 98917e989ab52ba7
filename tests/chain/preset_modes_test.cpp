// Every preset mode on the default tree with hot programme: the output stays
// finite and inside the clamp, the stages the mode runs show it in their
// published meters, and the stages it withholds (or the tree switches off)
// read their disabled values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "chain/chain_meters.h"
#include "chain/output_clamp.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"

namespace brelvox {
namespace {

template <class T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct ModeRun {
  std::vector<float> out;
  ChainMeterCopy meters;
};

ModeRun RunMode(int32_t mode) {
  constexpr int N = 64;
  test::PrepareBuild(SelectedBuild());
  test::TestOwner owner;
  owner.params.setup.preset_mode = mode;
  owner.settings.gain.in = 10.0;
  // The default width of 0 adds no side signal; a width lets the enhancer's
  // meter show that it runs.
  owner.params.stereofx.enh_width = 50.0;
  owner.Create(N);
  owner.ApplyAll();
  const std::vector<float> in = test::ProgrammeNoise(48000 * 2, 0.25f, 40 + uint32_t(mode));
  ModeRun run;
  run.out = test::ProcessAll(owner.Chain(), in, N);
  EXPECT_TRUE(owner.Chain().CopyPublishedMeters(run.meters));
  return run;
}

TEST(PresetModes, EachModeRunsItsStages) {
  for (const int32_t mode :
       {int32_t(kPresetModeKalmeric), int32_t(kPresetModeVd), int32_t(kPresetModeVd2), int32_t(kPresetModeVd3),
        int32_t(kPresetModeVd5)}) {
    SCOPED_TRACE(::testing::Message() << "preset mode " << mode);
    const ModeRun run = RunMode(mode);
    float peak = 0.0f;
    for (const float v : run.out) {
      ASSERT_TRUE(std::isfinite(v));
      peak = std::max(peak, std::fabs(v));
    }
    EXPECT_LE(peak, kOutputCeiling);
    EXPECT_GT(peak, 0.5f);
    // Every mode runs the tone effects (the fixed bass boost of 4 dB) and the
    // stereo enhancer.
    EXPECT_FLOAT_EQ(run.meters.toneFx.bassGain[0], float(std::pow(10.0, 4.0 / 20.0)));
    EXPECT_EQ(run.meters.toneFx.bassGain[1], 1.0f);  // the second bass section is off
    EXPECT_GT(run.meters.stereoEnhancer.added[0], 0.0f);
    EXPECT_GE(run.meters.stereoEnhancer.added[1], run.meters.stereoEnhancer.added[0]);
    // The six-band section: the split and the band processing run in every
    // mode (the default tree switches the band blocks on); the band expander
    // only from vd2 on, and at rest below.
    EXPECT_FALSE(SameBytes(run.meters.bandSplit.inputPeaks, BandMeterRecord{}));
    EXPECT_FALSE(SameBytes(run.meters.bandSplit.outputPeaks, BandMeterRecord{}));
    EXPECT_FALSE(SameBytes(run.meters.bandProcess, chain::BandProcessIdleMeters()));
    EXPECT_EQ(SameBytes(run.meters.bandExpander, chain::BandExpanderIdleMeters()), mode <= kPresetModeVd)
        << "band expander";
    // The stereo band limiter and cleaner in every mode, the band look-ahead
    // from vd2 on.
    EXPECT_FALSE(SameBytes(run.meters.stereoLimit, StereoBandReportIdle()));
    EXPECT_FALSE(SameBytes(run.meters.stereoClean, StereoBandReportIdle()));
    EXPECT_EQ(SameBytes(run.meters.bandLook, BandLookReportIdle()), mode <= kPresetModeVd) << "band look-ahead";
    // The band limiter in kalm and vd1 only.
    EXPECT_EQ(SameBytes(run.meters.bandLimiter, chain::BandLimiterReportIdle()), mode > kPresetModeVd) << "band limiter";
    // The drive optimiser is offered in every mode but off in the default
    // tree: its gain meter reads no reduction.
    for (const float g : run.meters.driveOptimiser.gain) EXPECT_EQ(g, 1.0f);
  }
}

}  // namespace
}  // namespace brelvox
