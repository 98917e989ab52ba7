#include "dsp/hilbert_clipper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "tests/dsp/agc_test_util.h"

namespace brelvox {
namespace {

constexpr int N = 32;
constexpr int kFrames = 2 * N;
constexpr int kFloats = 4 * N;

const HilbertClipperKernels<N>& Kernels() { return BRELVOX_ISA_TABLE(kHilbertClipperKernels, SelectedBuild()).For<N>(); }

// A stereo stream processed block by block: f(out, in) per block of 2N frames.
template <class F>
std::vector<float> Stream(const std::vector<float>& in, int outFloatsPerBlock, F&& f) {
  std::vector<float> out;
  std::vector<float> block(outFloatsPerBlock);
  for (size_t b = 0; b + kFloats <= in.size(); b += kFloats) {
    f(block.data(), in.data() + b);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

std::vector<float> Impulse(int frames, int at, float value) {
  std::vector<float> x(2 * size_t(frames), 0.0f);
  x[2 * at] = value;
  x[2 * at + 1] = -value;
  return x;
}

std::vector<float> Sine(int frames, double hz, double amplitude, double offset = 0.0) {
  std::vector<float> x(2 * size_t(frames));
  for (int n = 0; n < frames; ++n)
    x[2 * n] = x[2 * n + 1] = float(offset + amplitude * std::sin(2 * M_PI * hz * n / 96000.0));
  return x;
}

// The first or second block of each two-block envelope output.
std::vector<float> Part(const std::vector<float>& twoBlocks, int which) {
  std::vector<float> out;
  for (size_t b = 0; b < twoBlocks.size(); b += 2 * kFloats)
    out.insert(out.end(), twoBlocks.begin() + b + which * kFloats, twoBlocks.begin() + b + (which + 1) * kFloats);
  return out;
}

TEST(HilbertClipperKernels, DelayAndFirImpulseResponses) {
  test::AudioThreadFpMode fp;
  const auto& k = Kernels();
  const std::vector<float> x = Impulse(20 * kFrames, 5, 0.75f);

  DelayLine101State line{};
  const std::vector<float> delayed = Stream(x, kFloats, [&](float* o, const float* i) { k.delayLine101(o, i, line); });
  for (size_t i = 0; i < delayed.size(); ++i) ASSERT_EQ(delayed[i], i >= 202 ? x[i - 202] : 0.0f) << i;

  const Fir203Coefficients& lp = ClipperLowpassTable(ClipperLowpass::k4kHz);
  Fir203History h203{};
  const std::vector<float> y203 = Stream(x, kFloats, [&](float* o, const float* i) { k.fir203Stereo(o, i, h203, lp); });
  for (int t = 0; t < 203; ++t) {
    ASSERT_EQ(y203[2 * (5 + t)], 0.75f * lp.taps[202 - t]) << t;
    ASSERT_EQ(y203[2 * (5 + t) + 1], -0.75f * lp.taps[202 - t]) << t;
  }

  // The packed taps come out reversed on every second frame: frame 1000 - (2t + 1) carries c[t].
  HilbertFirTaps1001 taps;
  taps.SetHilbertCoefficients(kHilbertKaiser, 6.0);
  HilbertFir1001History h1001{};
  const std::vector<float> x1 = Impulse(20 * kFrames, 0, 1.0f);
  const std::vector<float> y =
      Stream(x1, kFloats, [&](float* o, const float* i) { k.hilbertFir1001Stereo(o, i, h1001, taps); });
  for (int t = 0; t < 500; ++t) {
    ASSERT_EQ(y[2 * (1000 - (2 * t + 1))], taps.taps[t]) << t;
    ASSERT_EQ(y[2 * (1000 - 2 * t)], 0.0f) << t;
  }

  Fir501History h501{};
  const FixedHilbertTable& fixed = StoredFixedHilbertTable();
  const std::vector<float> z = Stream(x1, kFloats, [&](float* o, const float* i) { k.fir501Stereo(o, i, h501, fixed); });
  for (int t = 0; t < 501; ++t) ASSERT_EQ(z[2 * t], fixed.taps[500 - t]) << t;
}

// The three envelope clipper blocks over the clipper's records.
struct Records {
  HilbertBandCoefficients band78;
  HilbertBandCoefficients band13;
  FixedHilbertBandCoefficients fixed78;
  FixedHilbertBandCoefficients fixed13;
  Records() {
    HilbertDesignAndCheck(band78, kHilbertKaiser, 6.0, ClipperLowpassTable(ClipperLowpass::k7800Hz));
    HilbertDesignAndCheck(band13, kHilbertKaiser, 6.0, ClipperLowpassTable(ClipperLowpass::k1300Hz));
    HilbertCoefficientsAssign(fixed78, StoredFixedHilbertTable(), ClipperLowpassTable(ClipperLowpass::k7800Hz));
    HilbertCoefficientsAssign(fixed13, StoredFixedHilbertTable(), ClipperLowpassTable(ClipperLowpass::k1300Hz));
  }
};

enum class Block { kEnvelope, kStepA, kStepB };

// Runs one envelope clipper block over a signal; returns both output blocks
// of every call, and the last meter reading.
std::vector<float> RunEnvelope(Block kind, const std::vector<float>& x, const Records& r, float (&meter)[4]) {
  const auto& k = Kernels();
  auto a = NewHilbertEnvelopeState<HilbertEnvelopeState>();
  auto b = NewHilbertEnvelopeState<FixedHilbertEnvelopeState>();
  auto c = NewHilbertEnvelopeState<FixedHilbertEnvelopeLpState>();
  return Stream(x, 2 * kFloats, [&](float* o, const float* i) {
    switch (kind) {
      case Block::kEnvelope: k.hilbertEnvelopeBlock(o, i, *a, r.band78, meter); break;
      case Block::kStepA: k.hilbertEnvelopeStepA(o, i, *b, r.fixed78.hilbert, meter); break;
      case Block::kStepB: k.hilbertEnvelopeStepB(o, i, *c, r.fixed78, meter); break;
    }
  });
}

// The fixed table is within 0.3 dB of unity from 1 kHz up, so its envelope
// of a 1 kHz tone ripples by up to 3.5 %; the 1001-tap designs are flat there.
struct EnvelopeCase {
  Block kind;
  int delay;
  double gainSpread;   // largest |g - 0.5| for a tone of amplitude 2
  double harmonicsDb;  // harmonics below the fundamental at least by
};
const EnvelopeCase kEnvelopeCases[] = {
    {Block::kEnvelope, 601, 0.003, -50.0}, {Block::kStepA, 250, 0.018, -35.0}, {Block::kStepB, 351, 0.018, -35.0}};

TEST(HilbertEnvelopeBlocks, QuietSinePassesUnchanged) {
  test::AudioThreadFpMode fp;
  const Records r;
  const std::vector<float> x = Sine(200 * kFrames, 1000.0, 0.9);
  for (const EnvelopeCase& c : kEnvelopeCases) {
    float meter[4];
    const std::vector<float> out = RunEnvelope(c.kind, x, r, meter);
    const std::vector<float> clipped = Part(out, 0), delayed = Part(out, 1);
    for (size_t i = 0; i < delayed.size(); ++i)
      ASSERT_EQ(delayed[i], i >= size_t(2 * c.delay) ? x[i - 2 * c.delay] : 0.0f) << i;
    // Past the start-up, where the Hilbert path is still filling, g = 1 exactly.
    for (size_t i = 2 * 2000; i < clipped.size(); ++i) ASSERT_EQ(clipped[i], delayed[i]) << i;
    EXPECT_EQ(meter[0], 1.0f);
    EXPECT_EQ(meter[3], 1.0f);
  }
}

TEST(HilbertEnvelopeBlocks, LoudSineIsScaledWithoutClipHarmonics) {
  test::AudioThreadFpMode fp;
  const Records r;
  const int frames = 300 * kFrames;
  const std::vector<float> x = Sine(frames, 1000.0, 2.0);
  for (const EnvelopeCase& c : kEnvelopeCases) {
    SCOPED_TRACE(c.delay);
    float meter[4];
    const std::vector<float> out = RunEnvelope(c.kind, x, r, meter);
    const std::vector<float> clipped = Part(out, 0), delayed = Part(out, 1);
    double peak = 0.0, gMin = 1.0, gMax = 0.0;
    const int from = 4000, count = 9600;  // 100 periods
    std::vector<double> y(count);
    for (int n = from; n < from + count; ++n) {
      const double d = delayed[2 * n], o = clipped[2 * n];
      y[n - from] = o;
      peak = std::fmax(peak, std::fabs(o));
      if (std::fabs(d) > 0.5) {
        gMin = std::fmin(gMin, o / d);
        gMax = std::fmax(gMax, o / d);
      }
      // At the peaks of D, where Q is 0, the gain is 0.5.
      if (std::fabs(d) > 1.99999) {
        EXPECT_NEAR(o / d, 0.5, 2e-4) << n;
      }
    }
    EXPECT_NEAR(peak, 1.0, 2e-3);
    EXPECT_GT(gMin, 0.5 - c.gainSpread);
    EXPECT_LT(gMax, 0.5 + c.gainSpread);
    // Harmonics 2..9 of 1 kHz against the fundamental.
    auto level = [&](double hz) {
      std::complex<double> s = 0.0;
      for (int n = 0; n < count; ++n) s += y[n] * std::polar(1.0, -2 * M_PI * hz * n / 96000.0);
      return std::abs(s);
    };
    const double fundamental = level(1000.0);
    for (int h = 2; h <= 9; ++h) EXPECT_LT(test::Db(level(1000.0 * h) / fundamental), c.harmonicsDb) << h;
    EXPECT_NEAR(meter[0], 0.5, c.gainSpread);
  }
}

TEST(HilbertEnvelopeBlocks, DcSettlesAtOne) {
  test::AudioThreadFpMode fp;
  const Records r;
  const std::vector<float> x = Sine(300 * kFrames, 0.0, 0.0, 2.0);
  for (const EnvelopeCase& c : kEnvelopeCases) {
    float meter[4];
    const std::vector<float> clipped = Part(RunEnvelope(c.kind, x, r, meter), 0);
    for (size_t i = clipped.size() - 2 * kFrames; i < clipped.size(); ++i) EXPECT_NEAR(clipped[i], 1.0f, 1e-3f) << i;
  }
}

// The clipper's two chains: the wideband stage, a 203-tap band limit, an
// envelope block, 101 frames of delay, a second envelope block and a last
// band limit. An impulse small enough to pass unclipped peaks at the delay
// the clipper reports.
TEST(HilbertEnvelopeBlocks, ChainDelaysMatchTheReportedTotals) {
  test::AudioThreadFpMode fp;
  const Records r;
  const auto& k = Kernels();
  const Fir203Coefficients& limit = ClipperLowpassTable(ClipperLowpass::kOutput15kHz);
  const std::vector<float> x = Impulse(60 * kFrames, 3, 0.25f);

  auto peakFrame = [&](const std::vector<float>& y) {
    int at = 0;
    for (size_t n = 0; n < y.size() / 2; ++n)
      if (std::fabs(y[2 * n]) > std::fabs(y[2 * at])) at = int(n);
    return at - 3;
  };
  auto run = [&](auto wideband, auto first, auto second) {
    Fir203History h1{}, h2{};
    DelayLine101State line{};
    return Stream(x, kFloats, [&](float* o, const float* i) {
      float two[2 * kFloats], a[kFloats];
      wideband(a, i);
      k.fir203Stereo(a, a, h1, limit);
      first(two, a);
      k.delayLine101(a, two, line);
      second(two, a);
      k.fir203Stereo(o, two, h2, limit);
    });
  };

  // Mode 0: the wideband stage is the fixed-table block (250 frames).
  auto a0 = NewHilbertEnvelopeState<FixedHilbertEnvelopeState>();
  auto b0 = NewHilbertEnvelopeState<FixedHilbertEnvelopeLpState>();
  auto c0 = NewHilbertEnvelopeState<FixedHilbertEnvelopeLpState>();
  float meter[4];
  const std::vector<float> mode0 = run(
      [&](float* o, const float* i) {
        float two[2 * kFloats];
        k.hilbertEnvelopeStepA(two, i, *a0, r.fixed78.hilbert, meter);
        std::copy(two, two + kFloats, o);
      },
      [&](float* o, const float* i) { k.hilbertEnvelopeStepB(o, i, *b0, r.fixed78, meter); },
      [&](float* o, const float* i) { k.hilbertEnvelopeStepB(o, i, *c0, r.fixed13, meter); });
  EXPECT_EQ(peakFrame(mode0), kHighPowerClipperDelayMode0);

  // Mode 1: the wideband stage's real path is delayed by the centre of the
  // 1001-tap design, about which its Hilbert part is antisymmetric.
  HilbertFirTaps1001 taps;
  taps.SetHilbertCoefficients(kHilbertSincPower, 2.0);
  HilbertFir1001History h{};
  const std::vector<float> q = Stream(Impulse(20 * kFrames, 0, 1.0f), kFloats,
                                      [&](float* o, const float* i) { k.hilbertFir1001Stereo(o, i, h, taps); });
  for (int m = 0; m <= kHilbertWidebandDelay; ++m)
    ASSERT_EQ(q[2 * (kHilbertWidebandDelay + m)], -q[2 * (kHilbertWidebandDelay - m)]) << m;
  auto a1 = NewHilbertEnvelopeState<HilbertEnvelopeState>();
  auto b1 = NewHilbertEnvelopeState<HilbertEnvelopeState>();
  const std::vector<float> mode1 = run([&](float* o, const float* i) { std::copy(i, i + kFloats, o); },
                                       [&](float* o, const float* i) { k.hilbertEnvelopeBlock(o, i, *a1, r.band78, meter); },
                                       [&](float* o, const float* i) { k.hilbertEnvelopeBlock(o, i, *b1, r.band13, meter); });
  EXPECT_EQ(kHilbertWidebandDelay + peakFrame(mode1), kHighPowerClipperDelayMode1);
}

TEST(HilbertEnvelopeBlocks, SilenceAndInfiniteEnvelope) {
  test::AudioThreadFpMode fp;
  const Records r;
  float meter[4];
  const std::vector<float> silent = RunEnvelope(Block::kStepA, std::vector<float>(20 * kFloats, 0.0f), r, meter);
  for (float v : silent) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(meter[0], 1.0f);

  std::vector<float> x(20 * kFloats, 0.0f);
  x[2 * 10] = INFINITY;
  const std::vector<float> clipped = Part(RunEnvelope(Block::kStepA, x, r, meter), 0);
  // The infinite sample meets a gain of 0; 0 x inf is NaN, but the frames
  // beside it, whose envelope is infinite through Q, come out as 0.
  EXPECT_EQ(clipped[2 * (10 + 250 + 1)], 0.0f);
  EXPECT_EQ(clipped[2 * (10 + 250 + 1) + 1], 0.0f);  // the silent channel is untouched
}

}  // namespace
}  // namespace brelvox
