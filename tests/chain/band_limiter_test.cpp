// The band limiter (three-band split, Hilbert band limiter, combine) and the
// drive optimiser as chain stages: their alignment and limiting at every
// chunk size, their published meters, the balance read-out's segments and
// the settings members.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "chain/chain_meters.h"
#include "chain/settings/band_limiter_settings.h"
#include "chain/settings/drive_bass_settings.h"
#include "chain/stages/band_limiter.h"
#include "chain/stages/drive_optimiser_stage.h"
#include "core/cpu.h"
#include "core/isa.h"
#include "dsp/drive_optimiser.h"
#include "params/param_tree.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"
#include "tests/dsp/agc_test_util.h"

namespace brelvox::chain {
namespace {

template <class F>
void ForEachChunkSize(F f) {
  f(std::integral_constant<int, 32>{});
  f(std::integral_constant<int, 48>{});
  f(std::integral_constant<int, 64>{});
  f(std::integral_constant<int, 128>{});
  f(std::integral_constant<int, 240>{});
  f(std::integral_constant<int, 256>{});
}

// bandlim with unity input and output gains and no fidelity correction.
BandlimParams UnityBandlim() {
  BandlimParams p;
  p.drive_on = false;
  p.fidelity_on = false;
  return p;
}

// The gain stage alone on a three-band block signal (6 floats per frame),
// whole blocks; returns the output and leaves the last meters in report.
template <int N>
std::vector<float> RunLimiter(const BandlimParams& p, const std::vector<float>& in, BandLimiterReport& report) {
  test::AudioThreadFpMode fp;
  const auto& k = BRELVOX_ISA_TABLE(kBandLimiterKernels, SelectedBuild()).template For<N>();
  BandLimiterSettings s = BandLimiterSettingsStart();
  ApplyBandLimGains(s, p, true, true);
  const auto design = DesignBandLimHilbert();
  s.design = design.get();
  auto state = std::make_unique<HilbertBandLimiterState>();
  InitHilbertBandLimiterState(*state);
  const BandLimiterAnalysisTable fidelity{};
  std::vector<float> out(in.size());
  constexpr size_t kBlock = 6 * 2 * N;
  for (size_t f = 0; f + kBlock <= in.size(); f += kBlock) {
    BandLimiterBlock<N> x, y;
    std::memcpy(x.s, in.data() + f, sizeof x.s);
    k.limit(y, *state, x, s, fidelity, report);
    std::memcpy(out.data() + f, y.s, sizeof y.s);
  }
  return out;
}

size_t PeakFrame(const std::vector<float>& x, int lane) {
  size_t best = 0;
  for (size_t n = 0; n < x.size() / 6; ++n)
    if (std::fabs(x[6 * n + lane]) > std::fabs(x[6 * best + lane])) best = n;
  return best;
}

// A click in every lane leaves all three bands 1072 frames later at every
// chunk size: the high band exactly, the reduced-rate bands with their
// low-passed pulse centred there. Clicks on and off the 1/16 grid.
TEST(BandLimiterStage, ClickLeavesAllBandsAlignedAtEveryChunkSize) {
  ForEachChunkSize([](auto n) {
    constexpr int N = decltype(n)::value;
    for (size_t click : {size_t(3000), size_t(3008), size_t(3013)}) {
      SCOPED_TRACE(::testing::Message() << "N " << N << " click " << click);
      std::vector<float> in(6 * 2 * N * (6000 / (2 * N) + 1), 0.0f);
      for (int l = 0; l < 6; ++l) in[6 * click + l] = l % 2 ? -0.5f : 0.5f;
      BandLimiterReport report;
      const std::vector<float> out = RunLimiter<N>(UnityBandlim(), in, report);
      for (size_t f = 0; f < out.size() / 6; ++f) {
        const float expected = f == click + 1072 ? 0.5f : 0.0f;
        ASSERT_EQ(out[6 * f + 4], expected) << f;
        ASSERT_EQ(out[6 * f + 5], -expected) << f;
      }
      for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(PeakFrame(out, lane), click + 1072) << lane;
      for (int b = 0; b < 3; ++b) EXPECT_EQ(report.gain.band[b][0], 1.0f) << "no limiting";
    }
  });
}

// A steady sine of amplitude 2 in band 2 leaves with amplitude near 1 and a
// nearly constant gain of one half: the envelope, not the waveform, is limited.
TEST(BandLimiterStage, LoudHighBandSineIsHalvedWithoutClipping) {
  constexpr int N = 48;
  const size_t frames = 2 * N * 400;
  std::vector<float> in(6 * frames, 0.0f);
  for (size_t f = 0; f < frames; ++f) {
    in[6 * f + 4] = float(2.0 * std::sin(2 * M_PI * 6000.0 * double(f) / 96000.0));
    in[6 * f + 5] = in[6 * f + 4];
  }
  BandLimiterReport report;
  const std::vector<float> out = RunLimiter<N>(UnityBandlim(), in, report);
  double gMin = 10, gMax = 0, peak = 0;
  for (size_t f = 20000; f < frames; ++f) {
    const double x = in[6 * (f - 1072) + 4];
    peak = std::fmax(peak, std::fabs(out[6 * f + 4]));
    if (std::fabs(x) < 1.0) continue;
    gMin = std::fmin(gMin, out[6 * f + 4] / x);
    gMax = std::fmax(gMax, out[6 * f + 4] / x);
  }
  EXPECT_NEAR(peak, 1.0, 0.01);
  EXPECT_GT(gMin, 0.49);
  EXPECT_LT(gMax, 0.51);
  EXPECT_NEAR(report.gain.band[2][0], 0.5, 0.01);
  EXPECT_NEAR(report.gain.band[2][1], 0.5, 0.01);
  EXPECT_EQ(report.gain.band[0][0], 1.0f);
}

// The balance read-out: one read-out per 96 frames counted across blocks,
// the previous read-out opening the block, a gated frame taking none.
TEST(BandLimiterBalance, ReadoutsEveryMillisecondAndNoneWhileGated) {
  constexpr int N = 128;  // 256 frames: read-outs at frames 95, 191 of the first block
  const auto& k = BRELVOX_ISA_TABLE(kBandLimiterMeterKernels, SelectedBuild()).template For<N>();
  BandLimiterBlock<N> block;
  for (int f = 0; f < 2 * N; ++f)
    for (int l = 0; l < 6; ++l) block.s[6 * f + l] = (l / 2 == 1 ? 0.4f : 0.1f) * (f % 2 ? -1.0f : 1.0f);
  const BandBalanceSettings fast = MakeBandBalanceSettings(0.001);
  BandLimiterBalanceState state{};
  BandLimiterAnalysisTable table;
  k.bandBalanceSnapshots(block, state, fast, false, nullptr, false, table);
  ASSERT_EQ(table.count, 3);
  EXPECT_EQ(table.start[1], 96);
  EXPECT_EQ(table.start[2], 192);
  EXPECT_EQ(table.values[0][0], 0.0f) << "the previous read-out opens the block";
  // Band 1 is four times the others: 20 log10(0.4 / 0.2) and 20 log10(0.1 / 0.2).
  EXPECT_NEAR(table.final[2], 6.0206, 0.01);
  EXPECT_NEAR(table.final[0], -6.0206, 0.01);
  EXPECT_EQ(table.final[2], table.values[2][2]);
  // The next block's periods end at frames 31, 127 and 223; gate the second.
  uint64_t gate[4] = {};
  for (int f = 100; f < 160; ++f) gate[f >> 6] |= uint64_t{1} << (f & 63);
  for (int f = 0; f < 2 * N; ++f)
    for (int l = 0; l < 6; ++l) block.s[6 * f + l] = 0.2f;  // flat
  k.bandBalanceSnapshots(block, state, fast, false, gate, false, table);
  ASSERT_EQ(table.count, 3);
  EXPECT_EQ(table.start[1], 32);
  EXPECT_EQ(table.start[2], 224);
  EXPECT_NEAR(table.values[0][2], 6.0206, 0.01);
  for (float v : table.final) EXPECT_NEAR(v, 0.0, 1e-3) << "a flat spectrum reads 0 dB";
  // Gated without a mask: no read-out at all, the latest keeps its value.
  const float latest = table.final[2];
  for (int f = 0; f < 2 * N; ++f) block.s[6 * f + 4] = 0.8f;
  k.bandBalanceSnapshots(block, state, fast, false, nullptr, true, table);
  EXPECT_EQ(table.count, 1);
  EXPECT_EQ(table.final[2], latest);
}

// The members: availability and the chain's readiness switch the stages,
// the designs are still derived.
TEST(BandLimiterSettings, UnavailableStageIsOffWithItsDesignsDerived) {
  BandlimParams p;
  p.freq = {10, 3000};
  p.listen = 2;
  SetupParams setup;
  setup.band_matricing = true;
  for (const bool available : {true, false}) {
    BandLimCrossoverSettings x = BandLimCrossoverSettingsStart();
    ApplyBandLimCrossovers(x, p, setup, true, available);
    EXPECT_EQ(x.split.enabled, available);
    EXPECT_EQ(x.split.matrix, 1);
    EXPECT_EQ(x.listen, 2);
    EXPECT_EQ(x.split.x1.normalised, float(20.0 / 96000)) << "10 Hz is designed at 20 Hz";
    EXPECT_EQ(x.split.x2.normalised, float(3000.0 / 96000));
    BandLimiterSettings g = BandLimiterSettingsStart();
    ApplyBandLimGains(g, p, true, available);
    EXPECT_EQ(g.limiter.enabled, available);
    EXPECT_NEAR(test::Db(g.limiter.inputGain[0]), 3.6, 1e-5) << "drive_on with drive 3.6 dB";
  }
  BandLimiterSettings g = BandLimiterSettingsStart();
  ApplyBandLimGains(g, p, false, true);
  EXPECT_EQ(g.limiter.enabled, 0) << "chain not ready";
}

// ---- In the chain ----

// A chain in kalm (the band limiter's mode) with the AGC and the six-band
// section off, so that the band limiter sees the input.
struct KalmChain {
  test::TestOwner owner;
  explicit KalmChain(int n, bool bandlimOn, const BandlimParams& bandlim = UnityBandlim(), bool matrix = true) {
    test::PrepareBuild(SelectedBuild());
    owner.params.setup.preset_mode = kPresetModeKalmeric;
    owner.params.setup.band_matricing = matrix;
    owner.params.agc.on = false;
    owner.params.bandexp.on = false;
    owner.params.bandprocess.on = false;
    owner.params.bandlook.on = false;
    owner.params.stereofx.on = false;
    owner.params.tonefx.on = false;  // the tone effects would colour the band levels
    owner.params.bandlim = bandlim;
    owner.params.bandlim.on = bandlimOn;
    owner.Create(n);
    owner.ApplyAll();
  }
};

// kalm with bandlim.on: a click leaves 1072 samples at 96 kHz (536 frames at
// 48 kHz) later than with the band limiter off, at every chunk size. Both
// crossovers at 20 Hz put the click into band 2, whose path has no
// crossover phase of its own to blur the lag (the stage test above shows
// the three bands in line); the default crossovers give the same lag less
// their all-pass's group delay.
TEST(BandLimiterInChain, ClickIsDelayed1072SamplesAtEveryChunkSize) {
  BandlimParams low = UnityBandlim();
  low.freq = {20, 20};
  for (int n : {32, 48, 64, 128, 240, 256}) {
    SCOPED_TRACE(::testing::Message() << "N " << n);
    std::vector<float> in(2 * size_t(n) * (12000 / n), 0.0f);
    in[2 * 4000] = in[2 * 4000 + 1] = 0.25f;
    KalmChain off(n, false, low), on(n, true, low);
    const std::vector<float> dry = test::ProcessAll(off.owner.Chain(), in, n);
    const std::vector<float> wet = test::ProcessAll(on.owner.Chain(), in, n);
    EXPECT_EQ(test::BestLag(dry, wet, 700), 536);
    KalmChain defaults(n, true);
    const int lag = test::BestLag(dry, test::ProcessAll(defaults.owner.Chain(), in, n), 700);
    EXPECT_GE(lag, 534);
    EXPECT_LE(lag, 536);
  }
}

// A band-2 sine of amplitude 2 reads about -6 dB on the published gain meter
// of band 2; the other bands read no reduction. With the band matrix (the
// default) the identical channels are all mid: the side lane reads no
// reduction. The band limiter off: the published meters rest at 1.
TEST(BandLimiterInChain, PublishedGainMeterOfALoudHighBandSine) {
  for (const auto& [n, matrix] : {std::pair{32, true}, std::pair{256, false}}) {
    SCOPED_TRACE(::testing::Message() << "N " << n << " matrix " << matrix);
    KalmChain chain(n, true, UnityBandlim(), matrix);
    const size_t frames = 48000;
    std::vector<float> in(2 * frames);
    for (size_t f = 0; f < frames; ++f)
      in[2 * f] = in[2 * f + 1] = float(2.0 * std::sin(2 * M_PI * 8000.0 * double(f) / 48000.0));
    test::ProcessAll(chain.owner.Chain(), in, n);
    ChainMeterCopy meters;
    ASSERT_TRUE(chain.owner.Chain().CopyPublishedMeters(meters));
    const BandLimiterReport& report = meters.bandLimiter;
    EXPECT_NEAR(20 * std::log10(report.gain.band[2][0]), -6.0, 0.3);
    if (matrix) EXPECT_EQ(report.gain.band[2][1], 1.0f) << "side";
    else EXPECT_NEAR(20 * std::log10(report.gain.band[2][1]), -6.0, 0.3);
    EXPECT_EQ(report.gain.band[0][0], 1.0f);
    EXPECT_GT(report.split.peak[4], 1.9f) << "the split's band 2 peak";

    chain.owner.params.bandlim.on = false;
    chain.owner.ApplyChanged();
    test::ProcessAll(chain.owner.Chain(), std::vector<float>(in.begin(), in.begin() + 2 * 4096), n);
    ASSERT_TRUE(chain.owner.Chain().CopyPublishedMeters(meters));
    for (const auto& band : report.gain.band)
      for (float v : band) EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(report.split.peak[4], 0.0f);
  }
}

// Drive optimiser: latency 0.5 ms is a look-ahead of 48 samples; attack
// 32000 is an instant attack, so a step into the limiter never passes the
// ceiling, where a finite attack overshoots it.
TEST(DriveOptimiserStage, HalfMillisecondLatencyAndInstantAttack) {
  OptidriveParams p;
  p.on = true;
  p.latency = 0.5;
  p.attack = 32000;
  p.threshold = -6;
  DriveOptimiserSettings s = DriveOptimiserSettingsStart();
  DesignDriveOptimizer(s, p, true, true);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.lookahead.length, 48);
  EXPECT_EQ(s.lookahead.attackFactor[0], 0.0f);
  DesignDriveOptimizer(s, p, true, false);
  EXPECT_FALSE(s.enabled) << "not available";

  constexpr int N = 64;
  const float ceiling = float(std::pow(10.0, -6.0 / 20));
  auto overshoot = [&](double attack) {
    test::AudioThreadFpMode fp;
    p.attack = attack;
    DriveOptimiserSettings settings = DriveOptimiserSettingsStart();
    DesignDriveOptimizer(settings, p, true, true);
    auto state = std::make_unique<DriveOptimiserState>();
    DriveOptimiserStateInit(*state);
    DriveOptimiserReport report;
    float peak = 0;
    for (int b = 0; b < 200; ++b) {
      StereoBlock<N> x;
      for (int i = 0; i < 2 * N; ++i) {
        const int f = b * 2 * N + i;
        const float a = f < 6000 ? 0.05f : 0.9f;
        x.s[2 * i] = x.s[2 * i + 1] = a * float(std::sin(2 * M_PI * 1000.0 * f / 96000.0));
      }
      BRELVOX_ISA_TABLE(kDriveOptimiserKernels, SelectedBuild()).template For<N>().block(x, x, *state, settings, report.gain);
      for (float v : x.s) peak = std::max(peak, std::fabs(v));
    }
    return peak / ceiling;
  };
  EXPECT_LE(overshoot(32000), 1.0f + 1e-5f);
  EXPECT_GT(overshoot(20), 1.05f);
}

// In the chain: the drive optimiser limits and publishes its gain meter.
TEST(DriveOptimiserInChain, PublishedMeterShowsReduction) {
  test::PrepareBuild(SelectedBuild());
  test::TestOwner owner;
  owner.params.optidrive.on = true;
  owner.params.optidrive.threshold = -12;
  owner.Create(128);
  owner.ApplyAll();
  ChainMeterCopy meters;
  const DriveOptimiserReport& report = meters.driveOptimiser;
  ASSERT_TRUE(owner.Chain().CopyPublishedMeters(meters));
  EXPECT_EQ(report.gain[0], 1.0f);
  test::ProcessAll(owner.Chain(), test::ProgrammeNoise(48000, 0.3f, 5), 128);
  ASSERT_TRUE(owner.Chain().CopyPublishedMeters(meters));
  EXPECT_LT(report.gain[0], 0.9f);
  EXPECT_LE(report.gain[2], report.gain[0]);
}

}  // namespace
}  // namespace brelvox::chain
