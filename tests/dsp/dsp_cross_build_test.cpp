// Every kernel of the guarded sections and cascades, the resamplers and the loudness
// measurement gives the same bytes in every build, for every chunk size,
// fault paths included.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "dsp/fir_design.h"
#include "dsp/iir.h"
#include "dsp/loudness.h"
#include "dsp/resample.h"
#include "tests/dsp/dsp_test_util.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::AppendBytes;
using test::Bytes;

// Builds a pole pair of radius r at angle theta for channel 1, and a detuned one with the opposite
// b1 for channel 2. Different channels make a kernel that mixes up its lanes visible in the bytes.
BiquadPairCoeffs Section(double r, double theta, double b1) {
  BiquadPairCoeffs c{};
  SetBiquadCoeffsStereo(1, c, r * r, -2 * r * std::cos(theta), 0.25, b1, 0.5);
  SetBiquadCoeffsStereo(2, c, r * r * 0.9, -2 * r * std::cos(theta * 1.1), 0.2, -b1, 0.6);
  return c;
}

// Rounds the double coefficients, so the float cascades run the same filters as the double ones.
BiquadPairCoeffsFloat ToFloat(const BiquadPairCoeffs& d) {
  BiquadPairCoeffsFloat c;
  for (int k = 0; k < 5; ++k)
    for (int ch = 0; ch < 2; ++ch) c.c[k][ch] = float(d.c[k][ch]);
  return c;
}

// Blocks: random, random, one NaN, random, and blocks whose growth overflows.
template <int N>
std::vector<StereoBlock<N>> TestBlocks(uint32_t seed) {
  std::vector<StereoBlock<N>> blocks;
  const std::vector<float> x = test::RandomFloats(size_t(6) * 4 * N, seed);
  for (int b = 0; b < 6; ++b) blocks.push_back(test::BlockAt<StereoBlock<N>>(x, b));
  // The NaN sits in the third of six blocks, so three blocks follow it and show how the kernels
  // carry on after a fault.
  blocks[2].s[7] = NAN;
  return blocks;
}

// Runs the section and cascade kernels of one build over the same blocks and collects outputs,
// then final states, in a fixed order. Two builds agree exactly when these byte strings are equal,
// so a new kernel has to be appended for both in the same place, which this single function
// ensures.
template <int N>
Bytes RunIir(IsaBuild build) {
  const IirKernels<N>& k = BRELVOX_ISA_TABLE(kIirKernels, build).template For<N>();
  Bytes bytes;
  BiquadPairCoeffs sections[8];
  // Radii run from 0.6 to 0.915 and angles from 0.2 to 2.3, so the poles stay inside the unit
  // circle.
  for (int s = 0; s < 8; ++s) sections[s] = Section(0.6 + 0.045 * s, 0.2 + 0.3 * s, 0.1 * s - 0.3);
  BiquadCascadeCoeffs<6> c6;
  BiquadCascadeCoeffs<8> c8;
  BiquadCascadeCoeffsFloat<2> c2;
  for (int s = 0; s < 8; ++s) {
    if (s < 6) c6.sections[s] = sections[s];
    if (s < 2) c2.sections[s] = ToFloat(sections[s]);
    c8.sections[s] = sections[s];
  }
  const OnePolePairCoeffs onePole{{0.3f, 0.4f}, {0.9f, -0.5f}, {0.5f, 1.0f}, 1};
  // Sections that run away on finite input.
  BiquadCascadeCoeffs<6> r6 = c6;
  BiquadCascadeCoeffsFloat<2> r2 = c2;
  // With r = 0.6 the other feedback term is -0.36, and 1.7 then puts a pole near 1.45, outside the
  // unit circle, so this channel grows from frame to frame.
  r6.sections[0].c[kMinusA1][0] = 1.7;
  r2.sections[1].c[kMinusA1][1] = 1.7f;

  // The s states belong to the stable coefficients and the q states to the runaway ones. Sharing a
  // state would let the growth of one leak into the other.
  BiquadCascadeState<6> s6{}, q6{};
  BiquadCascadeState<8> s8{};
  BiquadCascadeStateFloat<2> s2{}, q2{};
  OnePolePairState s1{};
  BiquadPairState single[2] = {}, fused6[6] = {}, fused8[8] = {};
  BiquadPairStateFloat singleF{};
  for (const StereoBlock<N>& in : TestBlocks<N>(N)) {
    // Each kernel gets a fresh output block, and its bytes are stored before the next kernel runs.
    auto guarded = [&](auto kernel, auto& state, const auto& coeffs) {
      StereoBlock<N> out;
      kernel(out, in, state, coeffs);
      AppendBytes(bytes, out);
    };
    guarded(k.guardedOnePole, s1, onePole);
    guarded(k.guardedCascade4, s2, c2);
    guarded(k.guardedCascade7, s6, c6);
    guarded(k.guardedCascade9, s8, c8);
    guarded(k.guardedCascade4, q2, r2);
    guarded(k.guardedCascade7, q6, r6);
    StereoBlockDouble<N> d, e;
    StereoBlock<N> f;
    // The double kernels form a chain in which d and e are reused: biquad, biquadFromDouble,
    // cascade6, cascade8. The first two outputs are overwritten before they are stored, so a
    // difference in them shows through the later outputs and the saved single states. Reordering
    // these calls changes what is covered.
    k.biquad(d, in, single[0], sections[0]);
    k.biquadFromDouble(e, d, single[1], sections[1]);
    k.cascade6(d, e, fused6, c6.sections);
    k.cascade8(e, d, fused8, c8.sections);
    k.biquadFloat(f, in, singleF, c2.sections[0]);
    AppendBytes(bytes, d);
    AppendBytes(bytes, e);
    AppendBytes(bytes, f);
    // Reuses f, whose biquadFloat result has just been stored, to cover the conversion of the last
    // double output to float.
    k.storeFloatFrames(f, e);
    AppendBytes(bytes, f);
  }
  // States are compared too, because a small difference in a double history can vanish when the
  // output is rounded to float.
  for (const auto* state : {&s6, &q6}) AppendBytes(bytes, *state);
  AppendBytes(bytes, s8);
  AppendBytes(bytes, s2);
  AppendBytes(bytes, q2);
  AppendBytes(bytes, s1);
  AppendBytes(bytes, single);
  AppendBytes(bytes, fused6);
  AppendBytes(bytes, fused8);
  AppendBytes(bytes, singleF);
  return bytes;
}

// The section in every lane of a record, the lanes slightly detuned.
template <class Coeffs>
Coeffs LaneSection(double r, double theta, double b1) {
  // Each lane has a radius 1% of r smaller and an angle 5% of theta larger than the lane before;
  // lane 11 has 0.89 r and 1.55 theta. Feedback terms are stored negated, as -r² and 2r
  // cos(theta). Value lets the same code fill float or double records.
  Coeffs c;
  for (int l = 0; l < Coeffs::kLanes; ++l) {
    const double rl = r * (1.0 - 0.01 * l), tl = theta * (1.0 + 0.05 * l);
    c.c[kB2][l] = typename Coeffs::Value(0.25);
    c.c[kB1][l] = typename Coeffs::Value(b1);
    c.c[kB0][l] = typename Coeffs::Value(0.5);
    c.c[kMinusA2][l] = typename Coeffs::Value(-rl * rl);
    c.c[kMinusA1][l] = typename Coeffs::Value(2 * rl * std::cos(tl));
  }
  return c;
}

// Six blocks of random input, the third with a NaN.
template <class Block>
std::vector<Block> LaneTestBlocks(uint32_t seed) {
  // Counts the floats of the whole record, all lanes together, so it follows the lane count and
  // block length of the type.
  constexpr size_t kCount = sizeof(Block::s) / sizeof(float);
  std::vector<Block> blocks;
  const std::vector<float> x = test::RandomFloats(6 * kCount, seed);
  for (int b = 0; b < 6; ++b) blocks.push_back(test::BlockAt<Block>(x, b));
  blocks[2].s[7] = NAN;
  return blocks;
}

// One guarded member of S sections over its test blocks, clean and with a
// first section that runs away on finite input; then one unguarded kernel
// over the same blocks widened to double.
template <class Block, class Coeffs, int S, class Guarded>
void RunMember(Bytes& bytes, uint32_t seed, Guarded guarded) {
  using State = GuardedIirState<BiquadSectionHistory<typename Coeffs::Value, Coeffs::kLanes>, S>;
  Coeffs coeffs[S], runaway[S];
  for (int s = 0; s < S; ++s) coeffs[s] = runaway[s] = LaneSection<Coeffs>(0.6 + 0.05 * s, 0.2 + 0.3 * s, 0.1 * s - 0.3);
  // Lane 1 of section 0 has radius 0.594, so its other feedback term is about -0.353. With 1.7 one
  // pole lands near 1.46 and that lane runs away, while the remaining lanes keep stable
  // coefficients and show whether a fault in one lane is handled alike in each build.
  runaway[0].c[kMinusA1][1] = typename Coeffs::Value(1.7);
  auto clean = std::make_unique<State>(), faulty = std::make_unique<State>();
  *clean = {};
  *faulty = {};
  auto out = std::make_unique<Block>();
  // Both runs see the same blocks, the NaN included, each with its own state. Since out is shared,
  // it has to be stored after each call.
  for (const Block& in : LaneTestBlocks<Block>(seed)) {
    guarded(*out, in, *clean, coeffs);
    AppendBytes(bytes, *out);
    guarded(*out, in, *faulty, runaway);
    AppendBytes(bytes, *out);
  }
  AppendBytes(bytes, *clean);
  AppendBytes(bytes, *faulty);
}

// Runs an unguarded kernel over four blocks of finite noise between -2 and 2. Out and In are
// separate types because some kernels read one record and write another, and S is the number of
// chained sections.
template <class Out, class In, class History, int S, class Kernel>
void RunKernel(Bytes& bytes, uint32_t seed, Kernel kernel) {
  // Divides by the size of the record's own element, since In may hold floats or doubles.
  constexpr size_t kCount = sizeof(In::s) / sizeof(In::s[0]);
  constexpr int kLanes = History::kLanes;
  using Coeffs = BiquadSectionCoeffs<typename History::Value, kLanes>;
  Coeffs coeffs[S];
  for (int s = 0; s < S; ++s) coeffs[s] = LaneSection<Coeffs>(0.7 + 0.04 * s, 0.3 + 0.2 * s, 0.2 - 0.1 * s);
  History states[S] = {};
  const std::vector<float> x = test::RandomFloats(4 * kCount, seed, -2.0f, 2.0f);
  auto in = std::make_unique<In>();
  auto out = std::make_unique<Out>();
  for (int b = 0; b < 4; ++b) {
    // Assigning element by element widens the random floats when the record holds doubles; copying
    // the bytes would not.
    for (size_t i = 0; i < kCount; ++i) in->s[i] = x[b * kCount + i];
    kernel(*out, *in, states, coeffs);
    AppendBytes(bytes, *out);
  }
  AppendBytes(bytes, states);
}

// The guarded cascades of the processing blocks, the band-split sections
// and their kernels.
template <int N>
Bytes RunCascades(IsaBuild build) {
  using K = IirKernels<N>;
  // The template arguments have to match the kernel: the block type, the coefficient record and
  // the number of sections it walks through, because RunMember sizes its coefficient and state
  // arrays from that number. The seeds differ, so each kernel gets its own noise.
  const K& k = BRELVOX_ISA_TABLE(kIirKernels, build).template For<N>();
  Bytes bytes;
  using Pair = BiquadPairCoeffs;
  using Quad = BiquadQuadCoeffs;
  RunMember<typename K::Quad, Quad, 1>(bytes, 1, [&](auto& o, auto& i, auto& s, auto* c) { k.guardedQuadCascade(o, i, s, c); });
  RunMember<typename K::Block, Pair, 2>(bytes, 2, [&](auto& o, auto& i, auto& s, auto* c) { k.guardedStereoCascade(o, i, s, c); });
  RunMember<typename K::Block, Pair, 4>(bytes, 3, [&](auto& o, auto& i, auto& s, auto* c) { k.guardedStereoCascadeEq(o, i, s, c); });
  RunMember<typename K::Block, Pair, 3>(bytes, 4, [&](auto& o, auto& i, auto& s, auto* c) {
    k.guardedStereoCascadeWideband(o, i, s, c);
  });
  RunMember<typename K::Quad, Quad, 2>(bytes, 5, [&](auto& o, auto& i, auto& s, auto* c) { k.guardedQuadCascadeB9(o, i, s, c); });
  RunMember<typename K::Quad192, Quad, 1>(bytes, 6, [&](auto& o, auto& i, auto& s, auto* c) { k.guardedQuadCascade128(o, i, s, c); });
  RunMember<typename K::Block192, Pair, 6>(bytes, 7, [&](auto& o, auto& i, auto& s, auto* c) {
    k.guardedStereoCascade6x128(o, i, s, c);
  });
  // The band splits take one coefficient record by reference, so the lambda dereferences the array
  // of one.
  RunMember<LaneBlock<4, N>, BiquadLaneCoeffs<4>, 1>(bytes, 8, [&](auto& o, auto& i, auto& s, auto* c) { k.guardedBandSplit(o, i, s, *c); });
  RunMember<LaneBlock<6, N>, BiquadLaneCoeffs<6>, 1>(bytes, 9, [&](auto& o, auto& i, auto& s, auto* c) { k.guardedBandSplitB(o, i, s, *c); });
  RunMember<LaneBlock<8, N>, BiquadLaneCoeffs<8>, 1>(bytes, 10, [&](auto& o, auto& i, auto& s, auto* c) { k.guardedBandSplitC(o, i, s, *c); });
  RunMember<LaneBlock<10, N>, BiquadLaneCoeffs<10>, 1>(bytes, 11, [&](auto& o, auto& i, auto& s, auto* c) { k.guardedBandSplitD(o, i, s, *c); });
  RunMember<LaneBlock<12, N>, BiquadLaneCoeffs<12>, 1>(bytes, 12, [&](auto& o, auto& i, auto& s, auto* c) { k.guardedBandSplitE(o, i, s, *c); });

  using PairH = BiquadPairHistory;
  using QuadH = BiquadQuadHistory;
  // Adapts a kernel that takes a single state and section by reference to the pointers RunKernel
  // passes. It is for S = 1: with more sections, those after the first would never be used.
  auto one = [](auto kernel) { return [kernel](auto& o, auto& i, auto* s, auto* c) { kernel(o, i, *s, *c); }; };
  RunKernel<typename K::BlockD, typename K::BlockD, PairH, 2>(bytes, 20, k.biquadStereo64Double);
  RunKernel<typename K::BlockD, typename K::BlockD, PairH, 3>(bytes, 21, k.biquadStereo64DoubleX3);
  RunKernel<typename K::BlockD, typename K::BlockD, PairH, 4>(bytes, 22, k.biquadStereo64DoubleX4);
  // Here the input and output records differ, so swapping the first two template arguments would
  // not fit the kernel.
  RunKernel<typename K::BlockD192, typename K::Block192, PairH, 1>(bytes, 23, one(k.biquadStereo128FromFloat));
  RunKernel<typename K::BlockD192, typename K::BlockD192, PairH, 1>(bytes, 24, one(k.biquadStereo128Double));
  RunKernel<typename K::BlockD192, typename K::BlockD192, PairH, 6>(bytes, 25, k.biquadStereo128DoubleX6);
  RunKernel<typename K::QuadD, typename K::QuadD, QuadH, 1>(bytes, 26, one(k.biquadQuad64FromDouble));
  RunKernel<typename K::QuadD, typename K::Quad, QuadH, 1>(bytes, 27, one(k.biquadQuad64FromFloat));
  RunKernel<typename K::QuadD, typename K::QuadD, QuadH, 2>(bytes, 28, k.biquadQuad64FromDoubleX2);
  RunKernel<typename K::QuadD192, typename K::QuadD192, QuadH, 1>(bytes, 29, one(k.biquadQuad128FromDouble));
  RunKernel<typename K::QuadD192, typename K::Quad192, QuadH, 1>(bytes, 30, one(k.biquadQuad128FromFloat));
  RunKernel<LaneBlock<6, N>, LaneBlock<6, N>, BiquadLaneHistory<6>, 1>(bytes, 31, one(k.biquadLaneSection6));
  RunKernel<LaneBlock<8, N>, LaneBlock<8, N>, BiquadLaneHistory<8>, 1>(bytes, 32, one(k.biquadLaneSection8));
  RunKernel<LaneBlock<10, N>, LaneBlock<10, N>, BiquadLaneHistory<10>, 1>(bytes, 33, one(k.biquadLaneSection10));
  RunKernel<LaneBlock<12, N>, LaneBlock<12, N>, BiquadLaneHistory<12>, 1>(bytes, 34, one(k.biquadLaneSection12));
  return bytes;
}

template <int N>
Bytes RunResample(IsaBuild build) {
  // Sends eight chunks up to the doubled rate and straight back down, so the downsampler filters
  // what the upsampler of the same build produced. Both intermediate and final audio are stored,
  // which tells an upsampler difference from one that arises on the way down.
  const ResampleKernels<N>& k = BRELVOX_ISA_TABLE(kResampleKernels, build).template For<N>();
  const test::ResamplerTables tables;
  // The states live across the eight chunks, so the filter history handed from one chunk to the
  // next is covered as well.
  UpsamplerState upState{};
  DownsamplerState downState{};
  const std::vector<float> x = test::RandomFloats(size_t(8) * 2 * N, 40 + N);
  Bytes bytes;
  for (int c = 0; c < 8; ++c) {
    const StereoChunk<N> chunk = test::BlockAt<StereoChunk<N>>(x, c);
    StereoBlock<N> body;
    k.upsample2x(body, chunk, upState, tables.up);
    StereoChunk<N> back;
    k.downsample2x(back, body, downState, tables.down);
    AppendBytes(bytes, body);
    AppendBytes(bytes, back);
  }
  AppendBytes(bytes, upState);
  AppendBytes(bytes, downState);
  return bytes;
}

template <int N>
Bytes RunLoudness(IsaBuild build) {
  // The table holds kernels made for one chunk size, reached through blocks, next to functions
  // such as loudnessGateUpdate that serve all of them.
  const LoudnessKernelTable& table = BRELVOX_ISA_TABLE(kLoudnessKernels, build);
  const LoudnessKernels<N>& k = table.blocks.template For<N>();
  auto frontEnd = std::make_unique<LoudnessFrontEnd>();
  auto state = std::make_unique<LoudnessRunningState>();
  auto readings = std::make_unique<LoudnessReadings>();
  // The front end and the history have to be set up before the first block, since the loop below
  // reads both records.
  InitFirStage48(*frontEnd);
  frontEnd->gateWindowBlocks = 7;
  readings->history.Reset();
  PeakOversamplerState oversampler{};
  // 0.25 s: more than two updates for every N.
  const int blocks = 24000 / (2 * N);
  // A block holds 2 * N frames, and the division drops a partial one: N = 32 gives 375 blocks, N =
  // 256 gives 46.
  const std::vector<float> x = test::RandomFloats(size_t(blocks) * 4 * N, 50 + N);
  Bytes bytes;
  for (int b = 0; b < blocks; ++b) {
    const StereoBlock<N> block = test::BlockAt<StereoBlock<N>>(x, b);
    StereoBlock192<N> fast;
    // Has to come first: the measuring step takes the filtered block fast along with the original
    // one.
    k.filterBlock64(fast, block, oversampler, frontEnd->packedFir);
    k.loudnessMeasureStep(block, fast, *state, *frontEnd, *readings);
    AppendBytes(bytes, fast);
  }
  // Runs once after the last block, and before the state and readings are stored, so its effect on
  // them is compared too.
  table.loudnessGateUpdate(*state, *frontEnd, *readings);
  AppendBytes(bytes, *state);
  AppendBytes(bytes, oversampler);
  // Picks the readings out as plain floats, so the history object is not compared byte by byte.
  const float values[6] = {readings->momentary, readings->shortTerm, readings->gated,
                           readings->peak400ms, readings->peak3s,   readings->peakWindow};
  AppendBytes(bytes, values);
  // Calls the gated mean directly as well, so that its full double result is compared before any
  // rounding to float.
  AppendBytes(bytes, table.gatedMeanDouble(state->momentaryRing, 2 * kLoudnessRingEntries, 1e-3));
  return bytes;
}

class DspCrossBuild : public test::CrossBuildTest {};

TEST_P(DspCrossBuild, GuardedSections) {
  test::LogCapture capture;  // the fault blocks log
  // The run function takes the build as its argument, so the same code and input serve the build
  // under test and the baseline. The template lambda instantiates it for each chunk size.
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunIir<N>); });
}

TEST_P(DspCrossBuild, GuardedCascades) {
  test::LogCapture capture;  // the fault blocks log
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunCascades<N>); });
}

// No log capture here: the input is finite noise without a planted NaN.
TEST_P(DspCrossBuild, Resamplers) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunResample<N>); });
}

TEST_P(DspCrossBuild, LoudnessMeasurement) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunLoudness<N>); });
}

// Parameterised tests run only once their suite is instantiated, so this has to name the fixture
// used by the TEST_P bodies above.
BRELVOX_CROSS_BUILD_SUITE(DspCrossBuild);

}  // namespace
}  // namespace brelvox
