// Every kernel of the guarded sections, the resamplers and the loudness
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

BiquadPairCoeffs Section(double r, double theta, double b1) {
  BiquadPairCoeffs c{};
  SetBiquadCoeffsStereo(1, c, r * r, -2 * r * std::cos(theta), 0.25, b1, 0.5);
  SetBiquadCoeffsStereo(2, c, r * r * 0.9, -2 * r * std::cos(theta * 1.1), 0.2, -b1, 0.6);
  return c;
}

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
  blocks[2].s[7] = NAN;
  return blocks;
}

template <int N>
Bytes RunIir(IsaBuild build) {
  const IirKernels<N>& k = BRELVOX_ISA_TABLE(kIirKernels, build).template For<N>();
  Bytes bytes;
  BiquadPairCoeffs sections[8];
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
  r6.sections[0].c[kMinusA1][0] = 1.7;
  r2.sections[1].c[kMinusA1][1] = 1.7f;

  BiquadCascadeState<6> s6{}, q6{};
  BiquadCascadeState<8> s8{};
  BiquadCascadeStateFloat<2> s2{}, q2{};
  OnePolePairState s1{};
  BiquadPairState single[2] = {}, fused6[6] = {}, fused8[8] = {};
  BiquadPairStateFloat singleF{};
  for (const StereoBlock<N>& in : TestBlocks<N>(N)) {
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
    k.biquad(d, in, single[0], sections[0]);
    k.biquadFromDouble(e, d, single[1], sections[1]);
    k.cascade6(d, e, fused6, c6.sections);
    k.cascade8(e, d, fused8, c8.sections);
    k.biquadFloat(f, in, singleF, c2.sections[0]);
    AppendBytes(bytes, d);
    AppendBytes(bytes, e);
    AppendBytes(bytes, f);
    k.storeFloatFrames(f, e);
    AppendBytes(bytes, f);
  }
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

template <int N>
Bytes RunResample(IsaBuild build) {
  const ResampleKernels<N>& k = BRELVOX_ISA_TABLE(kResampleKernels, build).template For<N>();
  const test::ResamplerTables tables;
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
  const LoudnessKernelTable& table = BRELVOX_ISA_TABLE(kLoudnessKernels, build);
  const LoudnessKernels<N>& k = table.blocks.template For<N>();
  auto frontEnd = std::make_unique<LoudnessFrontEnd>();
  auto state = std::make_unique<LoudnessRunningState>();
  auto readings = std::make_unique<LoudnessReadings>();
  InitFirStage48(*frontEnd);
  frontEnd->gateWindowBlocks = 7;
  readings->history.Reset();
  PeakOversamplerState oversampler{};
  // 0.25 s: more than two updates for every N.
  const int blocks = 24000 / (2 * N);
  const std::vector<float> x = test::RandomFloats(size_t(blocks) * 4 * N, 50 + N);
  Bytes bytes;
  for (int b = 0; b < blocks; ++b) {
    const StereoBlock<N> block = test::BlockAt<StereoBlock<N>>(x, b);
    StereoBlock192<N> fast;
    k.filterBlock64(fast, block, oversampler, frontEnd->packedFir);
    k.loudnessMeasureStep(block, fast, *state, *frontEnd, *readings);
    AppendBytes(bytes, fast);
  }
  table.loudnessGateUpdate(*state, *frontEnd, *readings);
  AppendBytes(bytes, *state);
  AppendBytes(bytes, oversampler);
  const float values[6] = {readings->momentary, readings->shortTerm, readings->gated,
                           readings->peak400ms, readings->peak3s,   readings->peakWindow};
  AppendBytes(bytes, values);
  AppendBytes(bytes, table.gatedMeanDouble(state->momentaryRing, 2 * kLoudnessRingEntries, 1e-3));
  return bytes;
}

class DspCrossBuild : public test::CrossBuildTest {};

TEST_P(DspCrossBuild, GuardedSections) {
  test::LogCapture capture;  // the fault blocks log
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunIir<N>); });
}

TEST_P(DspCrossBuild, Resamplers) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunResample<N>); });
}

TEST_P(DspCrossBuild, LoudnessMeasurement) {
  ForEachChunkSize([&]<int N>() { ExpectSameAsBaseline(&RunLoudness<N>); });
}

BRELVOX_CROSS_BUILD_SUITE(DspCrossBuild);

}  // namespace
}  // namespace brelvox
