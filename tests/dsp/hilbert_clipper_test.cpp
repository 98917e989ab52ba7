#include "dsp/hilbert_clipper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "dsp/block_delay.h"
#include "tests/dsp/agc_test_util.h"
#include "tests/support/cross_build.h"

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
  Fir501Spectra fixedHilbert;
  FixedHilbertBandSpectra fixed78;
  FixedHilbertBandSpectra fixed13;
  Records() {
    SetFirPartSpectra(fixedHilbert, StoredFixedHilbertTable().taps);
    HilbertDesignAndCheck(band78, kHilbertKaiser, 6.0, ClipperLowpassTable(ClipperLowpass::k7800Hz));
    HilbertDesignAndCheck(band13, kHilbertKaiser, 6.0, ClipperLowpassTable(ClipperLowpass::k1300Hz));
    HilbertSpectraAssign(fixed78, StoredFixedHilbertTable(), ClipperLowpassTable(ClipperLowpass::k7800Hz));
    HilbertSpectraAssign(fixed13, StoredFixedHilbertTable(), ClipperLowpassTable(ClipperLowpass::k1300Hz));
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
      case Block::kStepA: k.hilbertEnvelopeStepA(o, i, *b, r.fixedHilbert, meter); break;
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
        k.hilbertEnvelopeStepA(two, i, *a0, r.fixedHilbert, meter);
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
  // The chain never passes a non-finite sample (its input check gives
  // silence in its place). Here the sample spoils Q in both channels (the
  // fast convolution runs them as one complex signal) while it is in the
  // filter's reach, and no longer: the two windows holding its sub-block of
  // P frames reach the outputs of parts + 1 sub-blocks from it, after which
  // the block is exact silence again.
  constexpr int kP = FirPartitionFor<kFrames, FixedHilbertTable::kCount>;
  constexpr int kReach = (FirPartCount(FixedHilbertTable::kCount, kP) + 1) * kP;
  ASSERT_FALSE(std::isfinite(clipped[2 * (10 + 250)]));
  for (size_t i = 2 * kReach; i < clipped.size(); ++i) ASSERT_EQ(clipped[i], 0.0f) << i;
}

// The filters and delay lines keep their histories in rings that wrap where
// the block sizes put them. step(m, out, in, state) runs one block of the
// chunk size m::value; a block holds floatsPerN x N floats of the stream.
constexpr size_t kRingStreamBlocks = 15360;  // a whole number of blocks of 32, 48, 240 and 256
template <class State, class F>
std::vector<float> RunStream(const float* in, size_t floats, size_t block, F&& step, auto m) {
  auto state = std::make_unique<State>();
  std::memset(state.get(), 0, sizeof(State));
  std::vector<float> out(floats);
  for (size_t b = 0; b < floats; b += block) step(m, out.data() + b, in + b, *state);
  return out;
}

// A filter's stream without a wrap of its ring: every block of 32 from a
// fresh state fed only with the blocks that cover its history.
template <class State, class F>
std::vector<float> FreshStateStream(const std::vector<float>& in, int floatsPerN, F&& step) {
  const auto m = std::integral_constant<int, 32>{};
  const size_t block = size_t(floatsPerN) * 32;
  const size_t history = size_t(State::kHistory) * State::kChannels;
  const size_t before = (history + block - 1) / block;
  std::vector<float> out(in.size());
  for (size_t b = 0; b < in.size() / block; ++b) {
    const size_t first = b > before ? b - before : 0;
    const std::vector<float> run = RunStream<State>(in.data() + first * block, (b + 1 - first) * block, block, step, m);
    std::copy(run.end() - block, run.end(), out.begin() + b * block);
  }
  return out;
}

// Every chunk size gives the expected stream bit for bit, across many wraps.
template <class State, class F>
void ExpectEveryChunkSize(const char* what, const std::vector<float>& in, const std::vector<float>& expected,
                          int floatsPerN, F&& step) {
  auto check = [&](auto m) {
    const std::vector<float> out =
        RunStream<State>(in.data(), in.size(), size_t(floatsPerN) * decltype(m)::value, step, m);
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], expected[i]) << what << " N " << decltype(m)::value << " at " << i;
  };
  check(std::integral_constant<int, 32>{});
  check(std::integral_constant<int, 48>{});
  check(std::integral_constant<int, 240>{});
  check(std::integral_constant<int, 256>{});
}

template <class State, class F>
void ExpectFilterAtEveryChunkSize(const char* what, int floatsPerN, F&& step) {
  const std::vector<float> in = test::RandomFloats(kRingStreamBlocks * floatsPerN, 11);
  ExpectEveryChunkSize<State>(what, in, FreshStateStream<State>(in, floatsPerN, step), floatsPerN, step);
}

template <class State, class F>
void ExpectDelayAtEveryChunkSize(const char* what, int floatsPerN, F&& step) {
  const std::vector<float> in = test::RandomFloats(kRingStreamBlocks * floatsPerN, 13);
  const size_t delay = size_t(State::kDelay) * State::kChannels;
  std::vector<float> expected(in.size(), 0.0f);
  std::copy(in.begin(), in.end() - delay, expected.begin() + delay);
  ExpectEveryChunkSize<State>(what, in, expected, floatsPerN, step);
}

template <class M>
const HilbertClipperKernels<M::value>& ClipperAt(M) {
  return BRELVOX_ISA_TABLE(kHilbertClipperKernels, SelectedBuild()).template For<M::value>();
}
template <class M>
const BlockDelayKernels<M::value>& DelayAt(M) {
  return BRELVOX_ISA_TABLE(kBlockDelayKernels, SelectedBuild()).template For<M::value>();
}

TEST(HistoryRings, FiltersAndDelaysAtEveryChunkSize) {
  test::AudioThreadFpMode fp;
  const Fir203Coefficients& lp = ClipperLowpassTable(ClipperLowpass::k4kHz);
  const FixedHilbertTable& fixed = StoredFixedHilbertTable();
  HilbertFirTaps1001 taps1001;
  taps1001.SetHilbertCoefficients(kHilbertKaiser, 6.0);
  HilbertFirTaps185 taps185;
  taps185.SetHilbertCoefficients185(kHilbertKaiser, 6.0);
  const std::vector<float> c253 = test::RandomFloats(253, 12);
  // 96 kHz stereo blocks of 2N frames: 4N floats.
  ExpectFilterAtEveryChunkSize<Fir203History>("fir203", 4, [&](auto m, float* o, const float* i, auto& h) {
    ClipperAt(m).fir203Stereo(o, i, h, lp);
  });
  ExpectFilterAtEveryChunkSize<Fir501History>("fir501", 4, [&](auto m, float* o, const float* i, auto& h) {
    ClipperAt(m).fir501Stereo(o, i, h, fixed);
  });
  ExpectFilterAtEveryChunkSize<HilbertFir1001History>("fir1001", 4, [&](auto m, float* o, const float* i, auto& h) {
    ClipperAt(m).hilbertFir1001Stereo(o, i, h, taps1001);
  });
  ExpectDelayAtEveryChunkSize<DelayLine101State>("delay101", 4, [&](auto m, float* o, const float* i, auto& line) {
    ClipperAt(m).delayLine101(o, i, line);
  });
  // 192 kHz blocks of 4N frames, stereo (8N floats) and mono (4N).
  ExpectFilterAtEveryChunkSize<HilbertFir185State>("fir185", 8, [&](auto m, float* o, const float* i, auto& h) {
    DelayAt(m).hilbertFir185Stereo128(o, i, h, taps185);
  });
  ExpectDelayAtEveryChunkSize<DelayLine108Stereo>("delay108", 8, [&](auto m, float* o, const float* i, auto& line) {
    DelayAt(m).delayLine108Stereo128(o, i, line);
  });
  ExpectFilterAtEveryChunkSize<FirHistory252>("fir253", 4, [&](auto m, float* o, const float* i, auto& h) {
    DelayAt(m).firConvolveHistory252(o, i, h, c253.data());
  });
  ExpectDelayAtEveryChunkSize<DelayLine542<32>>("delay542", 4, [&](auto m, float* o, const float* i, auto& line) {
    DelayAt(m).shiftHistory128(o, i, line);
  });
}

}  // namespace
}  // namespace brelvox
