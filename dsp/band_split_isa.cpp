#include "dsp/band_split.h"
#include "dsp/iir.h"
#include "dsp/iir_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
const IirKernels<N>& Iir() {
  return kIirKernels.template For<N>();
}

// Crossover 1: the input pair in both halves of a four-lane block, through
// the two double quad sections (lanes 0, 1 low-pass, lanes 2, 3 high-pass).
// In the AVX builds both sections run in one pass; when either leaves the
// float range the block runs again, one guarded section after the other.
template <int N>
void FirstCrossover(const StereoBlock<N>& in, BiquadQuadCascadeState<1> (&state)[2], const QuadCrossover& x,
                    QuadBlock<N>& out) {
  if (iir_detail::kWavefrontBuild && iir_detail::RunDoubledStereoPair<2 * N>(out.s, in.s, state[0].sections[0], state[1].sections[0],
                                              x.sections[0], x.sections[1])) {
    state[0].faultLatched = 0;
    state[1].faultLatched = 0;
    return;
  }
  QuadBlock<N> quad, first;
  for (int n = 0; n < 2 * N; ++n) {
    quad.s[4 * n] = quad.s[4 * n + 2] = in.s[2 * n];
    quad.s[4 * n + 1] = quad.s[4 * n + 3] = in.s[2 * n + 1];
  }
  Iir<N>().guardedQuadCascade(first, quad, state[0], &x.sections[0]);
  Iir<N>().guardedQuadCascade(out, first, state[1], &x.sections[1]);
}

// Widens by a copy of the top band (the last two lanes), then splits it by
// one crossover: the wide section over all W lanes (allpass below, low-pass
// on the band, high-pass on its copy), then the four-lane section over the
// band and its copy (lanes W - 4 .. W - 1). Both sections run in one pass;
// when either leaves the float range the block runs again from the
// histories before, one guarded section after the other.
template <int N, int W>
void SplitTopBand(const LaneBlock<W - 2, N>& in, BandSplitSectionState<W>& wideState,
                  BandSplitSectionState<4>& narrowState, const LaneCrossover<W>& x, LaneBlock<W, N>& out) {
  const BiquadLaneHistory<W> wideBefore = wideState.sections[0];
  const BiquadLaneHistory<4> narrowBefore = narrowState.sections[0];
  iir_detail::RunSplitPair<W, 2 * N>(out.s, in.s, wideState.sections[0], narrowState.sections[0], x.wide, x.narrow);
  if (iir_detail::InFloatRange(wideState.sections[0].s[kY1], W) &&
      iir_detail::InFloatRange(narrowState.sections[0].s[kY1], 4)) {
    wideState.faultLatched = 0;
    narrowState.faultLatched = 0;
    return;
  }
  wideState.sections[0] = wideBefore;
  narrowState.sections[0] = narrowBefore;
  for (int n = 0; n < 2 * N; ++n) {
    const float* src = in.s + (W - 2) * n;
    float* dst = out.s + W * n;
    for (int l = 0; l < W - 2; ++l) dst[l] = src[l];
    dst[W - 2] = src[W - 4];
    dst[W - 1] = src[W - 3];
  }
  (Iir<N>().*GuardedBandSplitMember<N, W>())(out, out, wideState, x.wide);
  QuadBlock<N> pair;
  for (int n = 0; n < 2 * N; ++n)
    for (int l = 0; l < 4; ++l) pair.s[4 * n + l] = out.s[W * n + W - 4 + l];
  (Iir<N>().*GuardedBandSplitMember<N, 4>())(pair, pair, narrowState, x.narrow);
  for (int n = 0; n < 2 * N; ++n)
    for (int l = 0; l < 4; ++l) out.s[W * n + W - 4 + l] = pair.s[4 * n + l];
}

template <int N>
void SplitThreeBands(const StereoBlock<N>& in, BandSplitState3& state, const BandSplitCoeffs3& coeffs,
                     BandBlock<N, 3>& out) {
  QuadBlock<N> b2;
  FirstCrossover<N>(in, state.x1, coeffs.x1, b2);
  SplitTopBand<N, 6>(b2, state.x2Wide, state.x2Narrow, coeffs.x2, out);
}

template <int N>
void SplitSixBands(const StereoBlock<N>& in, BandSplitState6& state, const BandSplitCoeffs6& coeffs,
                   BandBlock<N>& out) {
  QuadBlock<N> b2;
  LaneBlock<6, N> b3;
  LaneBlock<8, N> b4;
  LaneBlock<10, N> b5;
  FirstCrossover<N>(in, state.x1, coeffs.x1, b2);
  SplitTopBand<N, 6>(b2, state.x2Wide, state.x2Narrow, coeffs.x2, b3);
  SplitTopBand<N, 8>(b3, state.x3Wide, state.x3Narrow, coeffs.x3, b4);
  SplitTopBand<N, 10>(b4, state.x4Wide, state.x4Narrow, coeffs.x4, b5);
  SplitTopBand<N, 12>(b5, state.x5Wide, state.x5Narrow, coeffs.x5, out);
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
