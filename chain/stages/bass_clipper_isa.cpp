#include "chain/stages/bass_clipper.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "dsp/agc_blocks_isa.h"
#include "dsp/gain_ramp_kernels.h"
#include "dsp/iir_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

// Half 0 before the clamp, half 1 after it.
template <int N>
void CrossoverHalf(QuadBlock<N>& q, BassClipperState& state, const BassClipperSettings& s, int half) {
  if (state.highOrderInUse) GuardedIirQuadCascadeB9<N>(q, q, state.highOrder[half], s.highOrderSections);
  else GuardedIirQuadCascade<N>(q, q, state.crossover[half], &s.crossover);
}

void ClearSections(BassClipperState& state) {
  for (auto& half : state.crossover) half = {};
  for (auto& half : state.highOrder) half = {};
}

// The halves one after the other over the whole block, each guarded.
template <int N>
void RunHalvesInTurn(StereoBlock<N>& out, BassClipperState& state, const StereoBlock<N>& in,
                     const BassClipperSettings& s, BassClipperReport& report) {
  constexpr int kFrames = 2 * N;
  QuadBlock<N> q;
  for (int i = 0; i < kFrames; ++i) {
    q.s[4 * i] = q.s[4 * i + 2] = in.s[2 * i];
    q.s[4 * i + 1] = q.s[4 * i + 3] = in.s[2 * i + 1];
  }
  CrossoverHalf<N>(q, state, s, 0);
  StereoBlock<N> bass;
  for (int i = 0; i < kFrames; ++i) {
    bass.s[2 * i] = q.s[4 * i];
    bass.s[2 * i + 1] = q.s[4 * i + 1];
  }
  ApplyGainRamp<N>(bass.s, bass.s, &state.driveGain, &s.driveGain);
  kBlockDelayKernels.For<N>().meterBallisticsQuad(bass.s, state.meter, report.meter);
  for (float& v : bass.s) v = MinPs(1.0f, MaxPs(-1.0f, v));
  ApplyGainRamp<N>(bass.s, bass.s, &state.outputGain, &s.outputGain);
  for (int i = 0; i < kFrames; ++i) {
    q.s[4 * i] = bass.s[2 * i];
    q.s[4 * i + 1] = bass.s[2 * i + 1];
  }
  CrossoverHalf<N>(q, state, s, 1);
  for (int i = 0; i < kFrames; ++i) {
    out.s[2 * i] = q.s[4 * i] + q.s[4 * i + 2];
    out.s[2 * i + 1] = q.s[4 * i + 1] + q.s[4 * i + 3];
  }
}

// The normal order with both halves in one frame loop, the second kSkew
// frames behind the first, so their recursions overlap: each frame takes
// the operations of RunHalvesInTurn. The gain ramps give their gains by
// ramping a block of ones (g x 1 = g). Returns false, with every state as
// it was, when a half leaves the float range or a ramp silences the block;
// the halves then run in turn.
template <int N>
bool RunHalvesTogether(StereoBlock<N>& out, BassClipperState& state, const StereoBlock<N>& in,
                       const BassClipperSettings& s, BassClipperReport& report) {
  constexpr int kValues = 4 * N;
  if ((std::isnan(state.driveGain) && std::isnan(s.driveGain)) ||
      (std::isnan(state.outputGain) && std::isnan(s.outputGain)))
    return false;
  const float driveBefore = state.driveGain, outputBefore = state.outputGain;
  alignas(64) float ones[kValues], drive[kValues], output[kValues];
  for (float& v : ones) v = 1.0f;
  ApplyGainRamp<N>(drive, ones, &state.driveGain, &s.driveGain);
  ApplyGainRamp<N>(output, ones, &state.outputGain, &s.outputGain);

  using Half = iir_detail::LaneGroup<double, 4, 0, 4, 1>;
  using D = Half::V;
  typedef float F4 __attribute__((vector_size(16)));
  typedef float F2 __attribute__((vector_size(8)));
  Half first(state.crossover[0].sections, &s.crossover);
  Half second(state.crossover[1].sections, &s.crossover);
  typedef int64_t M __attribute__((vector_size(sizeof(D))));
  const D max = D{} + static_cast<double>(FLT_MAX);
  const __m128 one = _mm_set1_ps(1.0f), minusOne = _mm_set1_ps(-1.0f);
  M bad = M{};
  // |y| beyond the float range, or NaN.
  auto track = [&](const D& y) { bad |= ~((D)((M)y & INT64_MAX) <= max); };
  StereoBlock<N> driven, y;
  // The second half's input of each frame, which it takes kSkew frames
  // later, so that the rounding, gains and widening between the halves are
  // done by then.
  constexpr int kSkew = 6;
  alignas(16) float between[2 * kValues];
  // The first half's steps after its section at frame i / 2: split's lanes
  // 0 and 1 the bass, 2 and 3 the upper band.
  auto clipBass = [&](int i, const F4& split) {
    F2 g, h;
    std::memcpy(&g, drive + i, sizeof g);
    std::memcpy(&h, output + i, sizeof h);
    const F4 bass = __builtin_shufflevector(g, g, 0, 1, 0, 1) * split;
    std::memcpy(driven.s + i, &bass, sizeof(F2));
    // MinPs(1, MaxPs(-1, bass)), then the output gain.
    const F4 clamped = (F4)_mm_min_ps(one, _mm_max_ps(minusOne, (__m128)bass));
    const F4 scaled = __builtin_shufflevector(h, h, 0, 1, 0, 1) * clamped;
    const F4 next = __builtin_shufflevector(scaled, split, 0, 1, 6, 7);
    std::memcpy(between + 2 * i, &next, sizeof next);
  };
  // The second half's after its section: the two bands added.
  auto joinBands = [&](int i, const F4& joined) {
    const F4 sum = joined + __builtin_shufflevector(joined, joined, 2, 3, 2, 3);
    std::memcpy(y.s + i, &sum, sizeof(F2));
  };
  auto firstHalf = [&](int t) {
    const int i = 2 * t;
    F2 x;
    std::memcpy(&x, in.s + i, sizeof x);
    D v;
    fast_math::Widen(v, __builtin_shufflevector(x, x, 0, 1, 0, 1));
    first.Run(v);
    track(v);
    clipBass(i, __builtin_convertvector(v, F4));
  };
  auto secondHalf = [&](int t) {
    const int i = 2 * t;
    F4 x;
    std::memcpy(&x, between + 2 * i, sizeof x);
    D v;
    fast_math::Widen(v, x);
    second.Run(v);
    track(v);
    joinBands(i, __builtin_convertvector(v, F4));
  };
#ifdef __AVX512F__
  // Where both halves have a frame, their section runs once over eight
  // lanes: the first half's frame t in the lower four, the second half's
  // frame t - kSkew in the upper four (the coefficients are the same).
  constexpr int kFrames = kValues / 2;
  for (int t = 0; t < kSkew; ++t) firstHalf(t);
  __mmask8 badBoth = 0;
  {
    typedef double D8 __attribute__((vector_size(64)));
    typedef int64_t M8 __attribute__((vector_size(64)));
    typedef float F8 __attribute__((vector_size(32)));
    D8 c[5], h[5];
    for (int k = 0; k < 5; ++k) {
      c[k] = __builtin_shufflevector(first.c[0][k], first.c[0][k], 0, 1, 2, 3, 4, 5, 6, 7);
      h[k] = __builtin_shufflevector(first.h[0][k], second.h[0][k], 0, 1, 2, 3, 4, 5, 6, 7);
    }
    const __m512d max8 = _mm512_set1_pd(static_cast<double>(FLT_MAX));
    for (int t = kSkew; t < kFrames; ++t) {
      const int i = 2 * t, j = 2 * (t - kSkew);
      F2 x;
      F4 b;
      std::memcpy(&x, in.s + i, sizeof x);
      std::memcpy(&b, between + 2 * j, sizeof b);
      const F4 doubled = __builtin_shufflevector(x, x, 0, 1, 0, 1);
      D8 v;
      fast_math::Widen(v, __builtin_shufflevector(doubled, b, 0, 1, 2, 3, 4, 5, 6, 7));
      D8 r;
      iir_detail::SectionOutput(r, c, h, v);
      iir_detail::MoveHistory(h, v, r);
      badBoth |= _mm512_cmp_pd_mask(__m512d((M8)r & INT64_MAX), max8, _CMP_NLE_UQ);
      const F8 both = __builtin_convertvector(r, F8);
      clipBass(i, __builtin_shufflevector(both, both, 0, 1, 2, 3));
      joinBands(j, __builtin_shufflevector(both, both, 4, 5, 6, 7));
    }
    for (int k = 0; k < 5; ++k) {
      first.h[0][k] = __builtin_shufflevector(h[k], h[k], 0, 1, 2, 3);
      second.h[0][k] = __builtin_shufflevector(h[k], h[k], 4, 5, 6, 7);
    }
  }
  for (int t = kFrames - kSkew; t < kFrames; ++t) secondHalf(t);
  bool clean = badBoth == 0;
#else
  iir_detail::RunSkewed<kSkew, kValues / 2>(firstHalf, secondHalf);
  bool clean = true;
#endif
  for (int l = 0; l < 4; ++l) clean = clean && bad[l] == 0;
  if (!clean) {
    state.driveGain = driveBefore;
    state.outputGain = outputBefore;
    return false;
  }
  first.Store(state.crossover[0].sections);
  second.Store(state.crossover[1].sections);
  state.crossover[0].faultLatched = state.crossover[1].faultLatched = 0;
  kBlockDelayKernels.For<N>().meterBallisticsQuad(driven.s, state.meter, report.meter);
  out = y;
  return true;
}

template <int N>
void BassClipperProcess(StereoBlock<N>& out, BassClipperState& state, const StereoBlock<N>& in,
                        const BassClipperSettings& s, BassClipperReport& report) {
  if (!s.enabled) {
    ClearSections(state);
    state.meter = kOverLevelMeterIdle;
    for (float& v : report.meter) v = 1.0f;
    out = in;
    return;
  }
  if (s.highOrder != state.highOrderInUse) {
    ClearSections(state);
    state.highOrderInUse = s.highOrder;
  }
  if (state.highOrderInUse || !RunHalvesTogether<N>(out, state, in, s, report))
    RunHalvesInTurn<N>(out, state, in, s, report);
}

template <int N>
constexpr BassClipperKernels<N> MakeKernels() {
  return {&BassClipperProcess<N>};
}

}  // namespace

constinit const BassClipperKernelTable kBassClipperKernels BRELVOX_PER_CHUNK_SIZE(MakeKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
