#include "dsp/hilbert_band_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/log.h"
#include "params/param_tree.h"
#include "tests/dsp/agc_test_util.h"

namespace brelvox {
namespace {

constexpr int N = 32;
constexpr int kFrames = 2 * N;

const HilbertBandLimiterKernels<N>& Kernels() {
  return BRELVOX_ISA_TABLE(kHilbertBandLimiterKernels, SelectedBuild()).For<N>();
}

TEST(HilbertBandLimiterDesign, RecordsAndLowpasses) {
  auto d = std::make_unique<HilbertBandLimiterDesign>();
  DesignHilbertBandLimiter(*d);
  for (int b = 0; b < 3; ++b) {
    EXPECT_NEAR(d->hilbert[b].taps[0], -2.0 / (35 * M_PI), 1e-8);
    EXPECT_NEAR(d->hilbert[b].taps[35], 2.0 / (35 * M_PI), 1e-8);
    EXPECT_NEAR(d->hilbert[b].taps[17], -2.0 / M_PI, 1e-7);  // n = -1
    for (int k = 0; k < 36; ++k) ASSERT_EQ(d->hilbert[b].taps[k], d->hilbert[0].taps[k]);
  }
  int largest = 0;
  for (int k = 0; k < 513; ++k)
    if (d->lowpass513.c[k] > d->lowpass513.c[largest]) largest = k;
  EXPECT_EQ(largest, 256);
  EXPECT_NEAR(d->lowpass513.c[256], std::sin(1.0 / 24.0), 1e-7);
  EXPECT_NEAR(d->lowpass129[64], std::sin(1.0 / 6.0), 1e-7);
  for (int k = 0; k < 513; ++k) ASSERT_NEAR(d->lowpass513.c[k], d->lowpass513.c[512 - k], 1e-6 * std::fabs(d->lowpass513.c[k]) + 1e-10);
  // Interpolation tables: U - 1 zeros, then U h with each group of U reversed.
  for (int q = 0; q <= 32; ++q)
    for (int p = 0; p < 16; ++p) {
      const int k = 16 * q - p;
      ASSERT_EQ(d->interpolate16[16 * q + p], k < 0 ? 0.0f : 16.0f * d->lowpass513.c[k]) << q << " " << p;
    }
  for (int q = 0; q <= 32; ++q)
    for (int p = 0; p < 4; ++p) {
      const int k = 4 * q - p;
      ASSERT_EQ(d->interpolate4[4 * q + p], k < 0 ? 0.0f : 4.0f * d->lowpass129[k]) << q << " " << p;
    }
}

TEST(HilbertBandLimiterDeathTest, NonZeroCentreEndsTheProcess) {
  float table[kHilbertTable71];
  for (int i = 0; i < kHilbertTable71; ++i) table[i] = CHilbertStage::DesignTable()[i];
  table[35] = 1e-20f;
  EXPECT_DEATH(
      {
        log::EnsureLogging();
        HilbertFirTaps71 record;
        CHilbertStage::SetCoefficients(record, table);
      },
      "FATAL.*Hilbert coefficients bad configuration");
}

BandlimParams Neutral() {
  BandlimParams p;
  p.drive = {0, 0, 0};
  p.threshold = {0, 0, 0};
  p.base_thres = {0, 0, 0};
  p.postgain = {0, 0, 0};
  p.threshold_on = p.mix_on = p.fidelity_on = false;
  return p;
}

TEST(HilbertBandLimiterSettings, GainsFromTheParameters) {
  HilbertBandLimiterSettings s;
  BandlimParams p = Neutral();
  p.mix_on = true;
  p.mix = {6, 0, 0};
  HilbertBandLimiterSettingsFrom(p, true, s);
  EXPECT_NEAR(test::Db(s.outputGain[0]), 3.5115, 1e-4);
  EXPECT_NEAR(test::Db(s.outputGain[1]), -2.4885, 1e-4);
  EXPECT_NEAR(test::Db(s.outputGain[2]), -2.4885, 1e-4);
  p.mix = {0, 0, 0};
  HilbertBandLimiterSettingsFrom(p, true, s);
  for (float g : s.outputGain) EXPECT_EQ(g, 1.0f);

  p = Neutral();
  p.base_thres = {-6, -6, -6};
  p.threshold_on = true;
  p.threshold = {1, 0, 0};  // adds to base_thres
  HilbertBandLimiterSettingsFrom(p, true, s);
  EXPECT_NEAR(test::Db(s.inputGain[0]), 5.0, 1e-5);
  EXPECT_NEAR(test::Db(s.outputGain[0]), -5.0, 1e-5);
  EXPECT_NEAR(test::Db(s.inputGain[1]), 6.0, 1e-5);
  EXPECT_EQ(s.enabled, 1);
  HilbertBandLimiterSettingsFrom(p, false, s);
  EXPECT_EQ(s.enabled, 0);
  p.drive_on = true;
  p.drive = {2, 0, 0};
  p.fidelity_on = true;
  p.fidelity = {50, 10, 0};
  p.fidelity_speed = 1.0;
  HilbertBandLimiterSettingsFrom(p, true, s);
  EXPECT_NEAR(test::Db(s.inputGain[0]), 7.0, 1e-5);
  EXPECT_EQ(s.fidelity[0], 0.5f);
  EXPECT_EQ(s.fidelity[1], 0.5f);
  EXPECT_EQ(s.fidelity[3], 0.1f);
  EXPECT_NEAR(s.balance.smoothing, 1 - std::exp(-std::log(100.0) / 96000), 1e-9);
  EXPECT_EQ(s.fidelityLimit, 20.0f);
}

// A freshly built stage: its designs and its state.
struct Stage {
  std::unique_ptr<HilbertBandLimiterDesign> design = std::make_unique<HilbertBandLimiterDesign>();
  std::unique_ptr<HilbertBandLimiterState> state = std::make_unique<HilbertBandLimiterState>();
  Stage() {
    DesignHilbertBandLimiter(*design);
    InitHilbertBandLimiterState(*state);
  }
};

// A run of the stage over tones in the three bands.
struct StageRun {
  std::vector<float> in, out;
  HilbertBandLimiterMeters meters;
};

StageRun Process(const double (&amplitude)[3], const double (&hz)[3], const HilbertBandLimiterSettings& s, int blocks) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels();
  Stage stage;
  const HilbertBandLimiterDesign* d = stage.design.get();
  HilbertBandLimiterState* state = stage.state.get();
  BandLimiterAnalysisTable analysis{};
  StageRun r;
  for (int b = 0; b < blocks; ++b) {
    BandLimiterBlock<N> in, out;
    for (int n = 0; n < kFrames; ++n)
      for (int band = 0; band < 3; ++band) {
        const double v = amplitude[band] * std::sin(2 * M_PI * hz[band] * (b * kFrames + n) / 96000.0);
        in.s[6 * n + 2 * band] = float(v);
        in.s[6 * n + 2 * band + 1] = float(-v);
      }
    k.process(out, in, *state, s, *d, analysis, r.meters);
    r.in.insert(r.in.end(), in.s, in.s + 6 * kFrames);
    r.out.insert(r.out.end(), out.s, out.s + 6 * kFrames);
  }
  return r;
}

HilbertBandLimiterSettings NeutralSettings() {
  HilbertBandLimiterSettings s;
  HilbertBandLimiterSettingsFrom(Neutral(), true, s);
  return s;
}

double LanePeak(const std::vector<float>& x, int lane, size_t fromFrame) {
  double peak = 0.0;
  for (size_t n = fromFrame; n < x.size() / 6; ++n) peak = std::fmax(peak, std::fabs(x[6 * n + lane]));
  return peak;
}

TEST(HilbertBandLimiter, QuietBandsPassWithGainOne) {
  const StageRun r = Process({0.5, 0.5, 0.5}, {500, 3000, 12000}, NeutralSettings(), 400);
  // The high band is its input 35 frames late, exactly.
  for (size_t n = 35; n < r.out.size() / 6; ++n) {
    ASSERT_EQ(r.out[6 * n + 4], r.in[6 * (n - 35) + 4]) << n;
    ASSERT_EQ(r.out[6 * n + 5], r.in[6 * (n - 35) + 5]) << n;
  }
  for (int band = 0; band < 3; ++band) {
    EXPECT_NEAR(LanePeak(r.out, 2 * band, 20000), 0.5, 0.01) << band;
    for (float m : r.meters.band[band]) EXPECT_EQ(m, 1.0f) << band;
  }
}

TEST(HilbertBandLimiter, LoudBandsAreLimitedWithANearlyConstantGain) {
  const StageRun r = Process({2.0, 2.0, 2.0}, {500, 3000, 12000}, NeutralSettings(), 400);
  for (int band = 0; band < 3; ++band) {
    EXPECT_NEAR(LanePeak(r.out, 2 * band, 20000), 1.0, 0.03) << band;
    EXPECT_NEAR(r.meters.band[band][0], 0.5, 0.02) << band;
    EXPECT_NEAR(r.meters.band[band][1], 0.5, 0.02) << band;
    // The held values still hold the deepest gain of the start-up.
    EXPECT_LE(r.meters.band[band][2], r.meters.band[band][0]) << band;
  }
  // High band: out / in (35 frames back) is the gain, about 0.5 over the whole cycle.
  double gMin = 1, gMax = 0;
  for (size_t n = 20000; n < r.out.size() / 6; ++n) {
    const double x = r.in[6 * (n - 35) + 4];
    if (std::fabs(x) < 0.5) continue;
    gMin = std::fmin(gMin, r.out[6 * n + 4] / x);
    gMax = std::fmax(gMax, r.out[6 * n + 4] / x);
  }
  EXPECT_GT(gMin, 0.49);
  EXPECT_LT(gMax, 0.51);
}

// The held gain of the reduced-rate bands takes only a gain strictly below it.
// Under a steady gain its 2 s hold therefore runs down and is renewed only when
// the decayed value rises past the gain (about every 3000 blocks): after 4500
// blocks of a steady gain about 1 s of hold is left, where a refresh on
// equality would leave the full 2 s.
TEST(HilbertBandLimiterMeter, SteadyGainLetsTheHoldRunDown) {
  using Meter = void (*)(const float*, LaneMeterState<2>&, float*);
  const struct {
    Meter meter;
    int frames;
  } kMeters[] = {{Kernels().meterBallisticsGainHilbert, kFrames / 16},
                 {Kernels().meterBallisticsGainHilbertB, kFrames / 4}};
  for (const auto& m : kMeters) {
    LaneMeterState<2> state = GainMeterIdle<2>();
    float out[4];
    auto run = [&](float gain, int blocks) {
      const std::vector<float> g(2 * m.frames, gain);
      for (int b = 0; b < blocks; ++b) m.meter(g.data(), state, out);
    };
    run(0.5f, 4500);
    EXPECT_EQ(out[2], 0.5f);
    run(1.0f, 1000);
    EXPECT_EQ(out[0], 1.0f) << "the meter recovers";
    EXPECT_EQ(out[2], 0.5f) << "the held value waits for the rest of its hold";
    EXPECT_EQ(out[3], 0.5f);
    run(1.0f, 1000);
    EXPECT_EQ(out[2], 1.0f) << "the hold ended about 1 s after the change, not 2 s";
    EXPECT_EQ(out[3], 1.0f);
  }
}

TEST(HilbertBandLimiter, ThresholdBelowUnityLimitsToIt) {
  BandlimParams p = Neutral();
  p.base_thres = {-6, -6, -6};
  HilbertBandLimiterSettings s;
  HilbertBandLimiterSettingsFrom(p, true, s);
  const StageRun r = Process({1.0, 1.0, 1.0}, {500, 3000, 12000}, s, 400);
  for (int band = 0; band < 3; ++band) EXPECT_NEAR(LanePeak(r.out, 2 * band, 20000), 0.5, 0.02) << band;
}

TEST(HilbertBandLimiter, DisabledAndSilence) {
  HilbertBandLimiterSettings off = NeutralSettings();
  off.enabled = 0;
  const StageRun r = Process({2.0, 2.0, 2.0}, {500, 3000, 12000}, off, 20);
  EXPECT_EQ(r.out, r.in);
  for (int band = 0; band < 3; ++band)
    for (float m : r.meters.band[band]) EXPECT_EQ(m, 1.0f);
  const StageRun silent = Process({0, 0, 0}, {500, 3000, 12000}, NeutralSettings(), 50);
  for (float v : silent.out) ASSERT_EQ(v, 0.0f);
  for (int band = 0; band < 3; ++band)
    for (float m : silent.meters.band[band]) EXPECT_EQ(m, 1.0f);
}

// A burst of samples whose envelope overflows (x^2 + h^2 beyond the float
// range) limits with the gain 0 in every band; the gain meters rise from it
// again and read 1 a few seconds after the burst instead of holding 0.
TEST(HilbertBandLimiter, GainMetersRecoverAfterAnOverflowingBurst) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels();
  Stage stage;
  const HilbertBandLimiterSettings s = NeutralSettings();
  const BandLimiterAnalysisTable analysis{};
  HilbertBandLimiterMeters meters;
  BandLimiterBlock<N> burst, quiet, out;
  for (int i = 0; i < 6 * kFrames; ++i) {
    burst.s[i] = i % 2 ? -1e20f : 1e20f;
    quiet.s[i] = 0.1f;
  }
  for (int b = 0; b < 50; ++b) k.process(out, burst, *stage.state, s, *stage.design, analysis, meters);
  for (int band = 0; band < 3; ++band) EXPECT_LT(meters.band[band][2], 1e-30f) << band;
  for (int b = 0; b < 1500 * 10; ++b) k.process(out, quiet, *stage.state, s, *stage.design, analysis, meters);
  for (int band = 0; band < 3; ++band)
    for (float m : meters.band[band]) EXPECT_EQ(m, 1.0f) << band;
}

TEST(HilbertBandLimiter, FidelityScalesBandsBySegment) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels();
  Stage stage;
  const HilbertBandLimiterDesign* d = stage.design.get();
  HilbertBandLimiterState* state = stage.state.get();
  HilbertBandLimiterSettings s = NeutralSettings();
  s.fidelityOn = 1;
  for (float& w : s.fidelity) w = 1.0f;
  BandLimiterAnalysisTable table{};
  table.count = 2;
  table.start[0] = 0;
  table.start[1] = 32;
  for (int l = 0; l < 6; ++l) {
    table.values[0][l] = 6.0f;
    table.values[1][l] = 30.0f;  // limited to 20 dB
  }
  BandLimiterBlock<N> in{}, out;
  HilbertBandLimiterMeters meters;
  for (int n = 0; n < kFrames; ++n) in.s[6 * n + 4] = 0.01f;
  k.process(out, in, *state, s, *d, table, meters);
  // The high band's first 35 output frames come from the (silent) delay; the
  // ceiling scaling divides on the way in and multiplies on the way out.
  const double inAt40 = 0.01 / std::pow(10.0, 6.0 / 20);  // frame 5, segment 0 on the way in
  EXPECT_NEAR(out.s[6 * 40 + 4], inAt40 * std::pow(10.0, 20.0 / 20), 1e-8);
  EXPECT_EQ(out.s[6 * 10 + 4], 0.0f);
}

}  // namespace
}  // namespace brelvox
