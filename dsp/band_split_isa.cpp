#include "dsp/band_split.h"
#include "dsp/iir.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
const IirKernels<N>& Iir() {
  return kIirKernels.template For<N>();
}

// The guarded float section of W lanes.
template <int N, int W>
void GuardedLaneSection(LaneBlock<W, N>& block, BandSplitSectionState<W>& state, const BiquadLaneCoeffs<W>& coeffs) {
  const IirKernels<N>& k = Iir<N>();
  if constexpr (W == 4) k.guardedBandSplit(block, block, state, coeffs);
  else if constexpr (W == 6) k.guardedBandSplitB(block, block, state, coeffs);
  else if constexpr (W == 8) k.guardedBandSplitC(block, block, state, coeffs);
  else if constexpr (W == 10) k.guardedBandSplitD(block, block, state, coeffs);
  else k.guardedBandSplitE(block, block, state, coeffs);
}

// Crossover 1: the input pair in both halves of a four-lane block, through
// the two double quad sections (lanes 0, 1 low-pass, lanes 2, 3 high-pass),
// widened to six lanes with a copy of the upper pair.
template <int N>
void FirstCrossover(const StereoBlock<N>& in, BiquadQuadCascadeState<1> (&state)[2], const QuadCrossover& x,
                    LaneBlock<6, N>& out) {
  QuadBlock<N> quad, first, second;
  for (int n = 0; n < 2 * N; ++n) {
    quad.s[4 * n] = quad.s[4 * n + 2] = in.s[2 * n];
    quad.s[4 * n + 1] = quad.s[4 * n + 3] = in.s[2 * n + 1];
  }
  Iir<N>().guardedQuadCascade(first, quad, state[0], &x.sections[0]);
  Iir<N>().guardedQuadCascade(second, first, state[1], &x.sections[1]);
  for (int n = 0; n < 2 * N; ++n) {
    for (int l = 0; l < 4; ++l) out.s[6 * n + l] = second.s[4 * n + l];
    out.s[6 * n + 4] = second.s[4 * n + 2];
    out.s[6 * n + 5] = second.s[4 * n + 3];
  }
}

// The split of the top band by one crossover: the wide section over all W
// lanes (allpass below, low-pass on the band, high-pass on its copy), then
// the four-lane section over the band and its copy (lanes W - 4 .. W - 1).
template <int N, int W>
void SplitTopBand(LaneBlock<W, N>& block, BandSplitSectionState<W>& wideState, BandSplitSectionState<4>& narrowState,
                  const LaneCrossover<W>& x) {
  GuardedLaneSection<N, W>(block, wideState, x.wide);
  QuadBlock<N> pair;
  for (int n = 0; n < 2 * N; ++n)
    for (int l = 0; l < 4; ++l) pair.s[4 * n + l] = block.s[W * n + W - 4 + l];
  GuardedLaneSection<N, 4>(pair, narrowState, x.narrow);
  for (int n = 0; n < 2 * N; ++n)
    for (int l = 0; l < 4; ++l) block.s[W * n + W - 4 + l] = pair.s[4 * n + l];
}

// Widens by a copy of the top band (the last two lanes), then splits it.
template <int N, int W>
void NextCrossover(const LaneBlock<W - 2, N>& in, BandSplitSectionState<W>& wideState,
                   BandSplitSectionState<4>& narrowState, const LaneCrossover<W>& x, LaneBlock<W, N>& out) {
  for (int n = 0; n < 2 * N; ++n) {
    const float* src = in.s + (W - 2) * n;
    float* dst = out.s + W * n;
    for (int l = 0; l < W - 2; ++l) dst[l] = src[l];
    dst[W - 2] = src[W - 4];
    dst[W - 1] = src[W - 3];
  }
  SplitTopBand<N, W>(out, wideState, narrowState, x);
}

template <int N>
void SplitThreeBands(const StereoBlock<N>& in, BandSplitState3& state, const BandSplitCoeffs3& coeffs,
                     BandBlock<N, 3>& out) {
  FirstCrossover<N>(in, state.x1, coeffs.x1, out);
  SplitTopBand<N, 6>(out, state.x2Wide, state.x2Narrow, coeffs.x2);
}

template <int N>
void SplitSixBands(const StereoBlock<N>& in, BandSplitState6& state, const BandSplitCoeffs6& coeffs,
                   BandBlock<N>& out) {
  LaneBlock<6, N> b3;
  LaneBlock<8, N> b4;
  LaneBlock<10, N> b5;
  FirstCrossover<N>(in, state.x1, coeffs.x1, b3);
  SplitTopBand<N, 6>(b3, state.x2Wide, state.x2Narrow, coeffs.x2);
  NextCrossover<N, 8>(b3, state.x3Wide, state.x3Narrow, coeffs.x3, b4);
  NextCrossover<N, 10>(b4, state.x4Wide, state.x4Narrow, coeffs.x4, b5);
  NextCrossover<N, 12>(b5, state.x5Wide, state.x5Narrow, coeffs.x5, out);
}

template <int N>
void SplitStageBands(const StereoBlock<N>& in, BandSplitState6& state, const BandSplitCoeffs6& coeffs,
                     BandBlock<N>& out) {
  if (!coeffs.enabled) {
    out = BandBlock<N>{};
    for (int n = 0; n < 2 * N; ++n) {
      out.s[kBandRecordFloats * n] = in.s[2 * n];
      out.s[kBandRecordFloats * n + 1] = in.s[2 * n + 1];
    }
    state = BandSplitState6{};
    return;
  }
  if (!coeffs.matrix) {
    SplitSixBands<N>(in, state, coeffs, out);
    return;
  }
  StereoBlock<N> ms;
  for (int n = 0; n < 2 * N; ++n) {
    const float l = in.s[2 * n], r = in.s[2 * n + 1];
    ms.s[2 * n] = (l + r) * 0.5f;
    ms.s[2 * n + 1] = (l - r) * 0.5f;
  }
  SplitSixBands<N>(ms, state, coeffs, out);
}

template <int N>
constexpr BandSplitKernels<N> MakeBandSplitKernels() {
  return {&SplitThreeBands<N>, &SplitSixBands<N>, &SplitStageBands<N>};
}

}  // namespace

constinit const BandSplitKernelTable kBandSplitKernels BRELVOX_PER_CHUNK_SIZE(MakeBandSplitKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
