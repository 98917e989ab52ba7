#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp/iir.h"
#include "tests/dsp/dsp_test_util.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using Block = StereoBlock64;
constexpr int kFloats = Block::kFloats;

const IirKernels<32>& Kernels() { return BRELVOX_ISA_TABLE(kIirKernels, SelectedBuild()).n32; }

// A section in textbook form: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Section {
  double b0, b1, b2, a1, a2;
};
constexpr Section kIdentity{1, 0, 0, 0, 0};

BiquadPairCoeffs Coeffs(const Section& s) {
  BiquadPairCoeffs c{};
  SetBiquadCoeffsStereo(3, c, s.a2, s.a1, s.b2, s.b1, s.b0);
  return c;
}
BiquadPairCoeffsFloat FloatCoeffs(const Section& s) {
  BiquadPairCoeffs d = Coeffs(s);
  BiquadPairCoeffsFloat c;
  for (int k = 0; k < 5; ++k)
    for (int ch = 0; ch < 2; ++ch) c.c[k][ch] = float(d.c[k][ch]);
  return c;
}

// Direct form I in double over a whole interleaved signal.
std::vector<double> Reference(const std::vector<float>& x, const std::vector<Section>& sections) {
  std::vector<double> y(x.begin(), x.end());
  for (const Section& s : sections)
    for (int ch = 0; ch < 2; ++ch) {
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      for (size_t n = ch; n < y.size(); n += 2) {
        const double in = y[n];
        const double out = s.b0 * in + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
        x2 = x1, x1 = in, y2 = y1, y1 = out;
        y[n] = out;
      }
    }
  return y;
}

// Stable sections with poles at radius r and angle theta.
Section Resonator(double r, double theta, double b1, double b2) {
  return {0.3, b1, b2, -2.0 * r * std::cos(theta), r * r};
}

// The four guarded sections behind one interface, each made from one
// first-order section (b2 = a2 = 0) followed by identity sections.
class Guarded {
 public:
  enum Kind { kOnePole, kCascade4, kCascade7, kCascade9 };
  Guarded(Kind kind, const Section& first) : kind_(kind) {
    onePole_ = {{float(first.b0), float(first.b0)},
                {float(-first.a1), float(-first.a1)},
                {float(first.b1 / first.b0), float(first.b1 / first.b0)},
                1};
    cascade4_.sections[0] = FloatCoeffs(first);
    cascade4_.sections[1] = FloatCoeffs(kIdentity);
    for (int s = 0; s < 8; ++s) {
      const BiquadPairCoeffs c = Coeffs(s == 0 ? first : kIdentity);
      if (s < 6) cascade7_.sections[s] = c;
      cascade9_.sections[s] = c;
    }
  }
  void RunInto(Block& out, const Block& in) {
    switch (kind_) {
      case kOnePole: Kernels().guardedOnePole(out, in, onePoleState_, onePole_); break;
      case kCascade4: Kernels().guardedCascade4(out, in, cascade4State_, cascade4_); break;
      case kCascade7: Kernels().guardedCascade7(out, in, cascade7State_, cascade7_); break;
      case kCascade9: Kernels().guardedCascade9(out, in, cascade9State_, cascade9_); break;
    }
  }
  Block Run(const Block& in) {
    Block out;
    RunInto(out, in);
    return out;
  }
  // The same, written over the input block.
  Block RunInPlace(const Block& in) {
    Block block = in;
    RunInto(block, block);
    return block;
  }
  uint8_t& Latch() {
    switch (kind_) {
      case kOnePole: return onePoleState_.faultLatched;
      case kCascade4: return cascade4State_.faultLatched;
      case kCascade7: return cascade7State_.faultLatched;
      case kCascade9: return cascade9State_.faultLatched;
    }
    return onePoleState_.faultLatched;
  }
  OnePolePairCoeffs& OnePole() { return onePole_; }

 private:
  Kind kind_;
  OnePolePairCoeffs onePole_;
  OnePolePairState onePoleState_{};
  BiquadCascadeCoeffsFloat<2> cascade4_;
  BiquadCascadeStateFloat<2> cascade4State_{};
  BiquadCascadeCoeffs<6> cascade7_;
  BiquadCascadeState<6> cascade7State_{};
  BiquadCascadeCoeffs<8> cascade9_;
  BiquadCascadeState<8> cascade9State_{};
};

const char* KindName(Guarded::Kind kind) {
  static const char* names[] = {"OnePole", "Cascade4", "Cascade7", "Cascade9"};
  return names[kind];
}

class GuardedSection : public ::testing::TestWithParam<Guarded::Kind> {};

// A mild first-order low-pass.
constexpr Section kLowPass{0.25, 0.25, 0, -0.5, 0};

Block RandomBlock(uint32_t seed) {
  std::vector<float> values = test::RandomFloats(kFloats, seed);
  return test::BlockAt<Block>(values, 0);
}

TEST_P(GuardedSection, IdentityPassesBitExactly) {
  Guarded section(GetParam(), kIdentity);
  for (uint32_t b = 0; b < 4; ++b) {
    const Block in = RandomBlock(100 + b);
    const Block out = section.Run(in);
    EXPECT_EQ(std::memcmp(in.s, out.s, sizeof in.s), 0) << "block " << b;
  }
}

TEST_P(GuardedSection, OutputMayBeTheInput) {
  // Clean, NaN and runaway blocks give the same output in place.
  for (const Section& first : {kLowPass, Section{1, 0, 0, -1.5, 0}}) {
    Guarded apart(GetParam(), first), inPlace(GetParam(), first);
    for (uint32_t b = 0; b < 6; ++b) {
      Block in = RandomBlock(200 + b);
      if (b == 2) in.s[3] = NAN;
      const Block expected = apart.Run(in);
      const Block actual = inPlace.RunInPlace(in);
      EXPECT_EQ(std::memcmp(expected.s, actual.s, sizeof expected.s), 0) << b;
    }
  }
}

struct EpisodeCase {
  const char* blocks;  // g: clean block, n: one NaN sample, i: all +inf
  int warnings;
};

TEST_P(GuardedSection, InvalidInputGivesSilenceAndOneWarningPerEpisode) {
  const EpisodeCase cases[] = {{"n", 1}, {"ng", 1}, {"ngn", 2}, {"iii", 1}, {"gnnig", 1}, {"gigig", 2}};
  for (const EpisodeCase& c : cases) {
    SCOPED_TRACE(c.blocks);
    test::LogCapture capture;
    Guarded section(GetParam(), kLowPass);
    uint32_t seed = 1;
    for (const char* p = c.blocks; *p; ++p) {
      Block in = RandomBlock(seed++);
      if (*p == 'n') in.s[37] = NAN;
      if (*p == 'i')
        for (float& v : in.s) v = INFINITY;
      const bool previousBad = p != c.blocks && p[-1] != 'g';
      const Block out = section.Run(in);
      if (*p == 'g') {
        EXPECT_EQ(section.Latch(), 0);
        // After a reset the states are zero: the same as a fresh section.
        if (previousBad) {
          Guarded fresh(GetParam(), kLowPass);
          const Block expected = fresh.Run(in);
          EXPECT_EQ(std::memcmp(out.s, expected.s, sizeof out.s), 0);
        }
      } else {
        EXPECT_TRUE(test::AllZero(out));
        EXPECT_EQ(section.Latch(), 1);
      }
    }
    test::LogCapture::FlushRing();
    EXPECT_EQ(capture.Count(kWarn, kIirInvalidInputText), c.warnings);
    EXPECT_EQ(capture.Count(kWarn, kIirOverflowText), 0);
  }
}

TEST_P(GuardedSection, RunawayOnFiniteInputResetsAndStaysFinite) {
  // Pole 1.5 overflows the float range in the fourth block; refiltered from
  // zero the block is finite again. Pole 5 overflows even from zero.
  struct Case {
    double pole;
    bool refilterAudible;
  } cases[] = {{1.5, GetParam() != Guarded::kOnePole}, {5.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pole);
    test::LogCapture capture;
    Guarded section(GetParam(), {1, 0, 0, -c.pole, 0});
    Block in;
    for (float& v : in.s) v = 0.25f;
    Block out{};
    for (int b = 0; b < 4; ++b) {
      out = section.Run(in);
      ASSERT_TRUE(test::AllFinite(out)) << "block " << b;
    }
    EXPECT_EQ(section.Latch(), 1);
    EXPECT_EQ(!test::AllZero(out), c.refilterAudible);
    test::LogCapture::FlushRing();
    EXPECT_EQ(capture.Count(kWarn, kIirOverflowText), 1);
    EXPECT_EQ(capture.Count(kWarn, kIirInvalidInputText), 0);
  }
}

TEST_P(GuardedSection, OverflowBeforeTheLastFrameNeverLeavesTheSection) {
  // A first section without feedback and a huge or NaN sample early in the
  // block. In float the fault reaches the last frame through the states
  // (0 x inf); in double a value beyond the float range stays local, the
  // block counts as good and the sample saturates.
  const float samples[] = {3e38f, -3e38f, NAN};
  for (float sample : samples) {
    SCOPED_TRACE(sample);
    Guarded section(GetParam(), {10, 0, 0, 0, 0});
    Block in = RandomBlock(9);
    in.s[10] = sample;
    const Block out = section.Run(in);
    EXPECT_TRUE(test::AllFinite(out));
    const bool isDouble = GetParam() == Guarded::kCascade7 || GetParam() == Guarded::kCascade9;
    if (isDouble && !std::isnan(sample)) {
      EXPECT_EQ(out.s[10], std::copysign(FLT_MAX, sample));
      EXPECT_EQ(out.s[11], 10.0f * in.s[11]);
      EXPECT_EQ(section.Latch(), 0);
    } else {
      EXPECT_TRUE(test::AllZero(out));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, GuardedSection,
                         ::testing::Values(Guarded::kOnePole, Guarded::kCascade4, Guarded::kCascade7,
                                           Guarded::kCascade9),
                         [](const ::testing::TestParamInfo<Guarded::Kind>& info) { return KindName(info.param); });

TEST(GuardedOnePole, DisabledPassesItsInputUnchanged) {
  test::LogCapture capture;
  Guarded section(Guarded::kOnePole, kLowPass);
  section.OnePole().enabled = 0;
  Block in = RandomBlock(3);
  in.s[5] = NAN;
  in.s[kFloats - 1] = INFINITY;
  const Block out = section.Run(in);
  EXPECT_EQ(std::memcmp(in.s, out.s, sizeof in.s), 0);
  EXPECT_EQ(section.Latch(), 0);
  test::LogCapture::FlushRing();
  EXPECT_TRUE(capture.Messages().empty());
}

TEST(GuardedOnePole, LastFrameSumOutOfRangeWithFiniteBlockIsOnlyReported) {
  // Left plus right of the last frame overflows, the block sums cancel.
  for (uint8_t latched : {0, 1}) {
    test::LogCapture capture;
    Guarded section(Guarded::kOnePole, kIdentity);
    section.Latch() = latched;
    Block in{};
    in.s[kFloats - 4] = in.s[kFloats - 3] = -3e38f;
    in.s[kFloats - 2] = in.s[kFloats - 1] = 3e38f;
    const Block out = section.Run(in);
    EXPECT_EQ(std::memcmp(in.s, out.s, sizeof in.s), 0);
    EXPECT_EQ(section.Latch(), latched);
    test::LogCapture::FlushRing();
    EXPECT_EQ(capture.Count(kVerb, kIirFpuExceptionText), 1);
    EXPECT_EQ(capture.Count(kWarn, ""), 0);
  }
}

TEST(GuardedOnePole, AnOutputOverflowThatIsNotFedBackSaturates) {
  // y = x[n] + x[n-1]: two huge inputs overflow one output frame only.
  Guarded section(Guarded::kOnePole, {1, 1, 0, 0, 0});
  Block in = RandomBlock(4);
  in.s[10] = in.s[12] = 3e38f;
  const Block out = section.Run(in);
  EXPECT_EQ(out.s[12], FLT_MAX);
  EXPECT_TRUE(test::AllFinite(out));
  EXPECT_EQ(out.s[14], in.s[14] + in.s[12]);
}

TEST(BiquadKernels, CascadesMatchADoublePrecisionReference) {
  const std::vector<Section> sections = {Resonator(0.95, 0.05, 0.6, 0.3), Resonator(0.8, 0.4, -0.2, 0.1),
                                         Resonator(0.6, 1.2, 0.5, -0.25), Resonator(0.9, 2.5, 0.0, 0.4),
                                         Resonator(0.5, 0.9, 1.0, 1.0),   Resonator(0.7, 0.2, -1.0, 0.5),
                                         Resonator(0.85, 1.7, 0.2, 0.2),  Resonator(0.3, 0.1, 0.7, 0.0)};
  constexpr int kBlocks = 6;
  const std::vector<float> x = test::RandomFloats(size_t(kBlocks) * kFloats, 11);

  BiquadCascadeCoeffs<6> c6;
  BiquadCascadeCoeffs<8> c8;
  BiquadCascadeCoeffsFloat<2> c2;
  for (int s = 0; s < 8; ++s) {
    if (s < 6) c6.sections[s] = Coeffs(sections[s]);
    if (s < 2) c2.sections[s] = FloatCoeffs(sections[s]);
    c8.sections[s] = Coeffs(sections[s]);
  }
  BiquadCascadeState<6> s6{};
  BiquadCascadeState<8> s8{};
  BiquadCascadeStateFloat<2> s2{};
  std::vector<float> y2, y6, y8;
  for (int b = 0; b < kBlocks; ++b) {
    const Block in = test::BlockAt<Block>(x, b);
    Block out;
    Kernels().guardedCascade4(out, in, s2, c2);
    test::AppendBlock(y2, out);
    Kernels().guardedCascade7(out, in, s6, c6);
    test::AppendBlock(y6, out);
    Kernels().guardedCascade9(out, in, s8, c8);
    test::AppendBlock(y8, out);
  }
  const struct {
    const char* name;
    const std::vector<float>& actual;
    std::vector<double> expected;
    double tolerance;
  } cases[] = {
      {"two float sections", y2, Reference(x, {sections.begin(), sections.begin() + 2}), 1e-4},
      {"six double sections", y6, Reference(x, {sections.begin(), sections.begin() + 6}), 1e-6},
      {"eight double sections", y8, Reference(x, sections), 1e-6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double peak = 0, worst = 0;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      peak = std::max(peak, std::fabs(c.expected[i]));
      worst = std::max(worst, std::fabs(c.actual[i] - c.expected[i]));
    }
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(worst, c.tolerance * peak);
  }
}

TEST(BiquadKernels, FusedCascadesEqualTheSectionsInTurn) {
  const std::vector<float> x = test::RandomFloats(2 * kFloats, 21);
  for (int sections : {6, 8}) {
    SCOPED_TRACE(sections);
    BiquadPairCoeffs coeffs[8];
    for (int s = 0; s < 8; ++s) coeffs[s] = Coeffs(Resonator(0.5 + 0.05 * s, 0.3 * s + 0.1, 0.1 * s, -0.2));
    BiquadPairState fused[8] = {}, single[8] = {};
    for (int b = 0; b < 2; ++b) {
      StereoBlockDouble<32> in, viaFused, viaSingle;
      for (int i = 0; i < kFloats; ++i) in.s[i] = x[size_t(b) * kFloats + i];
      (sections == 6 ? Kernels().cascade6 : Kernels().cascade8)(viaFused, in, fused, coeffs);
      viaSingle = in;
      for (int s = 0; s < sections; ++s) Kernels().biquadFromDouble(viaSingle, viaSingle, single[s], coeffs[s]);
      EXPECT_EQ(std::memcmp(viaFused.s, viaSingle.s, sizeof viaFused.s), 0);
    }
    EXPECT_EQ(std::memcmp(fused, single, sizeof fused), 0);
  }
}

TEST(BiquadKernels, StateHoldsTheLastInputsAndOutputs) {
  const Block in = RandomBlock(31);
  const Section section = Resonator(0.9, 0.7, 0.4, 0.2);
  BiquadPairState state{};
  StereoBlockDouble<32> out;
  Kernels().biquad(out, in, state, Coeffs(section));
  BiquadPairStateFloat stateF{};
  Block outF;
  Kernels().biquadFloat(outF, in, stateF, FloatCoeffs(section));
  constexpr int kLast = 63;
  for (int ch = 0; ch < 2; ++ch) {
    const int slots[5][2] = {{kX3, kLast - 2}, {kX2, kLast - 1}, {kX1, kLast}, {kY2, kLast - 1}, {kY1, kLast}};
    for (const auto& [slot, frame] : slots) {
      const bool isInput = slot <= kX1;
      EXPECT_EQ(state.s[slot][ch], isInput ? double(in.s[2 * frame + ch]) : out.s[2 * frame + ch]);
      EXPECT_EQ(stateF.s[slot][ch], isInput ? in.s[2 * frame + ch] : outF.s[2 * frame + ch]);
    }
  }
}

TEST(BiquadKernels, StoreFloatFramesRoundsAndSaturates) {
  StereoBlockDouble<32> in{};
  in.s[0] = 0.1;
  in.s[1] = 1e39;
  in.s[2] = -1e300;
  in.s[3] = NAN;
  in.s[4] = -INFINITY;
  Block out;
  Kernels().storeFloatFrames(out, in);
  EXPECT_EQ(out.s[0], 0.1f);
  EXPECT_EQ(out.s[1], FLT_MAX);
  EXPECT_EQ(out.s[2], -FLT_MAX);
  EXPECT_EQ(out.s[3], 0.0f);
  EXPECT_EQ(out.s[4], -FLT_MAX);
}

TEST(SetBiquadCoeffsStereo, WritesTheSelectedChannelsNegatingTheFeedback) {
  for (int mask : {0, 1, 2, 3}) {
    SCOPED_TRACE(mask);
    BiquadPairCoeffs record;
    for (int k = 0; k < 5; ++k) record.c[k][0] = record.c[k][1] = 7.0;
    SetBiquadCoeffsStereo(mask, record, 0.5, -1.25, 0.125, 0.25, 0.75);
    const double expected[5] = {0.125, 0.25, 0.75, -0.5, 1.25};
    for (int ch = 0; ch < 2; ++ch)
      for (int k = 0; k < 5; ++k) EXPECT_EQ(record.c[k][ch], (mask >> ch) & 1 ? expected[k] : 7.0);
  }
}

}  // namespace
}  // namespace brelvox
