#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/band_split.h"
#include "dsp/iir.h"
#include "tests/dsp/band_test_util.h"
#include "tests/support/cross_build.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

template <int N>
const BandSplitKernels<N>& Kernels() {
  return BRELVOX_ISA_TABLE(kBandSplitKernels, SelectedBuild()).template For<N>();
}

BandprocessParams Crossovers(const Doubles<5>& freq) {
  BandprocessParams p;
  p.freq = freq;
  return p;
}

std::unique_ptr<SixBandStageCoeffs> Design(const Doubles<5>& freq, bool matrix = false, bool enabled = true) {
  auto coeffs = std::make_unique<SixBandStageCoeffs>(MakeSixBandStageCoeffs());
  SetupParams setup;
  setup.band_matricing = matrix;
  BandexpParams bandexp;
  bandexp.on = false;
  BandprocessParams bandprocess = Crossovers(freq);
  bandprocess.on = enabled;
  DesignStageFilters(*coeffs, bandexp, bandprocess, setup, true);
  return coeffs;
}

// Magnitude (linear) of frequency f in the sum of the bands and in each
// band, per channel, measured with a sine over one second after a settling
// time (f whole in Hz: the second holds whole cycles).
struct Response {
  double sum[2];
  double band[6][2];
};

double MagnitudeOf(const std::vector<double>& y, const std::vector<std::complex<double>>& phasor) {
  std::complex<double> acc = 0;
  for (size_t n = 0; n < y.size(); ++n) acc += y[n] * phasor[n];
  return 2.0 * std::abs(acc) / double(y.size());
}
std::vector<std::complex<double>> Phasors(double f, size_t count) {
  std::vector<std::complex<double>> p(count);
  for (size_t n = 0; n < count; ++n) p[n] = std::polar(1.0, -2 * M_PI * f * double(n) / 96000.0);
  return p;
}
double MagnitudeOf(const std::vector<double>& y, double f) { return MagnitudeOf(y, Phasors(f, y.size())); }

// f * measure / 96000 must be whole; the settling time covers the slowest
// crossover's decay to well below the measured precision.
Response MeasureSixBands(const SixBandStageCoeffs& coeffs, double f, double amplitude, int measure = 96000) {
  const auto& k = Kernels<32>();
  auto state = std::make_unique<BandSplitState6>();
  const int settle = f < 100 ? 96000 / 2 : 96000 / 4;
  std::vector<double> sum[2], band[6][2];
  for (int b = 0; b < (settle + measure) / 64; ++b) {
    StereoBlock<32> in;
    for (int n = 0; n < 64; ++n) {
      const double phase = 2 * M_PI * f * double(64 * b + n) / 96000.0;
      in.s[2 * n] = float(amplitude * std::sin(phase));
      in.s[2 * n + 1] = float(amplitude * std::cos(phase));
    }
    BandBlock<32> out;
    k.splitStageBands(in, *state, coeffs.split, out);
    if (64 * b < settle) continue;
    for (int n = 0; n < 64; ++n)
      for (int c = 0; c < 2; ++c) {
        double s = 0;
        for (int j = 0; j < 6; ++j) {
          const double v = out.s[12 * n + 2 * j + c];
          band[j][c].push_back(v);
          s += v;
        }
        sum[c].push_back(s);
      }
  }
  Response r;
  const auto phasor = Phasors(f, sum[0].size());
  for (int c = 0; c < 2; ++c) {
    r.sum[c] = MagnitudeOf(sum[c], phasor) / amplitude;
    for (int j = 0; j < 6; ++j) r.band[j][c] = MagnitudeOf(band[j][c], phasor) / amplitude;
  }
  return r;
}

double Db(double v) { return 20.0 * std::log10(v); }

// The bands sum to the input through an allpass per crossover. With the
// crossovers after the first held in float, the sum deviates most (0.0016
// dB, at 130 Hz) where the float sections of the 250 Hz crossover meet the
// double first crossover; in double the design deviates at most 0.00023 dB.
TEST(BandSplit, SixBandsSumToAFlatMagnitude) {
  test::ScopedAudioFpMode fp;
  const auto coeffs = Design({100, 250, 800, 2500, 6000});
  double worst = 0, worstAbove300 = 0;
  // A sine sweep from 10 Hz to 40 kHz, about four points per octave.
  for (double f = 10; f <= 40000; f = 2 * std::round(f * 0.6)) {  // 2 Hz steps: whole cycles in 0.5 s
    const Response r = MeasureSixBands(*coeffs, std::min(f, 40000.0), 0.5, 48000);
    for (int c = 0; c < 2; ++c) {
      worst = std::max(worst, std::fabs(Db(r.sum[c])));
      if (f > 300) worstAbove300 = std::max(worstAbove300, std::fabs(Db(r.sum[c])));
    }
  }
  EXPECT_LT(worst, 0.002);
  EXPECT_LT(worstAbove300, 0.0005);
}

TEST(BandSplit, BandsCarryTheirRangeAndTheFirstCrossoverUsesItsOwnDamping) {
  test::ScopedAudioFpMode fp;
  const auto coeffs = Design({100, 250, 800, 2500, 6000});
  // Band centres: each band carries almost all of its own range.
  const double centre[6] = {30, 160, 450, 1400, 3900, 16000};
  for (int j = 0; j < 6; ++j) {
    const Response r = MeasureSixBands(*coeffs, centre[j], 0.5);
    EXPECT_GT(Db(r.band[j][0]), -3.0) << "band " << j;
    for (int other = 0; other < 6; ++other)
      if (std::abs(other - j) > 1) {
        EXPECT_LT(Db(r.band[other][0]), -20.0) << "band " << other << " at " << centre[j];
      }
  }
  // At the first crossover band 0 is LP^2 of the double sections: 1 / d^2
  // with d = 1.414227126, not sqrt(2) (which would read 0.000113 dB higher).
  // The other crossovers sit at 40 kHz, where their float allpasses (which
  // band 0 also passes) add no rounding error at 100 Hz.
  const Response r = MeasureSixBands(*Design({100, 40000, 40000, 40000, 40000}), 100, 0.5);
  EXPECT_NEAR(Db(r.band[0][0]), -40.0 * std::log10(kCrossoverDamping), 1e-5);
  EXPECT_GT(std::fabs(Db(r.band[0][0]) - -40.0 * std::log10(std::sqrt(2.0))), 8e-5);
  // The first crossover is kept in double precision, the others in float.
  const double b0 = coeffs->split.x1.sections[0].c[kB0][0];
  EXPECT_NE(double(float(b0)), b0);
  EXPECT_EQ(coeffs->split.x1.sections[0].c[kB0][0], coeffs->split.x1.sections[1].c[kB0][0]);
}

TEST(BandSplit, CrossoversAreClampedToTwentyHertzAndFortyThreePointTwoKilohertz) {
  const auto low = Design({10, 250, 800, 2500, 45000});
  const auto edge = Design({20, 250, 800, 2500, 43200});
  EXPECT_EQ(std::memcmp(&low->split, &edge->split, sizeof low->split), 0);
  EXPECT_FLOAT_EQ(low->split.x1.normalised, 20.0f / 96000.0f);
  EXPECT_FLOAT_EQ(low->split.x5.normalised, 0.45f);
  // Unchanged frequencies are not redesigned; a new one is.
  auto coeffs = Design({100, 250, 800, 2500, 6000});
  const BandSplitCoeffs6 before = coeffs->split;
  DesignStageFilters(*coeffs, BandexpParams{}, Crossovers({100, 250, 900, 2500, 6000}), SetupParams{}, true);
  EXPECT_EQ(std::memcmp(&before.x1, &coeffs->split.x1, sizeof before.x1), 0);
  EXPECT_NE(std::memcmp(&before.x3, &coeffs->split.x3, sizeof before.x3), 0);
}

TEST(BandSplit, DisabledStagePutsTheInputInBandZero) {
  test::ScopedAudioFpMode fp;
  const auto& k = Kernels<32>();
  const auto coeffs = Design({100, 250, 800, 2500, 6000}, false, false);
  ASSERT_EQ(coeffs->split.enabled, 0);
  auto state = std::make_unique<BandSplitState6>();
  std::memset(static_cast<void*>(state.get()), 0x3f, sizeof *state);  // stale histories
  StereoBlock<32> in;
  for (int i = 0; i < 128; ++i) in.s[i] = 0.01f * float(i) - 0.5f;
  BandBlock<32> out;
  k.splitStageBands(in, *state, coeffs->split, out);
  for (int n = 0; n < 64; ++n)
    for (int l = 0; l < 12; ++l) ASSERT_EQ(out.s[12 * n + l], l < 2 ? in.s[2 * n + l] : 0.0f) << n << " " << l;
  const BandSplitState6 zero{};
  EXPECT_EQ(std::memcmp(state.get(), &zero, sizeof zero), 0);
}

TEST(BandSplit, MatrixSplitsMidAndSide) {
  test::ScopedAudioFpMode fp;
  const auto& k = Kernels<32>();
  const auto coeffs = Design({100, 250, 800, 2500, 6000}, true);
  auto state = std::make_unique<BandSplitState6>();
  double side = 0, mid = 0;
  for (int b = 0; b < 100; ++b) {
    StereoBlock<32> in;
    for (int n = 0; n < 64; ++n) in.s[2 * n] = in.s[2 * n + 1] = float(0.5 * std::sin(0.05 * (64 * b + n)));
    BandBlock<32> out;
    k.splitStageBands(in, *state, coeffs->split, out);
    for (int n = 0; n < 64; ++n)
      for (int j = 0; j < 6; ++j) {
        mid = std::max(mid, double(std::fabs(out.s[12 * n + 2 * j])));
        side = std::max(side, double(std::fabs(out.s[12 * n + 2 * j + 1])));
      }
  }
  EXPECT_EQ(side, 0.0);
  EXPECT_GT(mid, 0.2);
}

TEST(BandSplit, InvalidInputSilencesTheBlockAndLogsOnce) {
  test::ScopedAudioFpMode fp;
  test::LogCapture capture;
  const auto& k = Kernels<32>();
  const auto coeffs = Design({100, 250, 800, 2500, 6000});
  auto state = std::make_unique<BandSplitState6>();
  auto block = [](int b) {
    StereoBlock<32> in;
    for (int n = 0; n < 64; ++n) in.s[2 * n] = in.s[2 * n + 1] = float(0.5 * std::sin(0.3 * (64 * b + n)));
    return in;
  };
  BandBlock<32> out;
  for (int b = 0; b < 20; ++b) k.splitStageBands(block(b), *state, coeffs->split, out);
  StereoBlock<32> bad = block(20);
  bad.s[77] = NAN;
  k.splitStageBands(bad, *state, coeffs->split, out);
  // Crossover 1 gives zeros; the later sections carry their own decaying history.
  for (float v : out.s) ASSERT_TRUE(std::isfinite(v));
  for (int b = 21; b < 30; ++b) {
    k.splitStageBands(block(b), *state, coeffs->split, out);
    for (float v : out.s) ASSERT_TRUE(std::isfinite(v));
  }
  test::LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(kWarn, " Got invalid IIR input, resetting input and filter"), 1);
  EXPECT_EQ(capture.Count(kWarn, "IIR"), 1);
}

// The splits as their guarded sections run one after the other: crossover 1
// over the input in both halves of a four-lane block, then per crossover the
// block widened by a copy of its last two lanes, the wide section, and the
// narrow section over the last four lanes.
template <int N>
const IirKernels<N>& Sections() {
  return BRELVOX_ISA_TABLE(kIirKernels, SelectedBuild()).template For<N>();
}

template <int N, int W>
void TopBandBySections(const float* in, BandSplitSectionState<W>& wide, BandSplitSectionState<4>& narrow,
                       const LaneCrossover<W>& x, LaneBlock<W, N>& out) {
  for (int n = 0; n < 2 * N; ++n) {
    for (int l = 0; l < W - 2; ++l) out.s[W * n + l] = in[(W - 2) * n + l];
    out.s[W * n + W - 2] = in[(W - 2) * n + W - 4];
    out.s[W * n + W - 1] = in[(W - 2) * n + W - 3];
  }
  (Sections<N>().*GuardedBandSplitMember<N, W>())(out, out, wide, x.wide);
  LaneBlock<4, N> top;
  for (int n = 0; n < 2 * N; ++n)
    for (int l = 0; l < 4; ++l) top.s[4 * n + l] = out.s[W * n + W - 4 + l];
  (Sections<N>().*GuardedBandSplitMember<N, 4>())(top, top, narrow, x.narrow);
  for (int n = 0; n < 2 * N; ++n)
    for (int l = 0; l < 4; ++l) out.s[W * n + W - 4 + l] = top.s[4 * n + l];
}

template <int N>
void FirstCrossoverBySections(const StereoBlock<N>& in, BiquadQuadCascadeState<1> (&state)[2], const QuadCrossover& x,
                              LaneBlock<4, N>& out) {
  LaneBlock<4, N> quad, first;
  for (int n = 0; n < 2 * N; ++n)
    for (int l = 0; l < 4; ++l) quad.s[4 * n + l] = in.s[2 * n + l % 2];
  Sections<N>().guardedQuadCascade(first, quad, state[0], &x.sections[0]);
  Sections<N>().guardedQuadCascade(out, first, state[1], &x.sections[1]);
}

template <int N>
void SixBandsBySections(const StereoBlock<N>& in, BandSplitState6& st, const BandSplitCoeffs6& c, BandBlock<N>& out) {
  LaneBlock<4, N> b2;
  LaneBlock<6, N> b3;
  LaneBlock<8, N> b4;
  LaneBlock<10, N> b5;
  FirstCrossoverBySections<N>(in, st.x1, c.x1, b2);
  TopBandBySections<N, 6>(b2.s, st.x2Wide, st.x2Narrow, c.x2, b3);
  TopBandBySections<N, 8>(b3.s, st.x3Wide, st.x3Narrow, c.x3, b4);
  TopBandBySections<N, 10>(b4.s, st.x4Wide, st.x4Narrow, c.x4, b5);
  TopBandBySections<N, 12>(b5.s, st.x5Wide, st.x5Narrow, c.x5, out);
}

template <int N>
void ThreeBandsBySections(const StereoBlock<N>& in, BandSplitState3& st, const BandSplitCoeffs3& c,
                          BandBlock<N, 3>& out) {
  LaneBlock<4, N> b2;
  FirstCrossoverBySections<N>(in, st.x1, c.x1, b2);
  TopBandBySections<N, 6>(b2.s, st.x2Wide, st.x2Narrow, c.x2, out);
}

template <class T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

BandSplitCoeffs3 ThreeBands(const double (&freq)[2]) {
  BandSplitCoeffs3 c = MakeBandSplitCoeffs3();
  DesignThreeBandSplit(c, true, false, freq);
  return c;
}

// The six- and three-band splits beside their sections, block by block.
struct SplitsBesideSections {
  const std::unique_ptr<SixBandStageCoeffs> six = Design({100, 250, 800, 2500, 6000});
  const BandSplitCoeffs3 three = ThreeBands({180, 3500});
  std::unique_ptr<BandSplitState6> split6 = std::make_unique<BandSplitState6>();
  std::unique_ptr<BandSplitState6> sections6 = std::make_unique<BandSplitState6>();
  std::unique_ptr<BandSplitState3> split3 = std::make_unique<BandSplitState3>();
  std::unique_ptr<BandSplitState3> sections3 = std::make_unique<BandSplitState3>();

  // Block b of x through all four; empty when the splits give their
  // sections' bytes, else which split differs.
  std::string Run(const std::vector<float>& x, int b) {
    StereoBlock<32> in;
    std::memcpy(in.s, x.data() + 128 * b, sizeof in.s);
    BandBlock<32> out6, want6;
    BandBlock<32, 3> out3, want3;
    Kernels<32>().splitSixBands(in, *split6, six->split, out6);
    SixBandsBySections<32>(in, *sections6, six->split, want6);
    Kernels<32>().splitThreeBands(in, *split3, three, out3);
    ThreeBandsBySections<32>(in, *sections3, three, want3);
    if (!SameBytes(out6, want6)) return "six bands";
    if (!SameBytes(out3, want3)) return "three bands";
    return "";
  }
};

// The splits give the bytes of their sections run one after the other, on
// noise and when a section runs away or its history turns invalid before
// block 3 (the section resets itself and the later ones take its
// output).
TEST(BandSplit, SplitsEqualTheirSectionsOneAfterTheOther) {
  test::ScopedAudioFpMode fp;
  test::LogCapture capture;
  struct Fault {
    const char* name;
    void (*apply)(BandSplitState6&, BandSplitState3&);
  };
  const Fault faults[] = {
      {"none", [](BandSplitState6&, BandSplitState3&) {}},
      {"x1 first section runs away",
       [](BandSplitState6& s, BandSplitState3& t) {
         s.x1[0].sections[0].s[kY1][2] = 1e300;
         t.x1[0].sections[0].s[kY1][2] = 1e300;
       }},
      {"x1 second section invalid", [](BandSplitState6& s, BandSplitState3&) { s.x1[1].sections[0].s[kX2][1] = NAN; }},
      {"x2 wide runs away",
       [](BandSplitState6& s, BandSplitState3& t) {
         s.x2Wide.sections[0].s[kY1][1] = 3e38f;
         t.x2Wide.sections[0].s[kY1][1] = 3e38f;
       }},
      {"x2 narrow invalid",
       [](BandSplitState6& s, BandSplitState3& t) {
         s.x2Narrow.sections[0].s[kX1][3] = NAN;
         t.x2Narrow.sections[0].s[kX1][3] = NAN;
       }},
      {"x3 narrow invalid", [](BandSplitState6& s, BandSplitState3&) { s.x3Narrow.sections[0].s[kY2][0] = INFINITY; }},
      {"x4 wide invalid", [](BandSplitState6& s, BandSplitState3&) { s.x4Wide.sections[0].s[kX2][9] = NAN; }},
      {"x5 wide runs away", [](BandSplitState6& s, BandSplitState3&) { s.x5Wide.sections[0].s[kY1][4] = -3e38f; }},
      {"x5 narrow invalid", [](BandSplitState6& s, BandSplitState3&) { s.x5Narrow.sections[0].s[kY1][2] = NAN; }},
  };
  const std::vector<float> x = test::RandomFloats(8 * 128, 54, -0.5f, 0.5f);
  for (const Fault& fault : faults) {
    SplitsBesideSections s;
    for (int b = 0; b < 8; ++b) {
      if (b == 3) {
        fault.apply(*s.split6, *s.split3);
        fault.apply(*s.sections6, *s.sections3);
      }
      ASSERT_EQ(s.Run(x, b), "") << fault.name << ", block " << b;
    }
    EXPECT_TRUE(SameBytes(*s.split6, *s.sections6)) << fault.name;
    EXPECT_TRUE(SameBytes(*s.split3, *s.sections3)) << fault.name;
    // Each fault opens an episode in the split and in its sections alike.
    test::LogCapture::FlushRing();
    const int episodes = capture.Count(kWarn, "IIR");
    EXPECT_EQ(episodes % 2, 0) << fault.name;
    EXPECT_EQ(episodes > 0, fault.name != faults[0].name) << fault.name;
    capture.Clear();
  }
}

// A first-crossover output just beyond FLT_MAX rounds to FLT_MAX as a
// float; the guard still sees it out of range and resets the section, in
// the split as in its sections.
TEST(BandSplit, FirstCrossoverJustBeyondTheFloatRangeResetsAsItsSections) {
  test::ScopedAudioFpMode fp;
  test::LogCapture capture;
  // y[n-1] = y[n-2] = v in a high-pass lane puts the next output at about
  // (-a1 - a2) v, here midway between FLT_MAX and the float above it.
  const double target = double(FLT_MAX) + std::ldexp(1.0, 102);
  auto push = [target](BiquadQuadCascadeState<1>& x1, const QuadCrossover& x) {
    const BiquadQuadCoeffs& c = x.sections[0];
    const double v = target / (c.c[kMinusA1][2] + c.c[kMinusA2][2]);
    x1.sections[0].s[kY1][2] = x1.sections[0].s[kY2][2] = v;
  };
  const std::vector<float> x = test::RandomFloats(8 * 128, 55, -0.5f, 0.5f);
  SplitsBesideSections s;
  for (int b = 0; b < 6; ++b) {
    if (b == 3) {
      for (BandSplitState6* state : {s.split6.get(), s.sections6.get()}) push(state->x1[0], s.six->split.x1);
      for (BandSplitState3* state : {s.split3.get(), s.sections3.get()}) push(state->x1[0], s.three.x1);
    }
    ASSERT_EQ(s.Run(x, b), "") << "block " << b;
  }
  EXPECT_TRUE(SameBytes(*s.split6, *s.sections6));
  EXPECT_TRUE(SameBytes(*s.split3, *s.sections3));
  test::LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(kWarn, " Ran into IIR overflow, resetting"), 4);
}

TEST(BandSplit, ThreeBandSplitSumsFlat) {
  test::ScopedAudioFpMode fp;
  const auto& k = Kernels<32>();
  BandSplitCoeffs3 coeffs = MakeBandSplitCoeffs3();
  DesignThreeBandSplit(coeffs, true, false, {180, 3500});
  for (double f : {20.0, 180.0, 1000.0, 3500.0, 15000.0}) {
    BandSplitState3 state{};
    std::vector<double> sum, low;
    for (int b = 0; b < 1500 * 3 / 2; ++b) {
      StereoBlock<32> in;
      for (int n = 0; n < 64; ++n) in.s[2 * n] = in.s[2 * n + 1] = float(0.5 * std::sin(2 * M_PI * f * (64 * b + n) / 96000.0));
      BandBlock<32, 3> out;
      k.splitThreeBands(in, state, coeffs, out);
      if (b < 750) continue;
      for (int n = 0; n < 64; ++n) {
        sum.push_back(double(out.s[6 * n]) + out.s[6 * n + 2] + out.s[6 * n + 4]);
        low.push_back(out.s[6 * n]);
      }
    }
    EXPECT_NEAR(Db(MagnitudeOf(sum, f) / 0.5), 0.0, 0.001) << f;
    if (f == 20.0) {
      EXPECT_GT(Db(MagnitudeOf(low, f) / 0.5), -0.01);
    }
  }
}

}  // namespace
}  // namespace brelvox
