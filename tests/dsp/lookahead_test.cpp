#include "dsp/lookahead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "params/param_tree.h"
#include "tests/dsp/lookahead_test_util.h"
#include "tests/support/cross_build.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

constexpr int kLanes = kBandLookaheadLanes;

template <int N>
const BandLookaheadKernels<N>& Kernels() {
  return BRELVOX_ISA_TABLE(kBandLookaheadKernels, SelectedBuild()).template For<N>();
}

// The six-band limiter with every band at the same settings.
struct BandLimiterSetup {
  double latencyMs = 1.0;
  double attack = 32000;
  double release = 50;
  double levelDb = 0;
  double factor = 1;
  int32_t link = 1;
};

BandLookaheadSettings MakeSettings(const BandLimiterSetup& s) {
  const double attack[6] = {s.attack, s.attack, s.attack, s.attack, s.attack, s.attack};
  const double release[6] = {s.release, s.release, s.release, s.release, s.release, s.release};
  const double level[6] = {s.levelDb, s.levelDb, s.levelDb, s.levelDb, s.levelDb, s.levelDb};
  BandLookaheadSettings settings{};
  LookaheadBandSettings(settings, s.latencyMs, attack, release, level, s.factor, s.link);
  return settings;
}

template <int N>
struct BandLimiter {
  static constexpr int kValues = 2 * N * kLanes;
  std::unique_ptr<BandLookaheadState> state = std::make_unique<BandLookaheadState>();
  BandLookaheadSettings settings;
  BandMeterRecord meters{};
  std::vector<float> gain;  // limiting gain of every sample run so far

  explicit BandLimiter(const BandLookaheadSettings& s) : settings(s) { BandLookaheadStateInit(*state); }

  // in: whole blocks of 12 lanes; the sidechain is the audio.
  std::vector<float> Run(const std::vector<float>& in) {
    return test::RunBlocks(in, kValues, [&](float* out, const float* block, size_t) {
      float g[kValues];
      Kernels<N>().lookaheadProcess(out, block, block, *state, settings, meters, g);
      gain.insert(gain.end(), g, g + kValues);
    });
  }
};

// frames of 12 lanes, value v on the given lanes from frame `from` on.
std::vector<float> Step(int frames, int from, float v, std::initializer_list<int> lanes) {
  std::vector<float> x(size_t(frames) * kLanes, 0.0f);
  for (int f = from; f < frames; ++f)
    for (int l : lanes) x[size_t(f) * kLanes + l] = v;
  return x;
}

TEST(LookaheadSettings, LengthFromLatency) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double ms;
    int32_t n;
  } cases[] = {{0.5, 48}, {1.0, 96}, {15.0, 1440}, {15.04, 1444}, {16.0, 1444}, {0.001, 1},
               {0.0, 1},  {-1.0, 1444}, {nan, 1444}};
  for (const Case& c : cases) EXPECT_EQ(LookaheadLength(c.ms, 96.0, kBandLookaheadCapacity), c.n) << c.ms;
  EXPECT_EQ(LookaheadLength(5.0, 96.0, 484), 480);
  EXPECT_EQ(LookaheadLength(5.0, 192.0, 961), 960);
}

TEST(LookaheadSettings, FactorsPerBand) {
  const double attack[6] = {32000, 50, 1, 31999, 100, 200};
  const double release[6] = {1, 50, 32000, 100, 200, 300};
  const double level[6] = {0, -6, 6, -21, 3, 0};
  BandLookaheadSettings s{};
  LookaheadBandSettings(s, 1.0, attack, release, level, 4.0, 1);
  EXPECT_EQ(s.length, 96);
  EXPECT_EQ(s.factor, 4.0f);
  for (int b = 0; b < 6; ++b) {
    const float a = attack[b] >= 32000 ? 0.0f : float(std::pow(10.0, -attack[b] / 96000 / 20));
    EXPECT_EQ(s.attackFactor[2 * b], a);
    EXPECT_EQ(s.attackFactor[2 * b + 1], a);
    EXPECT_EQ(s.releaseFactor[2 * b + 1], float(std::pow(10.0, release[b] / 96000 / 20)));
    EXPECT_EQ(s.outputGain[b], float(std::pow(10.0, level[b] / 20)));
  }
}

TEST(LookaheadSettings, FromTheParameterTree) {
  struct Case {
    bool matricing;
    int32_t presetMode;
    bool bandlookLink, setupLink;
    int32_t flag;
  } cases[] = {
      {true, kPresetModeVd3, false, false, 0},   {true, kPresetModeVd2, false, true, 0},
      {true, kPresetModeVd2, true, false, 1},    {false, kPresetModeVd5, true, false, 0},
      {false, kPresetModeVd5, false, true, 1},   {false, kPresetModeVd3, false, true, 0},
      {false, kPresetModeKalmeric, true, false, 1},
  };
  for (const Case& c : cases) {
    BandlookParams bandlook;
    SetupParams setup;
    setup.band_matricing = c.matricing;
    setup.preset_mode = c.presetMode;
    setup.stereo_link = c.setupLink;
    bandlook.stereo_link = c.bandlookLink;
    bandlook.threshold[2] = 3;
    bandlook.mix[2] = -1;
    BandLookaheadSettings s{};
    LookaheadBandSettings(s, bandlook, setup);
    EXPECT_EQ(s.linkFlag, c.flag) << c.matricing << " " << c.presetMode;
    EXPECT_EQ(s.outputGain[2], float(std::pow(10.0, (3 - 21 - 1) / 20.0)));
    EXPECT_EQ(s.length, 96);
  }
  BandlookParams bandlook;
  bandlook.drive[1] = 6;
  float targets[6];
  BandLookaheadDriveTargets(targets, bandlook);
  EXPECT_EQ(targets[0], float(std::pow(10.0, 21 / 20.0)));
  EXPECT_EQ(targets[1], float(std::pow(10.0, 27 / 20.0)));
}

// A DC step 0 -> 4.0 at frame t: the log gain falls 2/n per sample from t + 1
// and the gain is exactly 0.25 at t + n, the frame on which the step's first
// delayed sample leaves; it stays there.
template <int N>
void ExpectDcStep(double latencyMs, int32_t n, bool exact) {
  test::ScopedFlushDenormals ftz;
  BandLimiterSetup setup;
  setup.latencyMs = latencyMs;
  BandLimiter<N> limiter(MakeSettings(setup));
  ASSERT_EQ(limiter.settings.length, n);
  const int t = 300;
  const int frames = ((t + 3 * n) / (2 * N) + 1) * 2 * N;
  const std::vector<float> out = limiter.Run(Step(frames, t, 4.0f, {0, 1}));
  auto gain = [&](int f) { return limiter.gain[size_t(f) * kLanes]; };
  for (int f = 0; f <= t; ++f) ASSERT_EQ(gain(f), 1.0f) << f;
  for (int f = t + 1; f < t + n; ++f)
    ASSERT_NEAR(std::log2(gain(f)), -2.0 * (f - t) / n, 5e-5) << "frame " << f << " of n = " << n;
  // The n float steps of -2/n stop at -2 or pass it by a few units in the
  // last place; the gain of a sample never stays above its ceiling.
  for (int f = t + n; f < frames; ++f) {
    if (exact) {
      ASSERT_EQ(gain(f), 0.25f) << "frame " << f << " of n = " << n;
    }
    ASSERT_NEAR(gain(f), 0.25f, 1e-5) << "frame " << f << " of n = " << n;
    ASSERT_LE(out[size_t(f) * kLanes], 1.0f) << f;
  }
  for (int f = 0; f < t + n; ++f) ASSERT_EQ(out[size_t(f) * kLanes], 0.0f) << f;
  // The band gain meter follows the limiting gain.
  EXPECT_NEAR(limiter.meters.value[0], 0.25f, 1e-5);
  EXPECT_NEAR(limiter.meters.held[1], 0.25f, 1e-5);
  EXPECT_EQ(limiter.meters.value[2], 1.0f);
  // The other bands stay at gain 1.
  for (size_t i = 0; i < limiter.gain.size(); ++i)
    if (i % kLanes >= 2) {
      ASSERT_EQ(limiter.gain[i], 1.0f);
    }
}

TEST(Lookahead, DcStepReachesTheCeilingWhenThePeakLeaves) {
  ExpectDcStep<32>(0.66666, 64, true);
  ExpectDcStep<256>(0.66666, 64, true);
  ExpectDcStep<48>(0.5, 48, true);
  ExpectDcStep<32>(1.0, 96, false);
  ExpectDcStep<32>(5.0, 480, false);
  ExpectDcStep<240>(15.04, 1444, false);
}

// Below the ceiling the limiter is an exact delay of n frames, n < 2N
// included (the first n frames of a block then come from the ring).
TEST(Lookahead, DelaysByExactlyTheLength) {
  test::ScopedFlushDenormals ftz;
  const std::vector<float> in = test::RandomFloats(size_t(40) * 64 * kLanes, 7, -0.99f, 0.99f);
  auto check = [&]<int N>(double ms, int32_t n) {
    BandLimiterSetup setup;
    setup.latencyMs = ms;
    BandLimiter<N> limiter(MakeSettings(setup));
    ASSERT_EQ(limiter.settings.length, n);
    const std::vector<float> out = limiter.Run(in);
    for (size_t i = 0; i < out.size(); ++i) {
      const float expected = i < size_t(n) * kLanes ? 0.0f : in[i - size_t(n) * kLanes];
      ASSERT_EQ(out[i], expected) << "n = " << n << ", N = " << N << ", value " << i;
    }
  };
  check.operator()<32>(0.01, 1);
  check.operator()<32>(0.5, 48);
  check.operator()<256>(1.0, 96);
  check.operator()<128>(15.04, 1444);
}

// A minute of noise at +20 dB in every lane: no output sample above 1.0.
TEST(Lookahead, RandomProgrammeStaysBelowTheCeiling) {
  test::ScopedFlushDenormals ftz;
  BandLimiterSetup setup;
  setup.attack = 32000;
  setup.release = 2000;
  setup.factor = 4;
  BandLimiter<32> limiter(MakeSettings(setup));
  constexpr int kBlocksPerRun = 1500;  // one second
  float peak = 0.0f;
  for (int second = 0; second < 60; ++second) {
    std::vector<float> in = test::RandomFloats(size_t(kBlocksPerRun) * 64 * kLanes, 100 + second, -10.0f, 10.0f);
    // Vary the level band by band so the gains move both ways.
    for (size_t i = 0; i < in.size(); ++i) in[i] *= 0.1f + 0.9f * float((i / kLanes / 4000 + i % kLanes) % 7) / 6.0f;
    limiter.gain.clear();
    for (float v : limiter.Run(in)) peak = std::max(peak, std::fabs(v));
  }
  // Within the accuracy of the fast log2 and exp2.
  EXPECT_LE(peak, 1.0f + 4e-7f) << peak - 1.0f;
  EXPECT_GT(peak, 0.9f);
}

TEST(Lookahead, StereoLinkSharesThePeakOfABand) {
  test::ScopedFlushDenormals ftz;
  for (int32_t link : {0, 1}) {
    BandLimiterSetup setup;
    setup.link = link;
    BandLimiter<32> limiter(MakeSettings(setup));
    limiter.Run(Step(640, 10, 3.0f, {4}));  // band 2, first channel
    const float second = limiter.gain[size_t(639) * kLanes + 5];
    EXPECT_NEAR(limiter.gain[size_t(639) * kLanes + 4], 1.0f / 3.0f, 1e-6);
    if (link == 0) {
      EXPECT_EQ(second, limiter.gain[size_t(639) * kLanes + 4]);
    } else {
      EXPECT_EQ(second, 1.0f);
    }
  }
}

// A latency change rebuilds the peak window from the envelope history, so a
// step that entered the history under the old length is still limited.
TEST(Lookahead, LengthChangeKeepsAPeakOfTheHistory) {
  test::ScopedFlushDenormals ftz;
  for (double to : {10.0, 2.0}) {  // longer and shorter
    BandLimiterSetup setup;
    setup.latencyMs = 5.0;
    BandLimiter<32> limiter(MakeSettings(setup));
    std::vector<float> out = limiter.Run(Step(64 * 10, 64 * 10 - 20, 4.0f, {0, 1}));
    setup.latencyMs = to;
    limiter.settings = MakeSettings(setup);
    const std::vector<float> rest = limiter.Run(Step(64 * 40, 0, 4.0f, {0, 1}));
    out.insert(out.end(), rest.begin(), rest.end());
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, v);
    EXPECT_LE(peak, 1.0f) << to;
    EXPECT_GE(peak, 0.999f) << to;
  }
}

// attack caps the fall at its rate in dB per second.
TEST(Lookahead, AttackLimitsTheFall) {
  test::ScopedFlushDenormals ftz;
  BandLimiterSetup setup;
  setup.attack = 1000;
  BandLimiter<32> limiter(MakeSettings(setup));
  limiter.Run(Step(64 * 40, 64, 4.0f, {0, 1}));
  const double perSample = 1000.0 / 96000.0;  // dB
  double steepest = 0.0;
  for (int f = 65; f < 64 * 40; ++f) {
    const double fall = 20 * std::log10(limiter.gain[size_t(f - 1) * kLanes] / limiter.gain[size_t(f) * kLanes]);
    steepest = std::max(steepest, fall);
  }
  EXPECT_NEAR(steepest, perSample, 2e-5);
  EXPECT_NEAR(limiter.gain[size_t(64 * 40 - 1) * kLanes], 0.25f, 1e-3);
}

// A NaN in the sidechain is skipped by the maxima of the envelope: the gain
// stays finite.
TEST(Lookahead, NanInTheSidechainKeepsTheGainFinite) {
  test::ScopedFlushDenormals ftz;
  BandLimiter<32> limiter(MakeSettings({}));
  std::vector<float> in = Step(640, 100, 2.0f, {0, 1});
  in[size_t(200) * kLanes] = std::numeric_limits<float>::quiet_NaN();
  limiter.Run(in);
  for (float g : limiter.gain) ASSERT_TRUE(std::isfinite(g));
  EXPECT_NEAR(limiter.gain[size_t(639) * kLanes], 0.5f, 1e-6);
}

// A sidechain far above the ceiling (a band at 1e38, a burst of garbage)
// asks for a log2 gain beyond the float range, further still when a fast
// factor overshoots it: the limiting gain stays a gain of 0 to 1 and the
// output finite, instead of the exponent wrapping into negative, infinite or
// NaN gains.
TEST(Lookahead, GainStaysWithinZeroAndOneFarAboveTheCeiling) {
  test::ScopedFlushDenormals ftz;
  for (double factor : {1.0, 5.0}) {
    SCOPED_TRACE(testing::Message() << "factor " << factor);
    BandLimiterSetup setup;
    setup.latencyMs = 0.5;
    setup.factor = factor;
    BandLimiter<32> limiter(MakeSettings(setup));
    const std::vector<float> out = limiter.Run(Step(64 * 20, 64, 1e38f, {0, 1}));
    for (float g : limiter.gain) {
      ASSERT_GE(g, 0.0f);
      ASSERT_LE(g, 1.0f);
    }
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(Lookahead, BlockBeforeSettingsPassesAndLogsOnce) {
  test::LogCapture capture;
  BandLookaheadSettings unset{};
  BandLimiter<32> limiter(unset);
  const std::vector<float> in = test::RandomFloats(size_t(3) * 64 * kLanes, 3, -2.0f, 2.0f);
  EXPECT_EQ(limiter.Run(in), in);
  test::LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(kFatal, kLookaheadNoSettingsText), 1);
}

int64_t g_sizeChangeNow = 0;
int64_t SizeChangeClock() { return g_sizeChangeNow; }

// A latency change of a built window logs its new length, three lines in
// ten seconds and then one notice; the first build logs nothing.
TEST(Lookahead, LengthChangeLogsThreeLinesPerTenSeconds) {
  test::ScopedFlushDenormals ftz;
  test::LogCapture capture;
  BandLimiterSetup setup;
  BandLimiter<32> limiter(MakeSettings(setup));
  limiter.state->sizeChangeLog = log::LogRateLimiter(3, 10000, SizeChangeClock);
  const struct {
    int64_t ms;
    double latencyMs;
  } steps[] = {{0, 1.0}, {0, 2.0}, {1, 3.0}, {2, 3.0}, {3, 4.0}, {4, 5.0}, {5, 6.0}, {10002, 7.0}, {10003, 20.0}};
  for (const auto& step : steps) {
    g_sizeChangeNow = step.ms * 1000000;
    setup.latencyMs = step.latencyMs;
    limiter.settings = MakeSettings(setup);
    limiter.Run(std::vector<float>(size_t(64) * kLanes, 0.0f));
  }
  test::LogCapture::FlushRing();
  std::vector<std::string> lines;
  for (const test::CapturedRecord& record : capture.Records())
    if (record.message.find("Lookahead size change") != std::string::npos) {
      EXPECT_EQ(record.severity, kWarn) << record.message;
      lines.push_back(record.message);
    }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       " Lookahead size change (192), reinitialize", " Lookahead size change (288), reinitialize",
                       " Lookahead size change (384), reinitialize",
                       " Lookahead size change: suppressing logs (rate limit)",
                       " Lookahead size change (672), reinitialize", " Lookahead size change (1444), reinitialize"}));
}

TEST(BandGainRampStep, RampsAndSnaps) {
  test::ScopedFlushDenormals ftz;
  const auto& k = Kernels<32>();
  std::vector<float> ones(64 * kLanes, 1.0f), out(64 * kLanes);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  {
    // From 0 up to 1: the ramp starts at 0.0001 and rises 1/480 dB per frame.
    float current[6] = {0, 1, 1, 1, 1, 1};
    const float target[6] = {1, 1, 0.5f, 1, 1, 1};
    k.bandGainRampStep(out.data(), ones.data(), current, target);
    EXPECT_FLOAT_EQ(out[0], 0.0001f * std::pow(10.0f, 1.0f / 9600.0f));
    EXPECT_FLOAT_EQ(out[1], out[0]);
    EXPECT_FLOAT_EQ(out[63 * kLanes], 0.0001f * std::pow(10.0f, 64.0f / 9600.0f));
    EXPECT_EQ(current[0], out[63 * kLanes]);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_FLOAT_EQ(out[4], std::pow(10.0f, -1.0f / 9600.0f));
    EXPECT_FLOAT_EQ(current[2], std::pow(10.0f, -64.0f / 9600.0f));
  }
  {
    // A ramp stops exactly at its target.
    float current[6] = {0.9999f, 1, 1, 1, 1, 1};
    const float target[6] = {1, 1, 1, 1, 1, 1};
    k.bandGainRampStep(out.data(), ones.data(), current, target);
    EXPECT_EQ(out[63 * kLanes], 1.0f);
    EXPECT_EQ(current[0], 1.0f);
  }
  {
    // One NaN snaps all six.
    float current[6] = {0.2f, nan, 0.3f, 0.4f, 0.5f, 0.6f};
    const float target[6] = {1, 2, 3, 4, 5, 6};
    k.bandGainRampStep(out.data(), ones.data(), current, target);
    for (int l = 0; l < kLanes; ++l) EXPECT_EQ(out[l], target[l / 2]);
    for (int b = 0; b < 6; ++b) EXPECT_EQ(current[b], target[b]);
  }
}

TEST(LookaheadCurveTables, CarriesTheExponents) {
  float s[kLanes];
  for (int l = 0; l < kLanes; ++l) s[l] = 0.1f * l;
  LookaheadCurveTable table;
  LookaheadCurveTables(table, s);
  for (int l = 0; l < kLanes; ++l) EXPECT_EQ(table.exponent[l], s[l]);
}

}  // namespace
}  // namespace brelvox
