// The stereo band limiter and cleaner and the band look-ahead stage on plain
// six-band blocks: settings, the stages' behaviour and their cross-build
// bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chain/settings/band_look_settings.h"
#include "chain/settings/stereo_band_settings.h"
#include "chain/stages/band_look_stage.h"
#include "chain/stages/stereo_band_stage.h"
#include "params/param_tree.h"
#include "tests/dsp/agc_test_util.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

constexpr int kLanes = kBandRecordFloats;
constexpr IsaBuild kBase = IsaBuild::kSse2;

// frames x 12 lanes: uniform noise of the given peak per lane; with mono
// the second channel of every band equals the first.
std::vector<float> BandNoise(size_t frames, float peak, uint32_t seed, bool mono = false) {
  std::vector<float> x = test::RandomFloats(frames * kLanes, seed, -peak, peak);
  if (mono)
    for (size_t i = 0; i < x.size(); i += 2) x[i + 1] = x[i];
  return x;
}

// Energy of L - R (or of the second lane with matrixed bands) of band b.
double SideEnergy(const std::vector<float>& x, int b, bool matrixed, size_t firstFrame = 0) {
  double e = 0.0;
  for (size_t f = firstFrame; f < x.size() / kLanes; ++f) {
    const double l = x[kLanes * f + 2 * b], r = x[kLanes * f + 2 * b + 1];
    const double d = matrixed ? r : l - r;
    e += d * d;
  }
  return e;
}

// Runs a stage kernel block by block over a band signal.
template <int N, class F>
std::vector<float> RunBands(const std::vector<float>& in, F&& step) {
  constexpr int kValues = BandBlock<N>::kValues;
  std::vector<float> out(in.size());
  BandBlock<N> x, y;
  for (size_t b = 0; b + kValues <= in.size(); b += kValues) {
    std::memcpy(x.s, in.data() + b, sizeof x.s);
    step(y, x, b / kValues);
    std::memcpy(out.data() + b, y.s, sizeof y.s);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Stereo band limiter and cleaner

TEST(StereoBandSettingsTest, ThresholdsRatesAndLink) {
  StereofxParams p;
  p.lim_threshold = {0, 50, 99.9, 100, 20, 80};
  p.lim_attack = {3000, 3000, 3000, 3000, 96000, 1};
  p.lim_release = {50, 50, 50, 50, 9600, 1};
  SetupParams setup;
  setup.band_matricing = false;
  StereoBandSettings lim = StereoBandSettingsStart(false);
  ApplyStereoLimiterSettings(lim, p, setup, true);
  EXPECT_EQ(lim.enabled, 1);
  EXPECT_EQ(lim.matrixInput, 0);
  EXPECT_EQ(lim.link, 0);
  const double wantDb[6] = {0, -25, -49.95, 0, -10, -40};
  for (int b = 0; b < 6; ++b) {
    SCOPED_TRACE(b);
    const int d = 2 * b + 1;
    if (b == 3) {
      EXPECT_EQ(lim.laneOff[d], 1);
      EXPECT_EQ(lim.threshold[d], 1e-7f);
    } else {
      EXPECT_EQ(lim.laneOff[d], 0);
      EXPECT_NEAR(20 * std::log10(lim.threshold[d]), wantDb[b], 1e-5);
    }
    EXPECT_FLOAT_EQ(lim.attack[d], float(std::pow(10.0, -p.lim_attack[b] / 96000 / 20)));
    EXPECT_FLOAT_EQ(lim.release[d], float(std::pow(10.0, p.lim_release[b] / 96000 / 20)));
    // The sum lanes keep the values that leave them at gain 1.0.
    EXPECT_EQ(lim.threshold[2 * b], 10000.0f);
    EXPECT_EQ(lim.attack[2 * b], 0.1f);
    EXPECT_EQ(lim.release[2 * b], 100.0f);
    EXPECT_EQ(lim.laneOff[2 * b], 0);
  }
  StereoBandSettings clean = StereoBandSettingsStart(true);
  setup.band_matricing = true;
  p.clean_threshold = p.lim_threshold;
  ApplyStereoCleanSettings(clean, p, setup, false);
  EXPECT_EQ(clean.enabled, 0);
  EXPECT_EQ(clean.matrixInput, 1);
  EXPECT_EQ(clean.link, 1);
  EXPECT_EQ(clean.laneOff[7], 1);
  EXPECT_EQ(clean.threshold[7], 1e-7f);
}

struct StereoBandRun {
  const char* name;
  bool cleaner;
  bool matrixed;
};

class StereoBandCases : public ::testing::TestWithParam<StereoBandRun> {};

// lim_threshold (clean_threshold) 100 in band 2 removes that band's L - R
// content (by far more than 40 dB); the other bands' side signals, below
// their 0 dB thresholds, pass within rounding; a mono programme passes
// bit-exactly.
TEST_P(StereoBandCases, SwitchedOffBandLosesItsSideAndMonoPassesUnchanged) {
  constexpr int N = 32;
  const StereoBandRun& run = GetParam();
  test::AudioThreadFpMode fp;
  const auto& kernels = BRELVOX_ISA_TABLE(kStereoBandKernels, kBase).For<N>();
  auto stage = run.cleaner ? kernels.clean : kernels.limit;
  StereofxParams p;
  p.lim_threshold = p.clean_threshold = {0, 0, 100, 0, 0, 0};
  SetupParams setup;
  setup.band_matricing = run.matrixed;
  StereoBandSettings s = StereoBandSettingsStart(run.cleaner);
  if (run.cleaner) ApplyStereoCleanSettings(s, p, setup, true);
  else ApplyStereoLimiterSettings(s, p, setup, true);

  for (bool mono : {false, true}) {
    SCOPED_TRACE(mono ? "mono" : "stereo");
    const std::vector<float> in = BandNoise(64 * 2 * N, 0.2f, 11, mono && !run.matrixed);
    std::vector<float> monoIn = in;
    if (mono && run.matrixed)  // matrixed bands: a mono programme has no side
      for (size_t i = 1; i < monoIn.size(); i += 2) monoIn[i] = 0.0f;
    StereoBandState state = StereoBandStateStart();
    StereoBandReport report{};
    const std::vector<float> out = RunBands<N>(monoIn, [&](auto& y, const auto& x, size_t) {
      stage(y, state, x, s, report);
    });
    if (mono) {
      EXPECT_EQ(0, std::memcmp(out.data(), monoIn.data(), out.size() * sizeof(float)));
      continue;
    }
    const double before = SideEnergy(in, 2, run.matrixed);
    const double after = SideEnergy(out, 2, run.matrixed, 2 * N);  // from the second block on
    EXPECT_LT(10 * std::log10(after / before + 1e-300), -40.0);
    for (int b : {0, 1, 3, 4, 5})
      EXPECT_NEAR(10 * std::log10(SideEnergy(out, b, run.matrixed) / SideEnergy(in, b, run.matrixed)), 0.0, 1e-4)
          << "band " << b;
    // The switched-off band's gain-reduction meter is deep down; the others read 1.
    EXPECT_LT(report.gain.value[5], 0.0032f);
    EXPECT_EQ(report.gain.value[3], 1.0f);
    EXPECT_EQ(report.gain.value[4], 1.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Stages, StereoBandCases,
                         ::testing::Values(StereoBandRun{"limiter", false, false}, StereoBandRun{"cleaner", true, false},
                                           StereoBandRun{"limiterMatrixed", false, true},
                                           StereoBandRun{"cleanerMatrixed", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A side signal over its threshold: the limiter's gain falls by its attack
// factor per frame, the cleaner's drops at once to threshold / envelope.
// Disabled, the block passes unchanged and the meters read 1.0.
TEST(StereoBandStageTest, AttackRatesAndDisabledPassThrough) {
  constexpr int N = 32;
  test::AudioThreadFpMode fp;
  const auto& kernels = BRELVOX_ISA_TABLE(kStereoBandKernels, kBase).For<N>();
  StereofxParams p;
  p.lim_threshold = p.clean_threshold = EachDouble<6>(50);  // -25 dB
  p.lim_attack = EachDouble<6>(3000);
  SetupParams setup;
  setup.band_matricing = true;  // the lanes are the bands as they stand
  StereoBandSettings lim = StereoBandSettingsStart(false), clean = StereoBandSettingsStart(true);
  ApplyStereoLimiterSettings(lim, p, setup, true);
  ApplyStereoCleanSettings(clean, p, setup, true);
  // Side lanes: a constant 0.5 (one long half-wave); mid lanes 0.
  BandBlock<N> in{};
  for (int f = 0; f < 2 * N; ++f)
    for (int b = 0; b < 6; ++b) in.s[kLanes * f + 2 * b + 1] = 0.5f;
  BandBlock<N> out;
  StereoBandState ls = StereoBandStateStart(), cs = StereoBandStateStart();
  StereoBandReport lr{}, cr{};
  kernels.limit(out, ls, in, lim, lr);
  const float attack = lim.attack[1];
  float g = 1.0f;
  for (int f = 0; f < 2 * N; ++f) {
    g *= attack;
    EXPECT_FLOAT_EQ(out.s[kLanes * f + 1], 0.5f * g) << f;
  }
  EXPECT_FLOAT_EQ(lr.gain.value[1], g);
  kernels.clean(out, cs, in, clean, cr);
  const float target = clean.threshold[1] / 0.5f;
  for (int f = 0; f < 2 * N; ++f) EXPECT_FLOAT_EQ(out.s[kLanes * f + 1], 0.5f * target) << f;
  EXPECT_FLOAT_EQ(cr.gain.value[1], target);

  lim.enabled = 0;
  kernels.limit(out, ls, in, lim, lr);
  EXPECT_EQ(0, std::memcmp(out.s, in.s, sizeof in.s));
  for (int l = 0; l < kLanes; ++l) EXPECT_EQ(lr.gain.value[l], 1.0f);
}

// Lowering a limiter's threshold key from above 99.9 lets the side gain rise
// from -50 dB at the release rate.
TEST(StereoBandStageTest, ReleasedLaneRisesFromFloor) {
  constexpr int N = 32;
  test::AudioThreadFpMode fp;
  const auto& limit = BRELVOX_ISA_TABLE(kStereoBandKernels, kBase).For<N>().limit;
  StereofxParams p;
  p.lim_threshold = EachDouble<6>(100);
  p.lim_release = EachDouble<6>(4800);  // 0.05 dB per frame
  SetupParams setup;
  setup.band_matricing = true;
  StereoBandSettings s = StereoBandSettingsStart(false);
  ApplyStereoLimiterSettings(s, p, setup, true);
  BandBlock<N> in{};
  for (int f = 0; f < 2 * N; ++f) in.s[kLanes * f + 1] = (f % 2 ? 0.25f : -0.25f);
  BandBlock<N> out;
  StereoBandState state = StereoBandStateStart();
  StereoBandReport report{};
  limit(out, state, in, s, report);
  for (int f = 0; f < 2 * N; ++f) ASSERT_EQ(out.s[kLanes * f + 1], 0.0f);
  p.lim_threshold = EachDouble<6>(0);
  ApplyStereoLimiterSettings(s, p, setup, true);
  limit(out, state, in, s, report);
  float g = kStereoBandGainFloor;
  for (int f = 0; f < 2 * N; ++f) {
    g = std::min(1.0f, g * s.release[1]);
    EXPECT_FLOAT_EQ(std::fabs(out.s[kLanes * f + 1]), 0.25f * g) << f;
  }
}

// ---------------------------------------------------------------------------
// Band look-ahead

BandlookParams QuietBandlook(double latencyMs) {
  BandlookParams p;
  p.base_thres = EachDouble<6>(0);  // drive 1.0 into a ceiling of 1.0, output 1.0
  p.latency = latencyMs;
  p.fidelity_on = true;
  p.fidelity = {30, 60, 100, 45, 80, 15};
  return p;
}

// The band split's read-outs for a block of 2N frames, one per 96 frames
// counted across blocks (phase: frames into the current millisecond).
// Segment 0 holds the previous read-out.
template <int N>
BandAnalysisTable Readouts(int& phase, std::vector<float>& latest, bool steady, int& tick) {
  BandAnalysisTable t{};
  t.count = 1;
  t.start[0] = 0;
  std::memcpy(t.values[0], latest.data(), sizeof t.values[0]);
  for (int n = 0; n < 2 * N; ++n) {
    if (++phase < 96) continue;
    phase = 0;
    ++tick;
    if (!steady)
      for (int l = 0; l < kLanes; ++l) latest[l] = float(std::sin(0.7 * tick + l) * 25.0);
    if (n + 1 < 2 * N) {
      t.start[t.count] = n + 1;
      std::memcpy(t.values[t.count], latest.data(), sizeof t.values[0]);
      ++t.count;
    }
  }
  std::memcpy(t.final, latest.data(), sizeof t.final);
  return t;
}

struct CancelCase {
  double latencyMs;
  bool steady;
};

// Fidelity on, the limiter not limiting: the corrections before and after it
// cancel sample for sample (within float rounding), the frames before a
// block's first read-out included, so the output is the input delayed by L.
// Balance values that change from read-out to read-out cancel as well, since
// each frame leaves with the gain it entered with.
template <int N>
void ExpectCorrectionsCancel(const CancelCase& c) {
  test::AudioThreadFpMode fp;
  const auto& stage = BRELVOX_ISA_TABLE(kBandLookKernels, kBase).template For<N>();
  BandLookSettings s = BandLookSettingsStart();
  SetupParams setup;
  ApplyBandLookSettings(s, QuietBandlook(c.latencyMs), setup, true);
  const int L = s.lookahead.length;
  auto state = std::make_unique<BandLookState>();
  BandLookStateInit(*state);
  BandLookReport report{};
  std::vector<float> latest(kLanes);
  for (int l = 0; l < kLanes; ++l) latest[l] = float((l % 5) * 6 - 12);  // -12..12 dB
  int phase = 40, tick = 0;
  const size_t blocks = 16 + size_t(L) / (2 * N) + 1;
  const std::vector<float> in = BandNoise(blocks * 2 * N, 0.05f, 5);
  const std::vector<float> out = RunBands<N>(in, [&](auto& y, const auto& x, size_t) {
    const BandAnalysisTable t = Readouts<N>(phase, latest, c.steady, tick);
    stage.process(y, *state, x, s, t, report);
  });
  ASSERT_GT(tick, 2);
  size_t checked = 0;
  for (size_t f = size_t(L); f < out.size() / kLanes; ++f)
    for (int l = 0; l < kLanes; ++l) {
      const float want = in[kLanes * (f - L) + l];
      const float got = out[kLanes * f + l];
      ASSERT_NEAR(got, want, 4e-7f * std::fabs(want) + 1e-30f) << "frame " << f << " lane " << l;
      ++checked;
    }
  EXPECT_GT(checked, 0u);
  // The fidelity gains really were applied: the last frame's pre-correction
  // differs from 1 in every lane with a non-zero balance value.
  EXPECT_NE(report.fidelity[1], 1.0f);
}

TEST(BandLookStageTest, FidelityCorrectionsCancelWithTheDelayedGain) {
  for (const CancelCase c : {CancelCase{0.5, true}, CancelCase{1.0, true}, CancelCase{15.04, true},
                             CancelCase{0.01, false}, CancelCase{1.0, false}, CancelCase{15.04, false}}) {
    SCOPED_TRACE(::testing::Message() << c.latencyMs << " ms, " << (c.steady ? "steady" : "changing"));
    ExpectCorrectionsCancel<32>(c);
    ExpectCorrectionsCancel<256>(c);
  }
}

// Steady balance values: where in a block the read-outs fall makes no
// difference, since frames before a block's first read-out take the
// previous read-out. A run whose blocks carry read-outs gives the bytes of
// a run whose blocks carry none, also with the limiter limiting hard.
TEST(BandLookStageTest, FramesBeforeTheFirstReadoutUseThePreviousOne) {
  constexpr int N = 32;
  test::AudioThreadFpMode fp;
  const auto& stage = BRELVOX_ISA_TABLE(kBandLookKernels, kBase).For<N>();
  BandlookParams p = QuietBandlook(1.0);
  p.attack = EachDouble<6>(32000);
  BandLookSettings s = BandLookSettingsStart();
  ApplyBandLookSettings(s, p, SetupParams{}, true);
  const std::vector<float> in = BandNoise(30 * 2 * N, 4.0f, 17);
  auto run = [&](bool readouts) {
    auto state = std::make_unique<BandLookState>();
    BandLookStateInit(*state);
    BandLookReport report{};
    std::vector<float> latest(kLanes);
    for (int l = 0; l < kLanes; ++l) latest[l] = float((l % 5) * 6 - 12);
    int phase = 40, tick = 0;
    std::vector<float> out = RunBands<N>(in, [&](auto& y, const auto& x, size_t) {
      BandAnalysisTable t = Readouts<N>(phase, latest, true, tick);
      if (!readouts) t.count = 1;
      stage.process(y, *state, x, s, t, report);
    });
    EXPECT_LT(report.gain.value[0], 0.5f);  // limiting
    return out;
  };
  const std::vector<float> with = run(true);
  const std::vector<float> without = run(false);
  EXPECT_EQ(0, std::memcmp(with.data(), without.data(), with.size() * sizeof(float)));
}

// With fidelity off the stage is the band drive followed by the limiter,
// bit for bit, also while limiting; a product f E beyond 20 dB is held at
// 20 dB; disabled, the block passes and the meters rest.
TEST(BandLookStageTest, FidelityOffClampAndDisabled) {
  constexpr int N = 48;
  test::AudioThreadFpMode fp;
  const auto& stage = BRELVOX_ISA_TABLE(kBandLookKernels, kBase).For<N>();
  const auto& lookahead = BRELVOX_ISA_TABLE(kBandLookaheadKernels, kBase).For<N>();
  BandlookParams p;  // defaults: drive 21 dB into the ceiling
  p.attack = EachDouble<6>(32000);  // an instant fall: limiting hard
  p.fidelity_on = false;
  SetupParams setup;
  BandLookSettings s = BandLookSettingsStart();
  ApplyBandLookSettings(s, p, setup, true);
  auto state = std::make_unique<BandLookState>();
  auto reference = std::make_unique<BandLookaheadState>();
  BandLookStateInit(*state);
  BandLookaheadStateInit(*reference);
  float drive[6];
  for (float& d : drive) d = std::numeric_limits<float>::quiet_NaN();
  BandAnalysisTable table{};
  table.count = 1;
  for (float& v : table.values[0]) v = 15.0f;
  BandLookReport report{};
  BandMeterRecord meters{};
  const std::vector<float> in = BandNoise(20 * 2 * N, 0.5f, 9);
  bool limited = false;
  RunBands<N>(in, [&](auto& y, const auto& x, size_t) {
    stage.process(y, *state, x, s, table, report);
    BandBlock<N> driven, want;
    lookahead.bandGainRampStep(driven.s, x.s, drive, s.drive);
    lookahead.lookaheadProcess(want.s, driven.s, driven.s, *reference, s.lookahead, meters, nullptr);
    ASSERT_EQ(0, std::memcmp(y.s, want.s, sizeof y.s));
    limited = limited || meters.value[0] < 0.5f;
  });
  EXPECT_TRUE(limited);

  // f E = 1.0 x 30 dB is held at 20 dB: the pre-correction is 1 / 10.
  p.fidelity_on = true;
  p.fidelity = EachDouble<6>(100);
  ApplyBandLookSettings(s, p, setup, true);
  for (float& v : table.values[0]) v = 30.0f;
  BandBlock<N> x{}, y;
  stage.process(y, *state, x, s, table, report);
  for (int l = 0; l < kLanes; ++l) EXPECT_NEAR(report.fidelity[l], 0.1f, 1e-6f);
  for (float& v : table.values[0]) v = -30.0f;
  stage.process(y, *state, x, s, table, report);
  for (int l = 0; l < kLanes; ++l) EXPECT_NEAR(report.fidelity[l], 10.0f, 1e-5f);

  s.enabled = 0;
  BandBlock<N> noise;
  std::memcpy(noise.s, in.data(), sizeof noise.s);
  stage.process(y, *state, noise, s, table, report);
  EXPECT_EQ(0, std::memcmp(y.s, noise.s, sizeof y.s));
  for (int l = 0; l < kLanes; ++l) {
    EXPECT_EQ(report.gain.value[l], 1.0f);
    EXPECT_EQ(report.gain.held[l], 1.0f);
  }
  for (float g : report.fidelity) EXPECT_EQ(g, 1.0f);
}

TEST(BandLookSettingsTest, LengthDriveAndFidelity) {
  BandlookParams p;
  p.drive = {3, 0, 0, 0, 0, -6};
  p.base_drive = {1, 0, 0, 0, 0, 0};
  p.threshold = {-2, 0, 0, 0, 0, 0};
  p.base_thres = EachDouble<6>(-21);
  p.fidelity = {10, 20, 30, 40, 50, 60};
  SetupParams setup;
  BandLookSettings s = BandLookSettingsStart();
  for (const auto& [ms, length] : {std::pair{0.5, 48}, {15.0, 1440}, {0.0, 1}, {20.0, 1444}}) {
    p.latency = ms;
    ApplyBandLookSettings(s, p, setup, true);
    EXPECT_EQ(s.lookahead.length, length) << ms;
  }
  EXPECT_NEAR(20 * std::log10(s.drive[0]), 1 + 3 + 21 + 2, 1e-5);
  EXPECT_NEAR(20 * std::log10(s.drive[5]), -6 + 21, 1e-5);
  for (int b = 0; b < 6; ++b) {
    EXPECT_FLOAT_EQ(s.fidelity[2 * b], float(p.fidelity[b] / 100));
    EXPECT_FLOAT_EQ(s.fidelity[2 * b + 1], float(p.fidelity[b] / 100));
  }
  EXPECT_EQ(s.fidelityLimit, 20.0f);
  ApplyBandLookSettings(s, p, setup, false);
  EXPECT_EQ(s.enabled, 0);
}

// ---------------------------------------------------------------------------
// Every build gives the baseline's bytes, for every chunk size.

template <class T>
void Append(test::Bytes& bytes, const T& value) {
  const auto* q = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), q, q + sizeof value);
}

template <int N>
test::Bytes RunBandStages(IsaBuild build) {
  test::AudioThreadFpMode fp;
  const auto& stereo = BRELVOX_ISA_TABLE(kStereoBandKernels, build).template For<N>();
  const auto& look = BRELVOX_ISA_TABLE(kBandLookKernels, build).template For<N>();
  StereofxParams sp;
  sp.lim_threshold = {10, 40, 60, 100, 80, 95};
  sp.clean_threshold = {30, 100, 50, 70, 20, 90};
  SetupParams setup;
  setup.band_matricing = false;
  StereoBandSettings lim = StereoBandSettingsStart(false), clean = StereoBandSettingsStart(true);
  ApplyStereoLimiterSettings(lim, sp, setup, true);
  ApplyStereoCleanSettings(clean, sp, setup, true);
  BandlookParams bp;
  bp.fidelity = {30, 60, 100, 45, 80, 15};
  bp.latency = 2.3;
  BandLookSettings ls = BandLookSettingsStart();
  ApplyBandLookSettings(ls, bp, setup, true);
  StereoBandState limState = StereoBandStateStart(), cleanState = StereoBandStateStart();
  StereoBandReport limReport{}, cleanReport{};
  auto lookState = std::make_unique<BandLookState>();
  BandLookStateInit(*lookState);
  BandLookReport lookReport{};
  std::vector<float> latest(kLanes, 3.0f);
  int phase = 0, tick = 0;
  test::Bytes bytes;
  const std::vector<float> in = BandNoise(24 * 2 * N, 0.6f, 21);
  const std::vector<float> out = RunBands<N>(in, [&](auto& y, const auto& x, size_t block) {
    BandBlock<N> a, b;
    stereo.limit(a, limState, x, lim, limReport);
    stereo.clean(b, cleanState, a, clean, cleanReport);
    const BandAnalysisTable t = Readouts<N>(phase, latest, false, tick);
    look.process(y, *lookState, b, ls, t, lookReport);
    if (block % 5 == 4) {
      Append(bytes, limReport);
      Append(bytes, cleanReport);
      Append(bytes, lookReport);
    }
  });
  test::Bytes o = test::BytesOf(out);
  bytes.insert(bytes.end(), o.begin(), o.end());
  return bytes;
}

class BandStagesCrossBuild : public test::CrossBuildTest {};

TEST_P(BandStagesCrossBuild, StereoBandAndBandLook) {
  ForEachChunkSize([this]<int N>() {
    SCOPED_TRACE(N);
    ExpectSameAsBaseline([](IsaBuild b) { return RunBandStages<N>(b); });
  });
}

BRELVOX_CROSS_BUILD_SUITE(BandStagesCrossBuild);

}  // namespace
}  // namespace brelvox
