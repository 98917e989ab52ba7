/*
 * Tests the band-limited clipper from its parts to the whole: the filter designs as frequency
 * responses, the settings derived from the parameters, each of the three passes alone, and then
 * the complete sequence that follows the limiter. A fixture pairs one settings record with one
 * state; the settings must be initialised and derived before audio runs, and each run continues
 * from the state the last one left. Threshold 10 lies far above the test signals and reduces the
 * passes to pure delays, while threshold 1 makes them act.
 */
#include "dsp/final_clipper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include "params/param_tree.h"
#include "tests/dsp/dsp_test_util.h"
#include "tests/dsp/lookahead_test_util.h"

namespace brelvox {
namespace {

template <int N>
const FinalClipperKernels<N>& Kernels() {
  return BRELVOX_ISA_TABLE(kFinalClipperKernels, SelectedBuild()).template For<N>();
}

// Within a few units in the last place of the printed value.
void ExpectCheckValue(double actual, double printed) {
  // The width is four times the gap to the next double, so it scales with the value. Taking the
  // magnitude first makes negative values step away from zero too.
  EXPECT_NEAR(actual, printed, 4 * std::nextafter(std::fabs(printed), 1e300) - 4 * std::fabs(printed))
      << "actual " << actual << " printed " << printed;
}

double CascadeDb(const BiquadCascadeCoeffs<kEllipticSections>& c, double hz) {
  const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * hz / 192000), z2 = z1 * z1;
  std::complex<double> h = 1;
  // Multiplies the responses of the sections on the unit circle, for the first channel only. The
  // feedback coefficients are stored negated, hence the minus signs in the denominator.
  for (const auto& s : c.sections)
    h *= (s.c[kB0][0] + s.c[kB1][0] * z1 + s.c[kB2][0] * z2) / (1.0 - s.c[kMinusA1][0] * z1 - s.c[kMinusA2][0] * z2);
  return 20 * std::log10(std::abs(h));
}

TEST(TransformedPrototypeDesign, CheckValuesAndResponse) {
  // Cutoffs are fractions of the 192 kHz rate: 5/64 is 15 kHz and 1/12 is 16 kHz.
  EXPECT_EQ(TransformedPrototypeAlpha(5.0f / 64.0f), 0.5993769336819237);
  EXPECT_EQ(TransformedPrototypeAlpha(1.0f / 12.0f), 0.5773502587866528);
  BiquadCascadeCoeffs<kEllipticSections> c{};
  // The last argument is a bit mask of channels. With 3 both are designed, so the first section
  // can be checked in one channel and the last section in the other.
  TransformedPrototypeDesign(c, kClipperCutoff15k, 3u);
  const double first[5] = {0.07103289615924745, 0.05256672084241324, 0.07103289615924742, -0.627917287925961,
                           1.574361616131257};
  const double last[5] = {0.42031991479545966, -0.7193208659011703, 0.42031991479545966, -0.9861769251560103,
                          1.7445823948024295};
  for (int k = 0; k < 5; ++k) {
    ExpectCheckValue(c.sections[0].c[k][0], first[k]);
    ExpectCheckValue(c.sections[5].c[k][1], last[k]);
  }
  for (double hz = 0; hz <= 15000; hz += 100) ASSERT_NEAR(CascadeDb(c, hz), 0.0, 0.0101) << hz;
  EXPECT_NEAR(CascadeDb(c, 15300), -4.4, 0.1);
  EXPECT_NEAR(CascadeDb(c, 16500), -70, 1);
  EXPECT_NEAR(CascadeDb(c, 19000), -82.5, 0.2);
  for (double hz = 17000; hz <= 96000; hz += 100) ASSERT_LT(CascadeDb(c, hz), -80.0) << hz;
  TransformedPrototypeDesign(c, kClipperCutoff16k, 1u);
  for (double hz = 0; hz <= 16000; hz += 100) ASSERT_NEAR(CascadeDb(c, hz), 0.0, 0.0101) << hz;
  EXPECT_NEAR(CascadeDb(c, 16300), -3.7, 0.1);
  EXPECT_NEAR(CascadeDb(c, 17500), -62.6, 1);
  EXPECT_NEAR(CascadeDb(c, 19000), -81.1, 0.2);
  for (double hz = 18000; hz <= 96000; hz += 100) ASSERT_LT(CascadeDb(c, hz), -80.0) << hz;
  // Mask 1 left the second channel at 15 kHz.
  ExpectCheckValue(c.sections[5].c[kB1][1], last[1]);
}

// Unlike CascadeDb, this takes the frequency as a fraction of the sample rate, so callers divide
// hertz by 192000.
double TapsDb(const float* taps, double f) {
  std::complex<double> h = 0;
  for (int i = 0; i < kResidueTaps; ++i) h += double(taps[i]) * std::polar(1.0, -2 * M_PI * f * i);
  return 20 * std::log10(std::abs(h));
}

TEST(BandLimitedClipperSettings, DesignsAndRules) {
  ClipperSettingsRecord r;
  InitChainMember32(r);
  EXPECT_EQ(r.threshold, 1.0f);
  EXPECT_EQ(r.targetGain, 0.0f);
  EXPECT_EQ(r.residueFilterB.shapingMode, 1);
  const float interp[8] = {-0.027092086f, 0.072745385f, -0.176503709f, 0.63085041f,
                           0.63085041f,   -0.176503709f, 0.072745385f, -0.027092086f};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(r.residueFilterC.interp[i], interp[i], 1e-7);  // one float step
  LimiterParams limiter;
  limiter.bandwidth = kBandwidth15k;
  ClipperParams clipper;
  MpxParams mpx;
  BandLimitedClipperSettings(r, limiter, clipper, mpx);
  EXPECT_EQ(r.cutoff, 5.0f / 64.0f);
  EXPECT_EQ(r.residueFilterA.shapingMode, 0);
  EXPECT_EQ(r.residueFilterC.shapingMode, 1);
  EXPECT_EQ(r.residueFilterB.cutoff, 5.0f / 64.0f);
  EXPECT_EQ(r.targetGain, 1.0f);
  // The residue kernel: sum 0.99991, -6 dB at the cutoff, -30 dB 1 kHz above,
  // below -60 dB from 2 kHz above.
  double sum = 0;
  for (float t : r.residueFilterA.taps) sum += t;
  EXPECT_NEAR(sum, 0.99991, 1e-5);
  EXPECT_NEAR(TapsDb(r.residueFilterA.taps, 15000 / 192000.0), -6.0, 0.1);
  EXPECT_NEAR(TapsDb(r.residueFilterA.taps, 16000 / 192000.0), -30.0, 2.0);
  for (double hz = 17000; hz < 96000; hz += 50) ASSERT_LT(TapsDb(r.residueFilterA.taps, hz / 192000), -60.0) << hz;
  // The same bandwidth again redesigns nothing; 16 kHz redesigns all four.
  r.lowpass.sections[0].c[kB0][0] = 42;
  r.residueFilterB.taps[0] = 42;
  BandLimitedClipperSettings(r, limiter, clipper, mpx);
  // The 42 is a marker that a redesign would overwrite. It has to survive the call with an
  // unchanged bandwidth and be gone after the change to 16 kHz.
  EXPECT_EQ(r.lowpass.sections[0].c[kB0][0], 42);
  EXPECT_EQ(r.residueFilterB.taps[0], 42);
  limiter.bandwidth = kBandwidth16k;
  BandLimitedClipperSettings(r, limiter, clipper, mpx);
  EXPECT_EQ(r.cutoff, 1.0f / 12.0f);
  EXPECT_NE(r.lowpass.sections[0].c[kB0][0], 42);
  EXPECT_EQ(r.residueFilterC.cutoff, 1.0f / 12.0f);
  EXPECT_NE(r.residueFilterB.taps[0], 42);

  // With MPX clipping on in low power mode the gain is the drive minus the scale times the share:
  // -4 - 10 * 0.5 = -9 dB at 50 and -4 - 10 * 1 = -14 dB at 100, where the threshold also goes to
  // 10. The other rows stay at 0 dB.
  struct Case {
    bool clipperOn, mpxOn;
    double mpxclipping;
    int32_t mode;
    float threshold;
    double gainDb;
  } cases[] = {
      {true, false, 0, kClipperModeLowPower, 1.0f, 0},      {false, false, 0, kClipperModeLowPower, 10.0f, 0},
      {true, true, 100, kClipperModeLowPower, 10.0f, -14},  {true, true, 50, kClipperModeLowPower, 1.0f, -9},
      {true, true, 50, kClipperModeHighPower, 1.0f, 0},
  };
  for (const Case& c : cases) {
    clipper.on = c.clipperOn;
    mpx.mpxclip_on = c.mpxOn;
    mpx.mpxclipping = c.mpxclipping;
    limiter.clippermode = c.mode;
    // The same record goes through all rows, so each call must replace the threshold and gain left
    // by the row before.
    BandLimitedClipperSettings(r, limiter, clipper, mpx);  // drive -4, scale 10
    EXPECT_EQ(r.threshold, c.threshold);
    EXPECT_FLOAT_EQ(r.targetGain, float(std::pow(10.0, c.gainDb / 20)));
  }
}

// Settings and state for one audio stream. Runs of the same kind continue the stream, so a test
// that needs silence as history builds a new object.
struct Passes {
  ClipperSettingsRecord settings;
  std::unique_ptr<BandLimitedClipperState> state = std::make_unique<BandLimitedClipperState>();
  Passes(float threshold, Bandwidth bandwidth = kBandwidth15k) {
    InitChainMember32(settings);
    LimiterParams limiter;
    limiter.bandwidth = bandwidth;
    BandLimitedClipperSettings(settings, limiter, ClipperParams{}, MpxParams{});
    // This must follow the derivation above, which writes a threshold of its own.
    settings.threshold = threshold;
    ResetStageStates(*state);
  }
  // kind 0, 1, 2: pass A, B, C alone; 3: the steps after the limiter.
  template <int N>
  std::vector<float> Run(int kind, const std::vector<float>& in) {
    const auto& k = Kernels<N>();
    const float x = settings.threshold;
    // A block is 8 * N floats, or 4 * N stereo frames: 256 floats and 128 frames for N = 32. Each
    // pass has its own part of the state, so one object can run A, B and C in a row.
    return test::RunBlocks(in, 8 * N, [&](float* out, const float* block, size_t) {
      switch (kind) {
        case 0: k.bandLimitedClipPassA(out, block, settings.residueFilterA, state->passA, x); break;
        case 1: k.bandLimitedClipPassB(out, block, settings.residueFilterB, state->passB, x); break;
        case 2: k.bandLimitedClipPassC(out, block, settings.residueFilterC, state->passC, x); break;
        default: {
          StereoBlock192<N> a, b;
          std::memcpy(a.s, block, sizeof a.s);
          k.clipAfterLimiter(b, a, *state, settings);
          std::memcpy(out, b.s, sizeof b.s);
        }
      }
    });
  }
};

// With threshold 10 the passes only delay: 134, 134 and 138 frames.
TEST(BandLimitedClipPass, OffOnlyDelays) {
  test::ScopedFlushDenormals ftz;
  // The 6144 frames divide evenly into each block size used below: 48 blocks of 128 frames, 6 of
  // 1024 and 32 of 192.
  const std::vector<float> in = test::RandomFloats(2 * 1024 * 6, 5, -1.0f, 1.0f);
  const int delays[3] = {134, 134, 138};
  for (int kind = 0; kind < 3; ++kind) {
    Passes p(10.0f);
    const std::vector<float> out = kind == 1 ? p.Run<256>(kind, in) : p.Run<32>(kind, in);
    for (size_t i = 0; i < out.size(); ++i) {
      const size_t d = 2 * size_t(delays[kind]);
      ASSERT_EQ(out[i], i < d ? 0.0f : in[i - d]) << kind << " " << i;
    }
  }
  // In a row: 406 frames.
  Passes p(10.0f);
  std::vector<float> y = in;
  for (int kind = 0; kind < 3; ++kind) y = p.Run<48>(kind, y);
  // The delays add up, 134 + 134 + 138 = 406 frames, and the samples must still come through bit
  // for bit.
  for (size_t i = 2 * 406; i < y.size(); ++i) ASSERT_EQ(y[i], in[i - 2 * 406]) << i;
}

// An isolated excess d: pass A keeps it (its second difference has the other
// sign), B and C make it 7d; the FIR then subtracts it around the sample.
TEST(BandLimitedClipPass, ShapingOfAnIsolatedExcess) {
  test::ScopedFlushDenormals ftz;
  const float d = 0.25f;
  const int t = 300;
  std::vector<float> in(2 * 128 * 6, 0.0f);
  in[2 * t] = 1.0f + d;
  const float factors[3] = {1.0f, 7.0f, 7.0f};
  const int delays[3] = {134, 134, 138};
  for (int kind = 0; kind < 3; ++kind) {
    Passes p(1.0f);
    const std::vector<float> out = p.Run<32>(kind, in);
    // Filter A's taps serve for checking all three passes, which requires the three filters to
    // share one cutoff.
    const float* taps = p.settings.residueFilterA.taps;
    const int at = t + delays[kind];
    // Solves out = (1 + d) - q * taps[130] for q, the shaped excess that entered the FIR. Tap 130
    // falls on the delayed peak; for passes B and C, q should be 7 * 0.25 = 1.75.
    const float q = ((1.0f + d) - out[2 * at]) / taps[130];
    EXPECT_NEAR(q, factors[kind] * d, 1e-5) << kind;
    // The input is 0 seven frames after the peak, so only the subtracted residue is left there.
    // This checks its sign and its alignment with the delayed signal.
    EXPECT_NEAR(out[2 * (at + 7)], -factors[kind] * d * taps[137], 1e-6) << kind;
    EXPECT_EQ(out[2 * at + 1], 0.0f);
  }
}

// A 12 kHz sine whose samples stay below 1 and whose half-samples pass it:
// A and B only delay it, C reacts.
TEST(BandLimitedClipPass, PassCSeesInterSampleOvershoot) {
  test::ScopedFlushDenormals ftz;
  std::vector<float> in(2 * 128 * 8);
  // At 16 samples per cycle the half-sample offset puts the peak between two samples. The largest
  // sample is 1.015 * cos(pi / 16) = 0.9955, while the wave itself reaches 1.015.
  for (size_t n = 0; 2 * n < in.size(); ++n) in[2 * n] = in[2 * n + 1] = float(1.015 * std::cos(2 * M_PI * (n + 0.5) / 16));
  float largest = 0;
  for (float v : in) largest = std::max(largest, std::fabs(v));
  ASSERT_LT(largest, 1.0f);
  const int delays[3] = {134, 134, 138};
  for (int kind = 0; kind < 3; ++kind) {
    Passes p(1.0f);
    const std::vector<float> out = p.Run<32>(kind, in);
    double change = 0;
    // Compares with the input delayed by the pass's own latency, from frame 600 on, so that the
    // onset of the tone is left out.
    for (size_t i = 2 * 600; i < out.size(); ++i) change = std::max(change, double(std::fabs(out[i] - in[i - 2 * delays[kind]])));
    if (kind < 2) {
      EXPECT_EQ(change, 0.0) << kind;
    } else {
      EXPECT_GT(change, 0.005) << kind;
    }
  }
}

// Amplitude of channel 0 at hz (192 kHz) over frames [from, to), Hann window.
double SpectrumDb(const std::vector<float>& x, double hz, size_t from, size_t to) {
  std::complex<double> s = 0;
  double w = 0;
  for (size_t n = from; n < to; ++n) {
    // The Hann window keeps the strong tone from leaking into distant frequencies, where it would
    // hide the small products being measured.
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(n - from) / double(to - from));
    s += hann * double(x[2 * n]) * std::polar(1.0, -2 * M_PI * hz * double(n) / 192000);
    w += hann;
  }
  // Dividing by the sum of the weights and doubling gives the amplitude of a sine. The 1e-30
  // limits silence to -600 dB instead of minus infinity.
  return 20 * std::log10(2 * std::abs(s) / w + 1e-30);
}

// Threshold 1 and a 1.2-amplitude 15 kHz tone: the peaks leave at about 1.0
// and what the section adds above 16.5 kHz stays far below the tone.
TEST(BandLimitedClipper, HoldsPeaksWithinTheBand) {
  test::ScopedFlushDenormals ftz;
  const int frames = 128 * 160;
  const std::vector<float> tone = test::StereoSine(frames, 15000, 192000, 1.2);
  Passes p(1.0f);
  const std::vector<float> out = p.Run<32>(3, tone);
  float peak = 0;
  // The first 4000 frames are skipped to let the filters settle. The loop covers both channels.
  for (size_t i = 2 * 4000; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
  EXPECT_NEAR(peak, 1.0f, 0.05f);
  const size_t from = 4096, to = frames;
  const double fundamental = SpectrumDb(out, 15000, from, to);
  double worst = -300;
  // The 16384 measured frames give bins of 192000 / 16384 = 11.71875 Hz, so the tone sits on bin
  // 1280 and each step is 16 bins. The grid also hits multiples of 15 kHz, such as 45 kHz at 240
  // steps, where clipping products would gather.
  for (double hz = 16500; hz < 96000; hz += 187.5) worst = std::max(worst, SpectrumDb(out, hz, from, to));
  EXPECT_LT(worst, fundamental - 90) << "fundamental " << fundamental;
}

// The first block after the start applies the target gain without a ramp.
TEST(BandLimitedClipper, FirstBlockTakesTheTargetGain) {
  Passes p(10.0f);
  // Set after construction, because the constructor derives a target gain itself.
  p.settings.targetGain = 0.5f;
  const std::vector<float> in(2 * 128 * 4, 1.0f);
  p.Run<32>(3, in);
  // The input is only four blocks long and the comparison is exact, so a slow ramp still on its
  // way to 0.5 would fail here.
  EXPECT_EQ(p.state->gain, 0.5f);
}

}  // namespace
}  // namespace brelvox
