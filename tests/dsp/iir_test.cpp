/*
 * Checks the IIR filter kernels of the selected build against plain scalar loops and against each
 * other. The guarded kernels sit behind Member, so one set of parameterised tests runs over every
 * Kind: a test builds a member, feeds it interleaved blocks, then looks at the output, the fault
 * latch, the histories or the captured log. A member keeps its state from one Run to the next, so
 * the order of the blocks is part of what a test checks. The unguarded kernels are called straight
 * from the table, with states that the tests own and zero. Longer signals are compared with
 * Reference within a tolerance, or with ExactReference bit for bit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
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

// A free function rather than a local of each test, so the lambdas in MakeMember can reach the
// table without capturing anything.
const IirKernels<32>& Kernels() { return BRELVOX_ISA_TABLE(kIirKernels, SelectedBuild()).n32; }

// A section in textbook form: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Section {
  double b0, b1, b2, a1, a2;
};
// y = x. It also fills the sections of a cascade for which a test gives no coefficients.
constexpr Section kIdentity{1, 0, 0, 0, 0};

// The section in every lane of a coefficient record.
template <class Coeffs>
Coeffs LaneCoeffs(const Section& s) {
  using T = typename Coeffs::Value;
  Coeffs c;
  for (int l = 0; l < Coeffs::kLanes; ++l) {
    c.c[kB2][l] = T(s.b2);
    c.c[kB1][l] = T(s.b1);
    c.c[kB0][l] = T(s.b0);
    // The feedback terms are stored negated, so a kernel can add all five products: a1 = -0.5 is
    // stored as +0.5. Changing the sign here without the kernels turns decay into oscillation or
    // growth.
    c.c[kMinusA2][l] = T(-s.a2);
    c.c[kMinusA1][l] = T(-s.a1);
  }
  return c;
}
BiquadPairCoeffs Coeffs(const Section& s) {
  BiquadPairCoeffs c{};
  // Mask 3 selects both channels. The arguments run from a2 to b0 and carry the textbook signs;
  // the negation happens inside the call.
  SetBiquadCoeffsStereo(3, c, s.a2, s.a1, s.b2, s.b1, s.b0);
  return c;
}
BiquadPairCoeffsFloat FloatCoeffs(const Section& s) { return LaneCoeffs<BiquadPairCoeffsFloat>(s); }

// Direct form I in double over a whole interleaved signal of `lanes` lanes.
std::vector<double> Reference(const std::vector<float>& x, const std::vector<Section>& sections, int lanes = 2) {
  // One buffer serves as input and output: a section overwrites it, and the next section reads
  // what the previous one left.
  std::vector<double> y(x.begin(), x.end());
  for (const Section& s : sections)
    for (int l = 0; l < lanes; ++l) {
      // Zero history per lane and per section. The signal is filtered whole, so a kernel that
      // loses its history between blocks differs from this from its second block on.
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      for (size_t n = l; n < y.size(); n += lanes) {
        const double in = y[n];
        const double out = s.b0 * in + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
        // The older value is moved before the newer one overwrites it. With the order turned
        // round, x2 would equal x1 and y2 would equal y1.
        x2 = x1, x1 = in, y2 = y1, y1 = out;
        y[n] = out;
      }
    }
  return y;
}

// Stable sections with poles at radius r and angle theta.
Section Resonator(double r, double theta, double b1, double b2) {
  // A pole pair at r e^(+-i theta) gives a1 = -2 r cos(theta) and a2 = r^2, so r = 0.9 gives a2 =
  // 0.81. The section is stable only while r stays below 1.
  return {0.3, b1, b2, -2.0 * r * std::cos(theta), r * r};
}

// Signals of changing level over whole blocks (silence, tiny and large
// values among them), block b scaled by kLevels[b].
constexpr float kLevels[] = {0.5f, 0.0f, 1e-30f, 3.0f, 0.02f, 1.0f, 200.0f, 0.7f};

// Section s of lane l: the lanes and sections differ.
Section LaneSection(int s, int l) {
  // The radius has to stay below 1 for every s and l in use. Section 7 of lane 1 gives 0.5 + 0.385
  // + 0.03 = 0.915; more sections or lanes need this sum checked again.
  return Resonator(0.5 + 0.055 * s + 0.03 * l, 0.3 * s + 0.1 + 0.07 * l, 0.1 * s - 0.05 * l, -0.2 + 0.02 * l);
}

// Unlike LaneCoeffs, this gives each lane its own filter, so a kernel that mixes up lanes or
// sections changes the output bits.
template <class Coeffs>
Coeffs LaneSections(int s) {
  using T = typename Coeffs::Value;
  Coeffs c;
  for (int l = 0; l < Coeffs::kLanes; ++l) {
    const Section x = LaneSection(s, l);
    // The values are stored by row number below, so this order must be that of the row constants:
    // b2, b1, b0, -a2, -a1.
    const T values[5] = {T(x.b2), T(x.b1), T(x.b0), T(-x.a2), T(-x.a1)};
    for (int k = 0; k < 5; ++k) c.c[k][l] = values[k];
  }
  return c;
}

// Every guarded member behind one interface.
enum Kind : int {
  // The enumerators index kKinds, and the cascade suite starts at kCascade4, so the one-pole kind
  // has to stay first.
  kOnePole,
  kCascade4,
  kCascade7,
  kCascade9,
  kQuad,
  kStereo,
  kStereoEq,
  kStereoWideband,
  kQuadB9,
  kQuad128,
  kStereo6x128,
  kBandSplit,
  kBandSplitB,
  kBandSplitC,
  kBandSplitD,
  kBandSplitE,
};
// What the tests need to know of a kind: the interleaved values per frame, the frames per block,
// the number of sections, and whether the sections compute in double. The last one decides the
// tolerances and whether a huge sample saturates or silences the block.
struct KindInfo {
  const char* name;
  int lanes;
  int frames;
  int sections;
  bool isDouble;
};
// Row i describes the Kind of value i, and the number of rows sets the end of both test suites. A
// new kind needs its row at the same position as its enumerator. The section count must match the
// one MakeMember instantiates, as the references are cut to it.
constexpr KindInfo kKinds[] = {
    {"OnePole", 2, 64, 1, false},       {"Cascade4", 2, 64, 2, false},         {"Cascade7", 2, 64, 6, true},
    {"Cascade9", 2, 64, 8, true},       {"QuadCascade", 4, 64, 1, true},       {"StereoCascade", 2, 64, 2, true},
    {"StereoCascadeEq", 2, 64, 4, true}, {"StereoCascadeWideband", 2, 64, 3, true},
    {"QuadCascadeB9", 4, 64, 2, true},  {"QuadCascade128", 4, 128, 1, true},   {"StereoCascade6x128", 2, 128, 6, true},
    {"BandSplit", 4, 64, 1, false},     {"BandSplitB", 6, 64, 1, false},       {"BandSplitC", 8, 64, 1, false},
    {"BandSplitD", 10, 64, 1, false},   {"BandSplitE", 12, 64, 1, false},
};

// Hides the block, state and coefficient types of a kernel, so that a test handles every kind as
// vectors of floats. One object is one running filter: history and latch carry over from call to
// call.
class Member {
 public:
  virtual ~Member() = default;
  // Filters one block of lanes x frames values, in place when asked.
  virtual std::vector<float> Run(const std::vector<float>& in, bool inPlace = false) = 0;
  // A reference, so a test can preset the latch as well as read it. The tests expect 1 after a
  // faulty block and 0 after a clean one.
  virtual uint8_t& Latch() = 0;
  // Puts a NaN into the history of the first section.
  virtual void PoisonHistory() = 0;
  virtual bool HistoryFinite() const = 0;
};

// Does the copying between vectors and blocks; the derived class supplies Filter, which knows the
// coefficients. The state lives here, value-initialised, so a new member starts at rest with the
// latch clear.
template <class Block, class State, class Fn>
class KernelMember : public Member {
 public:
  explicit KernelMember(Fn fn) : fn_(fn), in_(std::make_unique<Block>()), out_(std::make_unique<Block>()) {}
  std::vector<float> Run(const std::vector<float>& in, bool inPlace) override {
    // Copies a whole block whatever the length of the vector, so the vector must hold at least
    // lanes x frames values.
    std::memcpy(in_->s, in.data(), sizeof in_->s);
    // In place, output and input are the same object, so the kernel sees true aliasing and not two
    // equal copies.
    Block& out = inPlace ? *in_ : *out_;
    Filter(out, *in_);
    return std::vector<float>(out.s, out.s + std::size(out.s));
  }
  uint8_t& Latch() override { return state_.faultLatched; }

 protected:
  virtual void Filter(Block& out, const Block& in) = 0;
  Fn fn_;
  State state_{};

 private:
  std::unique_ptr<Block> in_, out_;
};

// S is the fixed number of sections the kernel runs. The state and the coefficients are both sized
// by it, so it has to be the count the kernel expects.
template <class Block, class Coeffs, int S, class Fn>
class CascadeMember final : public KernelMember<Block, GuardedIirState<BiquadSectionHistory<typename Coeffs::Value, Coeffs::kLanes>, S>, Fn> {
 public:
  CascadeMember(Fn fn, const std::vector<Section>& sections) : CascadeMember::KernelMember(fn) {
    // Missing sections become identities and surplus ones are ignored. One list of eight sections
    // can therefore feed a kernel of any length, and a list of one makes a long cascade behave as
    // a single section.
    for (int s = 0; s < S; ++s) coeffs_.sections[s] = LaneCoeffs<Coeffs>(s < int(sections.size()) ? sections[s] : kIdentity);
  }
  // The last output of lane 0 feeds the next frame. NaN times any coefficient, even zero, is NaN,
  // so the poison takes effect in the first section whatever its feedback.
  void PoisonHistory() override { this->state_.sections[0].s[kY1][0] = NAN; }
  bool HistoryFinite() const override {
    for (const auto& section : this->state_.sections)
      for (const auto& slot : section.s)
        for (auto v : slot)
          if (!std::isfinite(v)) return false;
    return true;
  }

 private:
  void Filter(Block& out, const Block& in) override { this->fn_(out, in, this->state_, coeffs_); }
  BiquadSections<Coeffs, S> coeffs_;
};

// Fn comes last so that it is deduced: the type of a lambda cannot be written, while the block,
// the record and the section count are given by the caller.
template <class Block, class Coeffs, int S, class Fn>
std::unique_ptr<Member> MakeCascade(const std::vector<Section>& sections, Fn fn) {
  return std::make_unique<CascadeMember<Block, Coeffs, S, Fn>>(fn, sections);
}

// The one-pole kernel has its own state and coefficient layout, so it implements Member directly.
// The constructor divides by b0, which must not be zero. kLowPass, with b0 = b1 = 0.25 and a1 =
// -0.5, becomes gain 0.25, pole 0.5 and zero 1.
class OnePoleMember final : public Member {
 public:
  // A first-order section (b2 = a2 = 0) as gain, pole and zero.
  explicit OnePoleMember(const Section& s)
      : coeffs_{{float(s.b0), float(s.b0)},
                {float(-s.a1), float(-s.a1)},
                {float(s.b1 / s.b0), float(s.b1 / s.b0)},
                1} {}
  // The default for inPlace belongs to the declaration in Member. A call through an OnePoleMember
  // object has to pass the flag itself.
  std::vector<float> Run(const std::vector<float>& in, bool inPlace) override {
    Block block = test::BlockAt<Block>(in, 0);
    Block out;
    // Both operands are lvalues of one type, so the conditional yields the object itself and no
    // copy: in place, the kernel writes into the block it reads.
    Kernels().guardedOnePole(inPlace ? block : out, block, state_, coeffs_);
    const Block& result = inPlace ? block : out;
    return std::vector<float>(result.s, result.s + kFloats);
  }
  uint8_t& Latch() override { return state_.faultLatched; }
  void PoisonHistory() override { state_.w1[0] = NAN; }
  bool HistoryFinite() const override { return std::isfinite(state_.w1[0]) && std::isfinite(state_.w1[1]); }
  // Lets a test switch the section off or give the two channels different coefficients, which the
  // constructor cannot do as it writes one section to both.
  OnePolePairCoeffs& Coeffs() { return coeffs_; }

 private:
  OnePolePairCoeffs coeffs_;
  OnePolePairState state_{};
};

// The member of the kind; its first sections are `sections`, the others
// identity sections (the one-pole member takes the first section only).
std::unique_ptr<Member> MakeMember(Kind kind, const std::vector<Section>& sections) {
  using Pair = BiquadPairCoeffs;
  using QuadC = BiquadQuadCoeffs;
  // The lambdas adapt the calling conventions of the table: cascades 4, 7 and 9 take the whole
  // coefficient record, the other cascades its array of sections, and the band splits a single
  // record. The template arguments must agree with the lanes, frames and sections in kKinds.
  switch (kind) {
    // at() throws on an empty list, as this member has no identity to fall back on.
    case kOnePole: return std::make_unique<OnePoleMember>(sections.at(0));
    case kCascade4:
      return MakeCascade<Block, BiquadPairCoeffsFloat, 2>(sections, [](auto& o, const auto& i, auto& s, const auto& c) {
        Kernels().guardedCascade4(o, i, s, c);
      });
    case kCascade7:
      return MakeCascade<Block, Pair, 6>(sections, [](auto& o, const auto& i, auto& s, const auto& c) {
        Kernels().guardedCascade7(o, i, s, c);
      });
    case kCascade9:
      return MakeCascade<Block, Pair, 8>(sections, [](auto& o, const auto& i, auto& s, const auto& c) {
        Kernels().guardedCascade9(o, i, s, c);
      });
    case kQuad:
      return MakeCascade<QuadBlock<32>, QuadC, 1>(sections, [](auto& o, const auto& i, auto& s, const auto& c) {
        Kernels().guardedQuadCascade(o, i, s, c.sections);
      });
    case kStereo:
      return MakeCascade<Block, Pair, 2>(sections, [](auto& o, const auto& i, auto& s, const auto& c) {
        Kernels().guardedStereoCascade(o, i, s, c.sections);
      });
    case kStereoEq:
      return MakeCascade<Block, Pair, 4>(sections, [](auto& o, const auto& i, auto& s, const auto& c) {
        Kernels().guardedStereoCascadeEq(o, i, s, c.sections);
      });
    case kStereoWideband:
      return MakeCascade<Block, Pair, 3>(sections, [](auto& o, const auto& i, auto& s, const auto& c) {
        Kernels().guardedStereoCascadeWideband(o, i, s, c.sections);
      });
    case kQuadB9:
      return MakeCascade<QuadBlock<32>, QuadC, 2>(sections, [](auto& o, const auto& i, auto& s, const auto& c) {
        Kernels().guardedQuadCascadeB9(o, i, s, c.sections);
      });
    case kQuad128:
      return MakeCascade<QuadBlock192<32>, QuadC, 1>(sections, [](auto& o, const auto& i, auto& s, const auto& c) {
        Kernels().guardedQuadCascade128(o, i, s, c.sections);
      });
    case kStereo6x128:
      return MakeCascade<StereoBlock192<32>, Pair, 6>(sections, [](auto& o, const auto& i, auto& s, const auto& c) {
        Kernels().guardedStereoCascade6x128(o, i, s, c.sections);
      });
    case kBandSplit:
      return MakeCascade<LaneBlock<4, 32>, BiquadLaneCoeffs<4>, 1>(
          sections, [](auto& o, const auto& i, auto& s, const auto& c) { Kernels().guardedBandSplit(o, i, s, c.sections[0]); });
    case kBandSplitB:
      return MakeCascade<LaneBlock<6, 32>, BiquadLaneCoeffs<6>, 1>(
          sections, [](auto& o, const auto& i, auto& s, const auto& c) { Kernels().guardedBandSplitB(o, i, s, c.sections[0]); });
    case kBandSplitC:
      return MakeCascade<LaneBlock<8, 32>, BiquadLaneCoeffs<8>, 1>(
          sections, [](auto& o, const auto& i, auto& s, const auto& c) { Kernels().guardedBandSplitC(o, i, s, c.sections[0]); });
    case kBandSplitD:
      return MakeCascade<LaneBlock<10, 32>, BiquadLaneCoeffs<10>, 1>(
          sections, [](auto& o, const auto& i, auto& s, const auto& c) { Kernels().guardedBandSplitD(o, i, s, c.sections[0]); });
    case kBandSplitE:
      return MakeCascade<LaneBlock<12, 32>, BiquadLaneCoeffs<12>, 1>(
          sections, [](auto& o, const auto& i, auto& s, const auto& c) { Kernels().guardedBandSplitE(o, i, s, c.sections[0]); });
  }
  return nullptr;
}

bool AllFinite(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}
bool AllZero(const std::vector<float>& v) {
  // Negative zero compares equal to zero and counts as silence, while a NaN fails the test.
  return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

// Fixture for all kinds. Sizes come from kKinds, so a test body is written once for 2 to 12 lanes
// and for blocks of 64 or 128 frames.
class GuardedSection : public ::testing::TestWithParam<Kind> {
 protected:
  const KindInfo& Info() const { return kKinds[GetParam()]; }
  int Values() const { return Info().lanes * Info().frames; }
  // Sets the first section only. The rest of a longer cascade is identity, so each kind can be
  // held to the behaviour of that one section.
  std::unique_ptr<Member> Make(const Section& first) const { return MakeMember(GetParam(), {first}); }
  std::vector<float> RandomBlock(uint32_t seed) const { return test::RandomFloats(size_t(Values()), seed); }
  // Blocks that last as long as `frames64` frames of the 64-frame members.
  int BlocksFor(int frames64) const { return frames64 / Info().frames; }
};

Block RandomStereoBlock(uint32_t seed) { return test::BlockAt<Block>(test::RandomFloats(kFloats, seed), 0); }

// A mild first-order low-pass.
constexpr Section kLowPass{0.25, 0.25, 0, -0.5, 0};

// One times x plus zero products is x, and a float survives the way through double unchanged, so
// no tolerance is needed. Four blocks in a row also show that the carried history adds nothing.
TEST_P(GuardedSection, IdentityPassesBitExactly) {
  auto section = Make(kIdentity);
  for (uint32_t b = 0; b < 4; ++b) {
    const std::vector<float> in = RandomBlock(100 + b);
    EXPECT_EQ(section->Run(in), in) << "block " << b;
  }
}

TEST_P(GuardedSection, OutputMayBeTheInput) {
  // Clean, NaN and runaway blocks give the same output in place.
  for (const Section& first : {kLowPass, Section{1, 0, 0, -1.5, 0}}) {
    // Both members see the same blocks in the same order. A difference in the state they keep
    // shows up in a later block even if the current outputs agree.
    auto apart = Make(first), inPlace = Make(first);
    for (uint32_t b = 0; b < 6; ++b) {
      std::vector<float> in = RandomBlock(200 + b);
      if (b == 2) in[3] = NAN;
      // NaN is not equal to itself, so this also fails if either output holds a NaN.
      EXPECT_EQ(apart->Run(in), inPlace->Run(in, true)) << b;
    }
  }
}

struct EpisodeCase {
  const char* blocks;  // g: clean block, n: one NaN sample, i: all +inf, m: +inf and -inf
  int warnings;
};

TEST_P(GuardedSection, InvalidInputGivesSilenceAndOneWarningPerEpisode) {
  // The expected count is the number of unbroken runs of bad blocks, whatever kinds of fault they
  // mix: "gnnig" has one run and "gigig" has two. In "ngn" the clean block ends the first episode,
  // so the second NaN warns again.
  const EpisodeCase cases[] = {{"n", 1},   {"ng", 1},    {"nn", 1},    {"ngn", 2},
                               {"iii", 1}, {"gnnig", 1}, {"gigig", 2}, {"gmg", 1}};
  for (const EpisodeCase& c : cases) {
    SCOPED_TRACE(c.blocks);
    test::LogCapture capture;
    // A new section per case, as a latch left set by the previous case would swallow the first
    // warning of this one.
    auto section = Make(kLowPass);
    uint32_t seed = 1;
    for (const char* p = c.blocks; *p; ++p) {
      std::vector<float> in = RandomBlock(seed++);
      // One bad value sits in a single lane, yet the whole block is expected to be silent, the
      // other lanes included.
      if (*p == 'n') in[37] = NAN;
      if (*p == 'i') std::fill(in.begin(), in.end(), INFINITY);
      // With both signs present, a sum over the block gives inf - inf = NaN and not an infinity;
      // the block has to be caught in that form too.
      if (*p == 'm') in[5] = INFINITY, in[40] = -INFINITY;
      // The first test keeps p[-1] from reading before the start of the string.
      const bool previousBad = p != c.blocks && p[-1] != 'g';
      const std::vector<float> out = section->Run(in);
      if (*p == 'g') {
        EXPECT_EQ(section->Latch(), 0);
        // After a reset the histories are zero: the same as a fresh section.
        if (previousBad) {
          EXPECT_EQ(out, Make(kLowPass)->Run(in));
        }
      } else {
        EXPECT_TRUE(AllZero(out));
        EXPECT_EQ(section->Latch(), 1);
      }
    }
    // The log ring is flushed before messages are counted, here and in the other tests. Keep that
    // order when adding a check.
    test::LogCapture::FlushRing();
    EXPECT_EQ(capture.Count(kWarn, kIirInvalidInputText), c.warnings);
    EXPECT_EQ(capture.Count(kWarn, kIirOverflowText), 0);
  }
}

TEST_P(GuardedSection, RunawayOnFiniteInputResetsAndStaysFinite) {
  // Pole 1.5 overflows the float range after about 215 frames; refiltered
  // from zero the block is finite again. Pole 5 overflows even from zero.
  struct Case {
    // The feedback coefficient handed over as a1 = -pole, so each output is the input plus pole
    // times the previous output.
    double pole;
    // Whether the last block, run again from zero history, carries signal. The one-pole section
    // gives silence after a reset, so it is false there for both poles.
    bool refilterAudible;
  } cases[] = {{1.5, GetParam() != kOnePole}, {5.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pole);
    test::LogCapture capture;
    auto section = Make({1, 0, 0, -c.pole, 0});
    const std::vector<float> in(size_t(Values()), 0.25f);
    std::vector<float> out;
    // With pole 1.5 the overflow falls between frames 192 and 255, which is the last block for
    // both block lengths, so the latch is still set after the loop. With pole 5 the output passes
    // the float range near frame 56, inside every block, even after a reset.
    for (int b = 0; b < BlocksFor(256); ++b) {
      out = section->Run(in);
      ASSERT_TRUE(AllFinite(out)) << "block " << b;
    }
    EXPECT_EQ(section->Latch(), 1);
    EXPECT_EQ(!AllZero(out), c.refilterAudible);
    test::LogCapture::FlushRing();
    // Pole 5 overflows in block after block and still gives one warning: while the latch stays
    // set, it is all one episode.
    EXPECT_EQ(capture.Count(kWarn, kIirOverflowText), 1);
    EXPECT_EQ(capture.Count(kWarn, kIirInvalidInputText), 0);
  }
}

TEST_P(GuardedSection, RunawayWhoseSamplesCancelInTheBlockSumIsReset) {
  // One impulse into a section with -a2 = -1.5 (the one-pole: pole -1.5):
  // samples of alternating sign that grow past the float range, whose
  // saturated values cancel in a sum over the block. The first block beyond
  // the float range resets the section; the rest is silence from rest.
  test::LogCapture capture;
  // With a2 = 1.5 a lane gives 1, 0, -1.5, 0, 2.25 and so on, and passes FLT_MAX at frame 438. The
  // one-pole section flips its sign every frame and gets there at frame 219.
  const Section runaway = GetParam() == kOnePole ? Section{1, 0, 0, 1.5, 0} : Section{1, 0, 0, 0, 1.5};
  auto section = Make(runaway);
  std::vector<float> in(size_t(Values()), 0.0f);
  // The impulse is the first frame of every lane.
  std::fill(in.begin(), in.begin() + Info().lanes, 1.0f);
  bool reset = false;
  // 7040 frames are 110 short or 55 long blocks. That leaves many blocks after the reset, in which
  // silence must hold and the latch must clear.
  for (int b = 0; b < BlocksFor(7040); ++b) {
    const std::vector<float> out = section->Run(in);
    // The impulse belongs to the first block only. From here on the input is zero, so a section
    // that was reset has nothing left to produce.
    std::fill(in.begin(), in.begin() + Info().lanes, 0.0f);
    // The limit is strict: a sample saturated to FLT_MAX fails as well as an infinity or a NaN.
    for (float v : out) ASSERT_LT(std::fabs(v), FLT_MAX) << "block " << b;
    if (section->Latch()) reset = true;
    // Silence is expected from the resetting block itself, not just from the next one, since that
    // block is refiltered from rest with zero input.
    if (reset) {
      EXPECT_TRUE(AllZero(out)) << "block " << b;
    }
  }
  EXPECT_TRUE(reset);
  EXPECT_EQ(section->Latch(), 0);
  EXPECT_TRUE(section->HistoryFinite());
  test::LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(kWarn, kIirOverflowText), 1);
  EXPECT_EQ(capture.Count(kWarn, kIirInvalidInputText), 0);
}

TEST_P(GuardedSection, NanHistoryOnFiniteInputIsReset) {
  test::LogCapture capture;
  auto section = Make(kLowPass);
  const std::vector<float> first = RandomBlock(5), second = RandomBlock(6);
  section->Run(first);
  // One block has run before this, so the histories hold real values and the NaN replaces one of
  // them.
  section->PoisonHistory();
  // Refiltered from zero: the block as a fresh section gives it (the
  // one-pole section is silent after a reset).
  const std::vector<float> out = section->Run(second);
  if (GetParam() == kOnePole) {
    EXPECT_TRUE(AllZero(out));
  } else {
    EXPECT_EQ(out, Make(kLowPass)->Run(second));
  }
  EXPECT_TRUE(section->HistoryFinite());
  EXPECT_EQ(section->Latch(), 1);
  // A clean block ends the episode and clears the latch.
  section->Run(first);
  EXPECT_EQ(section->Latch(), 0);
  test::LogCapture::FlushRing();
  // The input was finite, so the fault counts as an overflow and not as invalid input, although it
  // was a NaN that caused it.
  EXPECT_EQ(capture.Count(kWarn, kIirOverflowText), 1);
  EXPECT_EQ(capture.Count(kWarn, kIirInvalidInputText), 0);
}

TEST_P(GuardedSection, OverflowBeforeTheLastFrameNeverLeavesTheSection) {
  // A first section without feedback and a huge or NaN sample early in the
  // block: an overflow. In float it reaches the last frame through the
  // histories (0 x inf) even when refiltered, and the block is silent; in
  // double the refiltered block stays finite and the sample saturates.
  const float samples[] = {3e38f, -3e38f, NAN};
  for (float sample : samples) {
    SCOPED_TRACE(sample);
    test::LogCapture capture;
    // 10 x 3e38 = 3e39 is beyond the float range but far inside that of double.
    auto section = Make({10, 0, 0, 0, 0});
    std::vector<float> in = RandomBlock(9);
    in[10] = sample;
    const std::vector<float> out = section->Run(in);
    EXPECT_TRUE(AllFinite(out));
    EXPECT_EQ(section->Latch(), 1);
    // The split follows the arithmetic: only a double section given a finite sample can refilter
    // the block and keep the rest of it.
    if (Info().isDouble && !std::isnan(sample)) {
      EXPECT_EQ(out[10], std::copysign(FLT_MAX, sample));
      // The neighbour in the same frame keeps its value. The product of a float and 10 is exact in
      // double and rounds once, so it equals the float product bit for bit.
      EXPECT_EQ(out[11], 10.0f * in[11]);
    } else {
      EXPECT_TRUE(AllZero(out));
    }
    test::LogCapture::FlushRing();
    // A NaN sample is reported as invalid input; a finite sample that overflows inside the section
    // is reported as an overflow.
    EXPECT_EQ(capture.Count(kWarn, std::isnan(sample) ? kIirInvalidInputText : kIirOverflowText), 1);
  }
}

// The biquad members (not the first-order one).
class GuardedCascade : public GuardedSection {};

TEST_P(GuardedCascade, OutputJustBeyondTheFloatRangeIsAnOverflow) {
  // FLT_MAX (1 + 2^-30) rounds to FLT_MAX as a float, yet in double it is
  // beyond the float range: refiltered from zero it stays there, and the
  // sample saturates.
  if (!Info().isDouble) GTEST_SKIP() << "a float gain of 1 + 2^-30 is 1";
  test::LogCapture capture;
  auto section = Make({1 + std::ldexp(1.0, -30), 0, 0, 0, 0});
  std::vector<float> in = RandomBlock(9);
  // The excess is about 2^98, while floats next to FLT_MAX lie 2^104 apart. Rounding therefore
  // goes back down to FLT_MAX, and a range check made after the conversion would see nothing
  // wrong.
  in[10] = FLT_MAX;
  const std::vector<float> out = section->Run(in);
  EXPECT_EQ(section->Latch(), 1);
  EXPECT_EQ(out[10], FLT_MAX);
  test::LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(kWarn, kIirOverflowText), 1);
}

TEST_P(GuardedCascade, MatchesADoublePrecisionReference) {
  // Eight sections, as many as the longest cascade takes. A shorter member uses the first ones,
  // and the reference below is cut to the same number.
  const std::vector<Section> sections = {Resonator(0.95, 0.05, 0.6, 0.3), Resonator(0.8, 0.4, -0.2, 0.1),
                                         Resonator(0.6, 1.2, 0.5, -0.25), Resonator(0.9, 2.5, 0.0, 0.4),
                                         Resonator(0.5, 0.9, 1.0, 1.0),   Resonator(0.7, 0.2, -1.0, 0.5),
                                         Resonator(0.85, 1.7, 0.2, 0.2),  Resonator(0.3, 0.1, 0.7, 0.0)};
  auto member = MakeMember(GetParam(), sections);
  const int blocks = BlocksFor(384);
  const std::vector<float> x = test::RandomFloats(size_t(blocks) * Values(), 11);
  std::vector<float> y;
  for (int b = 0; b < blocks; ++b) {
    const std::vector<float> out =
        member->Run(std::vector<float>(x.begin() + b * Values(), x.begin() + (b + 1) * Values()));
    y.insert(y.end(), out.begin(), out.end());
  }
  // The reference filters the joined signal in one go, so the comparison covers the block borders
  // as well.
  const std::vector<double> expected =
      Reference(x, {sections.begin(), sections.begin() + Info().sections}, Info().lanes);
  double peak = 0, worst = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    peak = std::max(peak, std::fabs(expected[i]));
    worst = std::max(worst, std::fabs(y[i] - expected[i]));
  }
  // The error bound scales with the peak, so this makes sure that there is a real signal to
  // compare.
  EXPECT_GT(peak, 0.1);
  // Even the double kinds return floats, whose rounding alone is about 6e-8 of a value; 1e-6
  // leaves room for that. Float sections also feed their rounding errors back, hence the wider
  // bound.
  EXPECT_LT(worst, (Info().isDouble ? 1e-6 : 1e-4) * peak);
}

// The sections one after another in T, frame by frame, with the kernels'
// order of operations: the bits every build must give.
template <class T>
std::vector<T> ExactReference(const std::vector<float>& x, const std::vector<Section>& sections, int lanes) {
  std::vector<T> y(x.begin(), x.end());
  for (const Section& s : sections) {
    // Rounded to T once, before the loop, as the coefficient records hold them. Using the double
    // values in the float case would change the bits.
    const T b2 = T(s.b2), b1 = T(s.b1), b0 = T(s.b0), minusA2 = T(-s.a2), minusA1 = T(-s.a1);
    for (int l = 0; l < lanes; ++l) {
      T x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      for (size_t n = size_t(l); n < y.size(); n += size_t(lanes)) {
        const T in = y[n];
        // Floating-point addition is not associative, so the order b2, b1, b0, -a2, -a1 is part of
        // the expected result. Reordering these lines breaks the bit comparison.
        T out = b2 * x2;
        out = out + b1 * x1;
        out = out + b0 * in;
        out = out + minusA2 * y2;
        out = out + minusA1 * y1;
        x2 = x1, x1 = in, y2 = y1, y1 = out;
        y[n] = out;
      }
    }
  }
  return y;
}

// Bit for bit the frame-by-frame sections, the histories carried from block
// to block, over blocks of changing level; every other block in place.
TEST_P(GuardedCascade, EqualsTheSectionsFrameByFrameBitForBit) {
  std::vector<Section> sections;
  // MakeMember writes one section to all lanes, so lane 0 stands for every lane here and the
  // reference needs a single list.
  for (int s = 0; s < Info().sections; ++s) sections.push_back(LaneSection(s, 0));
  auto member = MakeMember(GetParam(), sections);
  std::vector<float> x, y;
  for (int b = 0; b < int(std::size(kLevels)); ++b) {
    std::vector<float> block = RandomBlock(60 + uint32_t(b));
    for (float& v : block) v *= kLevels[b];
    const std::vector<float> out = member->Run(block, b % 2 == 1);
    // The scaled block is what gets recorded, so the reference sees the very values the member
    // saw.
    x.insert(x.end(), block.begin(), block.end());
    y.insert(y.end(), out.begin(), out.end());
  }
  std::vector<float> expected;
  if (Info().isDouble) {
    // Sections hand doubles to each other, and the result is rounded to float once, after the last
    // one.
    for (double v : ExactReference<double>(x, sections, Info().lanes)) expected.push_back(float(v));
  } else {
    expected = ExactReference<float>(x, sections, Info().lanes);
  }
  // Has to stop the test on a mismatch: memcmp below reads y.size() floats from both buffers.
  ASSERT_EQ(y.size(), expected.size());
  // A comparison of bytes also tells -0 from 0, which operator== would not.
  EXPECT_EQ(std::memcmp(y.data(), expected.data(), y.size() * sizeof(float)), 0);
}

std::string KindName(const ::testing::TestParamInfo<Kind>& info) { return kKinds[info.param].name; }
// The range excludes its end, so the size of kKinds as end takes in the last kind. Kind has a
// fixed underlying type, which makes a value one past the last enumerator valid.
INSTANTIATE_TEST_SUITE_P(Kinds, GuardedSection, ::testing::Range(kOnePole, Kind(std::size(kKinds))), KindName);
// Starts one kind later, which leaves out the one-pole section: its coefficients have no place for
// b2 and a2.
INSTANTIATE_TEST_SUITE_P(Kinds, GuardedCascade, ::testing::Range(kCascade4, Kind(std::size(kKinds))), KindName);

TEST(GuardedOnePole, DisabledPassesItsInputUnchanged) {
  test::LogCapture capture;
  // The low-pass would alter the signal if it ran, so unchanged output shows that the filter was
  // bypassed.
  OnePoleMember section(kLowPass);
  section.Coeffs().enabled = 0;
  std::vector<float> in = test::RandomFloats(kFloats, 3);
  in[5] = NAN;
  in[kFloats - 1] = INFINITY;
  const std::vector<float> out = section.Run(in, false);
  // Compared as bytes because the block holds a NaN, which operator== would report as a difference
  // even when it passed through untouched.
  EXPECT_EQ(std::memcmp(in.data(), out.data(), sizeof(float) * kFloats), 0);
  EXPECT_EQ(section.Latch(), 0);
  test::LogCapture::FlushRing();
  EXPECT_TRUE(capture.Messages().empty());
}

TEST(GuardedOnePole, LastFrameSumOutOfRangeWithFiniteBlockIsOnlyReported) {
  // Left plus right of the last frame overflows, the block sums cancel.
  for (uint8_t latched : {0, 1}) {
    test::LogCapture capture;
    OnePoleMember section(kIdentity);
    section.Latch() = latched;
    std::vector<float> in(kFloats, 0.0f);
    // The two last frames hold -3e38 and then +3e38 in both channels. Each channel sums to 0 over
    // the block, while left plus right of the last frame is 6e38, beyond the float range.
    in[kFloats - 4] = in[kFloats - 3] = -3e38f;
    in[kFloats - 2] = in[kFloats - 1] = 3e38f;
    EXPECT_EQ(section.Run(in, false), in);
    EXPECT_EQ(section.Latch(), latched);
    test::LogCapture::FlushRing();
    // One verbose message and no warning: every output sample is finite, so the block is passed on
    // as it is.
    EXPECT_EQ(capture.Count(kVerb, kIirFpuExceptionText), 1);
    EXPECT_EQ(capture.Count(kWarn, ""), 0);
  }
}

TEST(GuardedOnePole, AnOutputOverflowThatIsNotFedBackSaturates) {
  // y = x[n] + x[n-1]: two huge inputs overflow one output frame only.
  OnePoleMember section({1, 1, 0, 0, 0});
  std::vector<float> in = test::RandomFloats(kFloats, 4);
  // Frames 5 and 6 of the left channel, so out[12] would be 3e38 + 3e38 = 6e38.
  in[10] = in[12] = 3e38f;
  const std::vector<float> out = section.Run(in, false);
  EXPECT_EQ(out[12], FLT_MAX);
  EXPECT_TRUE(AllFinite(out));
  // The next frame adds the stored input of 3e38 and not the saturated output, so clamping must
  // not touch the history.
  EXPECT_EQ(out[14], in[14] + in[12]);
}

TEST(GuardedOnePole, EqualsItsStepsFrameByFrameBitForBit) {
  // Channels of their own coefficients, blocks of varying level, in place
  // and not: t1 = gain x, w = t1 + pole w1, y = w + zero w1 per value.
  OnePolePairCoeffs c{{0.37f, 1.9f}, {0.93f, -0.61f}, {-0.71f, 0.27f}, 1};
  for (bool inPlace : {false, true}) {
    OnePoleMember section(kIdentity);
    section.Coeffs() = c;
    // One history per channel, carried over all eight blocks and cleared together with the new
    // section of each pass.
    float w1[2] = {0.0f, 0.0f};
    for (int b = 0; b < 8; ++b) {
      std::vector<float> in = test::RandomFloats(kFloats, 40 + b);
      // Scales from 2^-12 in block 0 to 2^16 in block 7, so a quiet block is followed by louder
      // ones with history from the lower level.
      for (float& v : in) v *= std::ldexp(1.0f, 4 * b - 12);
      std::vector<float> want(kFloats);
      for (int i = 0; i < kFloats; ++i) {
        const int ch = i % 2;
        // Three separate steps in the order of the kernel; folding them into one expression with
        // another order could round differently.
        const float t1 = c.gain[ch] * in[i];
        const float w = t1 + c.pole[ch] * w1[ch];
        want[i] = w + c.zero[ch] * w1[ch];
        w1[ch] = w;
      }
      const std::vector<float> out = section.Run(in, inPlace);
      ASSERT_EQ(std::memcmp(out.data(), want.data(), sizeof(float) * kFloats), 0) << "block " << b;
    }
  }
}

// Every unguarded kernel against the reference: its lanes, frames and
// sections, over two blocks (the histories carry over).
TEST(BiquadKernels, KernelsMatchADoublePrecisionReference) {
  const std::vector<Section> sections = {Resonator(0.9, 0.3, 0.5, 0.2), Resonator(0.7, 1.1, -0.3, 0.4),
                                         Resonator(0.8, 2.0, 0.1, -0.1), Resonator(0.6, 0.6, 0.9, 0.3),
                                         Resonator(0.75, 1.4, -0.6, 0.2), Resonator(0.5, 2.6, 0.3, 0.3)};
  using K = IirKernels<32>;
  // Runs the kernel of `lanes` lanes and `frames` frames over one block.
  struct Case {
    const char* name;
    int lanes, frames, sections;
    bool isFloat;
    // Returns doubles for every kernel, so one comparison serves float and double outputs alike.
    std::function<std::vector<double>(const std::vector<float>&)> run;
  };
  auto pair = [&](int s) { return Coeffs(sections[s]); };
  auto quad = [&](int s) { return LaneCoeffs<BiquadQuadCoeffs>(sections[s]); };
  // The states are shared by all the cases below, which hold them by reference. reset() must run
  // before each case, or it would start from the history of the one before.
  BiquadPairState pairStates[6] = {};
  BiquadQuadHistory quadStates[2] = {};
  BiquadLaneHistory<12> laneState{};
  BiquadPairStateFloat floatState{};
  // Widening a float to double is exact, so double-input kernels get the same signal as the float
  // ones and the reference.
  auto widen = [](auto& block, const std::vector<float>& in) {
    for (size_t i = 0; i < in.size(); ++i) block.s[i] = in[i];
  };
  auto values = [](const auto& block) { return std::vector<double>(std::begin(block.s), std::end(block.s)); };
  auto reset = [&] {
    std::memset(pairStates, 0, sizeof pairStates);
    std::memset(quadStates, 0, sizeof quadStates);
    laneState = {};
    floatState = {};
  };
  // Pair coefficient arrays of the stereo cascades.
  std::vector<BiquadPairCoeffs> pairs;
  for (int s = 0; s < 6; ++s) pairs.push_back(pair(s));
  const BiquadQuadCoeffs quads[2] = {quad(0), quad(1)};
  const BiquadLaneCoeffs<12> lanes12 = LaneCoeffs<BiquadLaneCoeffs<12>>(sections[0]);
  const K& k = Kernels();
  auto stereoDouble = [&](void (*f)(K::BlockD&, const K::BlockD&, BiquadPairHistory*, const BiquadPairCoeffs*)) {
    // f is captured by value because it is a parameter that is gone once stereoDouble returns. The
    // rest is captured by reference and lives until the end of the test.
    return [&, f](const std::vector<float>& in) {
      auto a = std::make_unique<K::BlockD>(), b = std::make_unique<K::BlockD>();
      widen(*a, in);
      f(*b, *a, pairStates, pairs.data());
      return values(*b);
    };
  };
  const Case cases[] = {
      {"BiquadStereo64", 2, 64, 1, false,
       [&](const std::vector<float>& in) {
         K::Block x = test::BlockAt<K::Block>(in, 0);
         K::BlockD y;
         k.biquad(y, x, pairStates[0], pairs[0]);
         return values(y);
       }},
      {"BiquadStereo64FromDouble", 2, 64, 1, false,
       [&](const std::vector<float>& in) {
         K::BlockD x, y;
         widen(x, in);
         k.biquadFromDouble(y, x, pairStates[0], pairs[0]);
         return values(y);
       }},
      {"BiquadStereo64Float", 2, 64, 1, true,
       [&](const std::vector<float>& in) {
         K::Block x = test::BlockAt<K::Block>(in, 0), y;
         k.biquadFloat(y, x, floatState, FloatCoeffs(sections[0]));
         return values(y);
       }},
      {"BiquadStereo64Double", 2, 64, 2, false, stereoDouble(k.biquadStereo64Double)},
      {"BiquadStereo64DoubleX3", 2, 64, 3, false, stereoDouble(k.biquadStereo64DoubleX3)},
      {"BiquadStereo64DoubleX4", 2, 64, 4, false, stereoDouble(k.biquadStereo64DoubleX4)},
      {"BiquadCascade6Stereo64", 2, 64, 6, false, stereoDouble(k.cascade6)},
      {"BiquadStereo128FromFloat", 2, 128, 1, false,
       [&](const std::vector<float>& in) {
         auto x = std::make_unique<K::Block192>();
         auto y = std::make_unique<K::BlockD192>();
         std::memcpy(x->s, in.data(), sizeof x->s);
         k.biquadStereo128FromFloat(*y, *x, pairStates[0], pairs[0]);
         return values(*y);
       }},
      {"BiquadStereo128Double", 2, 128, 1, false,
       [&](const std::vector<float>& in) {
         auto x = std::make_unique<K::BlockD192>(), y = std::make_unique<K::BlockD192>();
         widen(*x, in);
         k.biquadStereo128Double(*y, *x, pairStates[0], pairs[0]);
         return values(*y);
       }},
      {"BiquadStereo128DoubleX6", 2, 128, 6, false,
       [&](const std::vector<float>& in) {
         auto x = std::make_unique<K::BlockD192>(), y = std::make_unique<K::BlockD192>();
         widen(*x, in);
         k.biquadStereo128DoubleX6(*y, *x, pairStates, pairs.data());
         return values(*y);
       }},
      {"BiquadQuad64FromDouble", 4, 64, 1, false,
       [&](const std::vector<float>& in) {
         auto x = std::make_unique<K::QuadD>(), y = std::make_unique<K::QuadD>();
         widen(*x, in);
         k.biquadQuad64FromDouble(*y, *x, quadStates[0], quads[0]);
         return values(*y);
       }},
      {"BiquadQuad64FromFloat", 4, 64, 1, false,
       [&](const std::vector<float>& in) {
         K::Quad x = test::BlockAt<K::Quad>(in, 0);
         auto y = std::make_unique<K::QuadD>();
         k.biquadQuad64FromFloat(*y, x, quadStates[0], quads[0]);
         return values(*y);
       }},
      {"BiquadQuad64FromDoubleX2", 4, 64, 2, false,
       [&](const std::vector<float>& in) {
         auto x = std::make_unique<K::QuadD>(), y = std::make_unique<K::QuadD>();
         widen(*x, in);
         k.biquadQuad64FromDoubleX2(*y, *x, quadStates, quads);
         return values(*y);
       }},
      {"BiquadQuad128FromDouble", 4, 128, 1, false,
       [&](const std::vector<float>& in) {
         auto x = std::make_unique<K::QuadD192>(), y = std::make_unique<K::QuadD192>();
         widen(*x, in);
         k.biquadQuad128FromDouble(*y, *x, quadStates[0], quads[0]);
         return values(*y);
       }},
      {"BiquadQuad128FromFloat", 4, 128, 1, false,
       [&](const std::vector<float>& in) {
         auto x = std::make_unique<K::Quad192>();
         auto y = std::make_unique<K::QuadD192>();
         std::memcpy(x->s, in.data(), sizeof x->s);
         k.biquadQuad128FromFloat(*y, *x, quadStates[0], quads[0]);
         return values(*y);
       }},
      {"BiquadLaneSection12", 12, 64, 1, true,
       [&](const std::vector<float>& in) {
         auto x = std::make_unique<LaneBlock<12, 32>>(), y = std::make_unique<LaneBlock<12, 32>>();
         std::memcpy(x->s, in.data(), sizeof x->s);
         k.biquadLaneSection12(*y, *x, laneState, lanes12);
         return values(*y);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // Values in one block. The signal is two blocks long, cut at this point.
    const size_t count = size_t(c.lanes) * c.frames;
    const std::vector<float> x = test::RandomFloats(2 * count, 17);
    std::vector<double> y = c.run({x.begin(), x.begin() + count});
    // Runs on the state left by the first call. The reference filters both blocks as one signal,
    // so a history that is not carried over shows as an error from here on.
    const std::vector<double> second = c.run({x.begin() + count, x.end()});
    y.insert(y.end(), second.begin(), second.end());
    const std::vector<double> expected = Reference(x, {sections.begin(), sections.begin() + c.sections}, c.lanes);
    double peak = 0, worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      peak = std::max(peak, std::fabs(expected[i]));
      worst = std::max(worst, std::fabs(y[i] - expected[i]));
    }
    EXPECT_GT(peak, 0.01);
    // Double outputs are compared before any rounding to float, which allows a bound of 1e-12; the
    // float kernels get 1e-5.
    EXPECT_LT(worst, (c.isFloat ? 1e-5 : 1e-12) * peak);
  }
}

// A fused cascade against its sections run one after another by the
// single-section kernel, which goes frame by frame: the same bits out and the
// same histories after every block; every other block in place.
template <class Block, class Coeffs, class Fused, class Single>
void ExpectSectionsInTurn(int sections, Fused fused, Single single) {
  using History = BiquadSectionHistory<typename Coeffs::Value, Coeffs::kLanes>;
  std::vector<Coeffs> coeffs;
  for (int s = 0; s < sections; ++s) coeffs.push_back(LaneSections<Coeffs>(s));
  // Two sets of histories, both from zero and never mixed. They lie next to each other in memory
  // because a fused kernel takes a pointer to the first section's history.
  std::vector<History> viaFused(size_t(sections), History{}), viaSingle(size_t(sections), History{});
  auto in = std::make_unique<Block>(), fusedOut = std::make_unique<Block>(), singleOut = std::make_unique<Block>();
  constexpr size_t kValues = std::size(Block{}.s);
  for (int b = 0; b < int(std::size(kLevels)); ++b) {
    SCOPED_TRACE(b);
    const std::vector<float> x = test::RandomFloats(kValues, 40 + uint32_t(b));
    for (size_t i = 0; i < kValues; ++i) in->s[i] = kLevels[b] * x[i];
    if (b % 2) {
      *fusedOut = *in;
      // Input and output are one block here, so the cascade must not write a frame that it still
      // has to read.
      fused(*fusedOut, *fusedOut, viaFused.data(), coeffs.data());
    } else {
      fused(*fusedOut, *in, viaFused.data(), coeffs.data());
    }
    *singleOut = *in;
    // Each section filters the result of the one before in the same block, which gives the unfused
    // order: all frames of section s, then all frames of section s + 1.
    for (int s = 0; s < sections; ++s) single(*singleOut, *singleOut, viaSingle[size_t(s)], coeffs[size_t(s)]);
    EXPECT_EQ(std::memcmp(fusedOut->s, singleOut->s, sizeof fusedOut->s), 0);
    // The next block starts from these histories, so a fused kernel must leave every section's
    // history as if it had run alone, not just produce the right output.
    EXPECT_EQ(std::memcmp(viaFused.data(), viaSingle.data(), viaFused.size() * sizeof(History)), 0);
  }
}

TEST(BiquadKernels, FusedCascadesEqualTheSectionsInTurn) {
  using K = IirKernels<32>;
  const K& k = Kernels();
  // Only the first entry names its type; it fixes the element type for the others. The number must
  // be the section count of the kernel beside it, as it sizes the coefficient and history arrays
  // the kernel walks.
  for (const auto& [sections, fused] : {std::pair{2, k.biquadStereo64Double}, {3, k.biquadStereo64DoubleX3},
                                        {4, k.biquadStereo64DoubleX4}, {6, k.cascade6}, {8, k.cascade8}}) {
    SCOPED_TRACE(sections);
    ExpectSectionsInTurn<K::BlockD, BiquadPairCoeffs>(sections, fused, k.biquadFromDouble);
  }
  SCOPED_TRACE("192 kHz and four lanes");
  ExpectSectionsInTurn<K::BlockD192, BiquadPairCoeffs>(6, k.biquadStereo128DoubleX6, k.biquadStereo128Double);
  ExpectSectionsInTurn<K::QuadD, BiquadQuadCoeffs>(2, k.biquadQuad64FromDoubleX2, k.biquadQuad64FromDouble);
}

TEST(BiquadKernels, StateHoldsTheLastInputsAndOutputs) {
  const Block in = RandomStereoBlock(31);
  const Section section = Resonator(0.9, 0.7, 0.4, 0.2);
  BiquadPairState state{};
  StereoBlockDouble<32> out;
  Kernels().biquad(out, in, state, Coeffs(section));
  BiquadPairStateFloat stateF{};
  Block outF;
  Kernels().biquadFloat(outF, in, stateF, FloatCoeffs(section));
  constexpr int kLast = 63;
  for (int ch = 0; ch < 2; ++ch) {
    // Each pair is a history slot and the frame it must hold after a block of 64: the inputs of
    // frames 61, 62 and 63 and the outputs of frames 62 and 63.
    const int slots[5][2] = {{kX3, kLast - 2}, {kX2, kLast - 1}, {kX1, kLast}, {kY2, kLast - 1}, {kY1, kLast}};
    for (const auto& [slot, frame] : slots) {
      // Relies on the input slots being numbered up to kX1 and the output slots after it.
      const bool isInput = slot <= kX1;
      // The double state keeps inputs widened from float and outputs unrounded, so both sides can
      // be compared exactly.
      EXPECT_EQ(state.s[slot][ch], isInput ? double(in.s[2 * frame + ch]) : out.s[2 * frame + ch]);
      EXPECT_EQ(stateF.s[slot][ch], isInput ? in.s[2 * frame + ch] : outF.s[2 * frame + ch]);
    }
  }
}

TEST(BiquadKernels, StoreFloatFramesRoundsAndSaturates) {
  StereoBlockDouble<32> in{};
  in.s[0] = 0.1;
  in.s[1] = 1e39;
  // Covers both ways out of range: finite doubles too large for a float, and an infinity. All
  // clamp to the largest float of their sign, while a NaN turns into 0.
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
    // 7 is not among the expected values, so a slot that was wrongly written or wrongly left alone
    // stands out.
    for (int k = 0; k < 5; ++k) record.c[k][0] = record.c[k][1] = 7.0;
    SetBiquadCoeffsStereo(mask, record, 0.5, -1.25, 0.125, 0.25, 0.75);
    // In row order b2, b1, b0, -a2, -a1: the arguments a2 = 0.5 and a1 = -1.25 end up as -0.5 and
    // 1.25.
    const double expected[5] = {0.125, 0.25, 0.75, -0.5, 1.25};
    // Bit ch of the mask selects channel ch. Mask 2 writes channel 1 and leaves channel 0 at 7,
    // and mask 0 writes nothing.
    for (int ch = 0; ch < 2; ++ch)
      for (int k = 0; k < 5; ++k) EXPECT_EQ(record.c[k][ch], (mask >> ch) & 1 ? expected[k] : 7.0);
  }
}

}  // namespace
}  // namespace brelvox
