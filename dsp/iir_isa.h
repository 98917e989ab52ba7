// Guarded IIR sections of one processing build (see dsp/iir.h). The kernel
// names carry the 64 and 128 frames of the blocks for 32-frame chunks; the
// templates take the chunk size N and work on blocks of 2N and 4N frames.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include <immintrin.h>

#include "core/log.h"
#include "dsp/block_math_isa.h"
#include "dsp/fast_math_kernels.h"
#include "dsp/iir.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace iir_detail {

// One section's output from its input v: y = b2 x[n-2] + b1 x[n-1] + b0 v +
// (-a2) y[n-2] + (-a1) y[n-1], left to right; then the histories move on.
template <class V>
[[gnu::always_inline]] inline void SectionOutput(V& y, const V (&c)[5], const V (&h)[5], const V& v) {
  y = c[kB2] * h[kX2];
  y = y + c[kB1] * h[kX1];
  y = y + c[kB0] * v;
  y = y + c[kMinusA2] * h[kY2];
  y = y + c[kMinusA1] * h[kY1];
}
template <class V>
[[gnu::always_inline]] inline void MoveHistory(V (&h)[5], const V& v, const V& y) {
  h[kX3] = h[kX2];
  h[kX2] = h[kX1];
  h[kX1] = v;
  h[kY2] = h[kY1];
  h[kY1] = y;
}

typedef float Float4 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));

// The Width values at p as T (floats widen exactly to doubles).
template <class T, int Width, class V, class In>
[[gnu::always_inline]] inline void LoadLanes(V& v, const In* p) {
  if constexpr (std::is_same_v<T, In>) {
    std::memcpy(&v, p, sizeof v);
  } else if constexpr (std::is_same_v<T, double> && Width == 2) {
    // One widening of both values in place of two.
    v = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  } else {
    typedef In VIn __attribute__((vector_size(sizeof(In) * Width)));
    VIn x;
    std::memcpy(&x, p, sizeof x);
    if constexpr (std::is_same_v<V, Double4>) {
      fast_math::Widen(v, x);
    } else {
      v = __builtin_convertvector(x, V);
    }
  }
}

// Sections sections over the lanes [First, First + Width) of Lanes
// interleaved lanes, frame by frame: section s + 1 takes the output of
// section s for the same frame. Per lane SectionOutput in T, every product
// formed. The lanes are independent and sit side by side in one vector of
// Width values, whose element-wise operations give the same bits in every
// build.
template <class T, int Lanes, int First, int Width, int Sections>
struct LaneGroup {
  typedef T V __attribute__((vector_size(sizeof(T) * Width)));
  V c[Sections][5], h[Sections][5];

  [[gnu::always_inline]] LaneGroup(const BiquadSectionHistory<T, Lanes>* states,
                                   const BiquadSectionCoeffs<T, Lanes>* coeffs) {
    for (int s = 0; s < Sections; ++s)
      for (int k = 0; k < 5; ++k) {
        std::memcpy(&c[s][k], &coeffs[s].c[k][First], sizeof(V));
        std::memcpy(&h[s][k], &states[s].s[k][First], sizeof(V));
      }
  }
  // v becomes the output of the last section for input v.
  [[gnu::always_inline]] void Run(V& v) {
    for (int s = 0; s < Sections; ++s) {
      V y;
      SectionOutput(y, c[s], h[s], v);
      MoveHistory(h[s], v, y);
      v = y;
    }
  }
  template <class In>
  [[gnu::always_inline]] void Frame(T* out, const In* in, int n) {
    V v;
    LoadLanes<T, Width>(v, in + n * Lanes + First);
    Run(v);
    std::memcpy(out + n * Lanes + First, &v, sizeof v);
  }
  [[gnu::always_inline]] void Store(BiquadSectionHistory<T, Lanes>* states) const {
    for (int s = 0; s < Sections; ++s)
      for (int k = 0; k < 5; ++k) std::memcpy(&states[s].s[k][First], &h[s][k], sizeof(V));
  }
};

// Frames frames over the lanes [0, Width) and, when Width < Lanes, over
// [Width, Lanes) in the same pass, so the two groups' recursions overlap.
// out may be in: a frame's groups read and write their own lanes.
template <class T, int Lanes, int Width, int Sections, int Frames, class In>
inline void RunLaneGroups(T* out, const In* in, BiquadSectionHistory<T, Lanes>* states,
                          const BiquadSectionCoeffs<T, Lanes>* coeffs) {
  LaneGroup<T, Lanes, 0, Width, Sections> first(states, coeffs);
  if constexpr (Width == Lanes) {
    for (int n = 0; n < Frames; ++n) first.Frame(out, in, n);
  } else {
    LaneGroup<T, Lanes, Width, Lanes - Width, Sections> second(states, coeffs);
    for (int n = 0; n < Frames; ++n) {
      first.Frame(out, in, n);
      second.Frame(out, in, n);
    }
    second.Store(states);
  }
  first.Store(states);
}

// The split of a band block's top band: the wide section over the W lanes
// of in widened by a copy of its last two lanes (W - 2 lanes a frame), then
// the narrow section over the last four lanes of the wide output. At step t
// the wide section takes frame t and the narrow one frame t - 1, the wide
// output of the step before, so the two recursions overlap; the last four
// lanes form a group of their own so that output stays in a register. Every
// value takes the operations of the two sections run one after the other.
// out must not be in.
template <int W, int Frames>
inline void RunSplitPair(float* out, const float* in, BiquadSectionHistory<float, W>& wideState,
                         BiquadSectionHistory<float, 4>& narrowState, const BiquadSectionCoeffs<float, W>& wide,
                         const BiquadSectionCoeffs<float, 4>& narrow) {
  constexpr int kHead = W - 4;
  constexpr int kHeadFirst = int(std::bit_floor(unsigned(kHead)));
  constexpr int kHeadRest = kHead - kHeadFirst;
  static_assert(kHeadRest == 0 || std::has_single_bit(unsigned(kHeadRest)));
  constexpr int kIn = W - 2;
  LaneGroup<float, W, 0, kHeadFirst, 1> head(&wideState, &wide);
  LaneGroup<float, W, kHeadFirst, (kHeadRest > 0 ? kHeadRest : 1), 1> rest(&wideState, &wide);
  LaneGroup<float, W, kHead, 4, 1> tail(&wideState, &wide);
  LaneGroup<float, 4, 0, 4, 1> bottom(&narrowState, &narrow);
  typedef LaneGroup<float, 4, 0, 4, 1>::V V4;
  typedef float V2 __attribute__((vector_size(8)));
  // The wide section on frame t; its last four lanes stay in top.
  auto wideFrame = [&](int t, V4& top) {
    const float* x = in + t * kIn;
    float* y = out + t * W;
    typename decltype(head)::V a;
    std::memcpy(&a, x, sizeof a);
    head.Run(a);
    std::memcpy(y, &a, sizeof a);
    if constexpr (kHeadRest > 0) {
      typename decltype(rest)::V b;
      std::memcpy(&b, x + kHeadFirst, sizeof b);
      rest.Run(b);
      std::memcpy(y + kHeadFirst, &b, sizeof b);
    }
    V2 band;
    std::memcpy(&band, x + kHead, sizeof band);
    top = __builtin_shufflevector(band, band, 0, 1, 0, 1);
    tail.Run(top);
  };
  V4 top;
  wideFrame(0, top);
  for (int t = 1; t < Frames; ++t) {
    bottom.Run(top);
    std::memcpy(out + (t - 1) * W + kHead, &top, sizeof top);
    wideFrame(t, top);
  }
  bottom.Run(top);
  std::memcpy(out + (Frames - 1) * W + kHead, &top, sizeof top);
  head.Store(&wideState);
  if constexpr (kHeadRest > 0) rest.Store(&wideState);
  tail.Store(&wideState);
  bottom.Store(&narrowState);
}

// Whether every float of values is below FLT_MAX in magnitude (a NaN is
// not). A double that rounds to such a float is within the float range.
template <int Count>
inline bool BelowFloatMax(const float* values) {
  typedef float F8 __attribute__((vector_size(32)));
  typedef int32_t I8 __attribute__((vector_size(32)));
  static_assert(Count % 8 == 0);
  const F8 max = F8{} + FLT_MAX;
  I8 ok = ~I8{};
  for (int i = 0; i < Count; i += 8) {
    F8 v;
    std::memcpy(&v, values + i, sizeof v);
    ok &= (v < max) & (v > -max);
  }
  int32_t lanes[8];
  std::memcpy(lanes, &ok, sizeof lanes);
  int32_t all = -1;
  for (int32_t lane : lanes) all &= lane;
  return all != 0;
}

// first(t) for every frame t of Frames and second(t) Skew frames behind it,
// the two interleaved: second(t) only ever reads what first(t) wrote.
template <int Skew, int Frames, class First, class Second>
[[gnu::always_inline]] inline void RunSkewed(First&& first, Second&& second) {
  static_assert(Frames >= Skew);
  for (int t = 0; t < Skew; ++t) first(t);
  for (int t = Skew; t < Frames; ++t) {
    second(t - Skew);
    first(t);
  }
  for (int t = Frames - Skew; t < Frames; ++t) second(t);
}

// Two double sections over the stereo frames of in doubled to four lanes
// (left, right, left, right), in one skewed pass: at step t the first
// section takes frame t and the second frame t - kSkew, the first's output
// rounded to float, so the two recursions overlap. The skew covers the
// rounding and widening between the sections, so the second's operations
// do not wait on them. Every value takes the operations of the two guarded
// four-lane cascades one after the other while both stay clean. Returns
// whether every output of both rounds to a float below FLT_MAX in magnitude
// (then every double output is within the float range, and the guarded
// cascades are clean); only then are the histories stored. out is written
// in either case.
template <int Frames>
inline bool RunDoubledStereoPair(float* out, const float* in, BiquadSectionHistory<double, 4>& firstState,
                                 BiquadSectionHistory<double, 4>& secondState,
                                 const BiquadSectionCoeffs<double, 4>& firstCoeffs,
                                 const BiquadSectionCoeffs<double, 4>& secondCoeffs) {
  using Group = LaneGroup<double, 4, 0, 4, 1>;
  constexpr int kSkew = 6;
  Group first(&firstState, &firstCoeffs), second(&secondState, &secondCoeffs);
  alignas(32) float between[4 * Frames];
  auto firstFrame = [&](int t) {
    // The pair widened once, then doubled.
    __m128d pair;
    LoadLanes<double, 2>(pair, in + 2 * t);
    Double4 v = Double4(_mm256_set_m128d(pair, pair));
    first.Run(v);
    const Float4 y = __builtin_convertvector(v, Float4);
    std::memcpy(between + 4 * t, &y, sizeof y);
  };
  auto secondFrame = [&](int t) {
    Float4 x;
    std::memcpy(&x, between + 4 * t, sizeof x);
    Double4 v;
    fast_math::Widen(v, x);
    second.Run(v);
    const Float4 y = __builtin_convertvector(v, Float4);
    std::memcpy(out + 4 * t, &y, sizeof y);
  };
  RunSkewed<kSkew, Frames>(firstFrame, secondFrame);
  if (!BelowFloatMax<4 * Frames>(between) || !BelowFloatMax<4 * Frames>(out)) return false;
  first.Store(&firstState);
  second.Store(&secondState);
  return true;
}

// The same sections in wavefront order: at step t section s takes frame
// t - kSkew s, the output section s - 1 gave at step t - kSkew, so the
// sections of a step are independent and kPerVector of them sit side by side
// in one vector of kVectorBytes. Where one vector holds several sections it
// feeds itself; a skew of two steps keeps that path off the critical one.
// Every value takes the operations of LaneGroup in the same order, so
// the bits are the same. In the first and last kSkew (Sections - 1) steps
// the sections without a frame keep their histories; the sections that pad
// the last vector have zero coefficients and are never stored.
#ifdef __AVX512F__
constexpr int kVectorBytes = 64;
#else
constexpr int kVectorBytes = 32;
#endif
template <class T, int Lanes, int First, int Width, int Sections, int Frames, class In>
struct Wavefront {
  // Two or three sections run faster one per vector. Wider vectors pay only
  // where 32-byte ones would take more than three (the histories no longer
  // fit in registers).
  static constexpr int kPerNarrow = std::clamp(32 / int(sizeof(T) * Width), 1, Sections);
  static constexpr int kPerVector = Sections < 4                                  ? 1
                                    : (Sections + kPerNarrow - 1) / kPerNarrow <= 3 ? kPerNarrow
                                    : std::clamp(kVectorBytes / int(sizeof(T) * Width), 1, Sections);
  static constexpr int kGroups = (Sections + kPerVector - 1) / kPerVector;
  static constexpr int kSize = kPerVector * Width;
  static constexpr int kLastGroup = (Sections - 1) / kPerVector;
  static constexpr int kLastOffset = (Sections - 1) % kPerVector * Width;
  static constexpr int kSkew = kPerVector > 1 ? 2 : 1;
  static constexpr int kRamp = kSkew * (Sections - 1);
  static_assert(Frames > kRamp);
  typedef T V __attribute__((vector_size(sizeof(T) * kSize)));
  typedef std::conditional_t<sizeof(T) == 8, int64_t, int32_t> Int;
  typedef Int M __attribute__((vector_size(sizeof(T) * kSize)));
  typedef T Lane __attribute__((vector_size(sizeof(T) * Width)));

  // y[d]: the outputs of step t - 1 - d; start[g]: the first step of each
  // element's section.
  V c[kGroups][5], h[kGroups][5], y[kSkew][kGroups] = {};
  M start[kGroups];

  // Section and lane of element e of vector g.
  static constexpr int SectionOf(int g, int e) { return g * kPerVector + e / Width; }
  static constexpr int LaneOf(int e) { return First + e % Width; }

  [[gnu::always_inline]] Wavefront(const BiquadSectionHistory<T, Lanes>* states,
                                   const BiquadSectionCoeffs<T, Lanes>* coeffs) {
    for (int g = 0; g < kGroups; ++g) {
      Int index[kSize];
      for (int e = 0; e < kSize; ++e) index[e] = kSkew * SectionOf(g, e);
      std::memcpy(&start[g], index, sizeof index);
      for (int k = 0; k < 5; ++k) {
        if constexpr (kPerVector == 2) {
          // Two whole lanes a vector: no vector is put together in memory.
          const bool pair = 2 * g + 1 < Sections;
          Gather(c[g][k], coeffs[2 * g].c[k], pair ? coeffs[2 * g + 1].c[k] : nullptr);
          Gather(h[g][k], states[2 * g].s[k], pair ? states[2 * g + 1].s[k] : nullptr);
          continue;
        }
        if constexpr (kPerVector == 4) {
          const T* cp[4];
          const T* hp[4];
          for (int i = 0; i < 4; ++i) {
            const bool real = 4 * g + i < Sections;
            cp[i] = real ? coeffs[4 * g + i].c[k] : nullptr;
            hp[i] = real ? states[4 * g + i].s[k] : nullptr;
          }
          Gather4(c[g][k], cp);
          Gather4(h[g][k], hp);
          continue;
        }
        T cv[kSize] = {}, hv[kSize] = {};
        for (int e = 0; e < kSize; ++e) {
          if (SectionOf(g, e) >= Sections) continue;
          cv[e] = coeffs[SectionOf(g, e)].c[k][LaneOf(e)];
          hv[e] = states[SectionOf(g, e)].s[k][LaneOf(e)];
        }
        std::memcpy(&c[g][k], cv, sizeof cv);
        std::memcpy(&h[g][k], hv, sizeof hv);
      }
    }
  }
  // The lanes of a, then those of b (zeros without b).
  [[gnu::always_inline]] static void Gather(V& v, const T* a, const T* b) {
    Lane low, high{};
    std::memcpy(&low, a + First, sizeof low);
    if (b) std::memcpy(&high, b + First, sizeof high);
    Join(v, low, high, std::make_index_sequence<kSize>{});
  }
  template <std::size_t... I>
  [[gnu::always_inline]] static void Join(V& v, const Lane& low, const Lane& high, std::index_sequence<I...>) {
    v = __builtin_shufflevector(low, high, int(I)...);
  }
  // The lanes of the four rows p in turn (zeros for a null row), joined in
  // registers.
  [[gnu::always_inline]] static void Gather4(V& v, const T* const (&p)[4]) {
    Lane part[4];
    for (int i = 0; i < 4; ++i) {
      part[i] = Lane{};
      if (p[i]) std::memcpy(&part[i], p[i] + First, sizeof(Lane));
    }
    const auto low = Concat(part[0], part[1], std::make_index_sequence<2 * Width>{});
    const auto high = Concat(part[2], part[3], std::make_index_sequence<2 * Width>{});
    v = Concat(low, high, std::make_index_sequence<kSize>{});
  }
  template <class U, std::size_t... I>
  [[gnu::always_inline]] static auto Concat(const U& a, const U& b, std::index_sequence<I...>) {
    return __builtin_shufflevector(a, b, int(I)...);
  }

  [[gnu::always_inline]] void Store(BiquadSectionHistory<T, Lanes>* states) const {
    for (int g = 0; g < kGroups; ++g)
      for (int k = 0; k < 5; ++k) {
        T hv[kSize];
        std::memcpy(hv, &h[g][k], sizeof hv);
        for (int e = 0; e < kSize; ++e)
          if (SectionOf(g, e) < Sections) states[SectionOf(g, e)].s[k][LaneOf(e)] = hv[e];
      }
  }

  // The last block of prev, then cur but its last block.
  template <std::size_t... I>
  [[gnu::always_inline]] static void ShiftIn(V& v, const V& prev, const V& cur, std::index_sequence<I...>) {
    v = __builtin_shufflevector(prev, cur, (int(I) + kSize - Width)...);
  }
  // x, then cur but its last block: what ShiftIn gives with x last in prev.
  template <std::size_t... I>
  [[gnu::always_inline]] static void Enter(V& v, const Lane& x, const V& cur, std::index_sequence<I...>) {
    if constexpr (kPerVector == 1) {
      v = x;
    } else if constexpr (kPerVector > 2) {
#ifdef __AVX512F__
      if constexpr (std::is_same_v<T, double> && kSize == 8 && Width == 2) {
        // One permute; x need not go through memory to fill a vector.
        const __m512i index = _mm512_set_epi64(13, 12, 11, 10, 9, 8, 1, 0);
        v = _mm512_permutex2var_pd(_mm512_castpd128_pd512(x), index, cur);
        return;
      }
#endif
      V spread;
      Spread(spread, x, std::make_index_sequence<kSize>{});
      ShiftIn(v, spread, cur, std::make_index_sequence<kSize>{});
    } else {
      Lane low;
      TakeFirst(low, cur, std::make_index_sequence<Width>{});
      v = __builtin_shufflevector(x, low, int(I)...);
    }
  }
  // x in every block.
  template <std::size_t... I>
  [[gnu::always_inline]] static void Spread(V& v, const Lane& x, std::index_sequence<I...>) {
    v = __builtin_shufflevector(x, x, int(I % Width)...);
  }
  template <std::size_t... I>
  [[gnu::always_inline]] static void TakeFirst(Lane& x, const V& v, std::index_sequence<I...>) {
    x = __builtin_shufflevector(v, v, int(I)...);
  }
  // The block of the last section.
  template <std::size_t... I>
  [[gnu::always_inline]] static void TakeLast(Lane& x, const V& v, std::index_sequence<I...>) {
#ifdef __AVX__
    if constexpr (std::is_same_v<T, double> && kSize == 4 && kLastOffset == 2) {
      x = _mm256_extractf128_pd(v, 1);
      return;
    }
#endif
    x = __builtin_shufflevector(v, v, (int(I) + kLastOffset)...);
  }

  // Whether section s has a frame at step t; padding sections count as
  // having one (their values are never stored nor taken by a real section).
  static constexpr bool Active(int s, int t) { return s >= Sections || (kSkew * s <= t && t < kSkew * s + Frames); }
  static constexpr int ActiveCount(int g, int t) {
    int count = 0;
    for (int e = 0; e < kSize; e += Width) count += Active(SectionOf(g, e), t) ? 1 : 0;
    return count;
  }

  // Step T of the first or last kRamp: the sections without a frame keep
  // their histories. A group without an active section is skipped: its
  // outputs are taken by no active section, only moved down the pipeline
  // in the last kRamp steps, where a later section still takes them.
  template <int Step, int G = 0>
  [[gnu::always_inline]] void RampGroups(const Lane& x, V& prev) {
    if constexpr (G < kGroups) {
      constexpr int kActive = ActiveCount(G, Step);
      if constexpr (kActive == 0) {
        prev = y[kSkew - 1][G];
        if constexpr (kSkew > 1 && Step >= Frames) y[1][G] = y[0][G];
      } else {
        V v;
        if constexpr (G == 0)
          Enter(v, x, y[kSkew - 1][G], std::make_index_sequence<kSize>{});
        else
          ShiftIn(v, prev, y[kSkew - 1][G], std::make_index_sequence<kSize>{});
        V r;
        SectionOutput(r, c[G], h[G], v);
        if constexpr (kActive == kPerVector) {
          MoveHistory(h[G], v, r);
        } else {
          const M active = (start[G] <= Int(Step)) & (start[G] > Int(Step - Frames));
          h[G][kX3] = active ? h[G][kX2] : h[G][kX3];
          h[G][kX2] = active ? h[G][kX1] : h[G][kX2];
          h[G][kX1] = active ? v : h[G][kX1];
          h[G][kY2] = active ? h[G][kY1] : h[G][kY2];
          h[G][kY1] = active ? r : h[G][kY1];
        }
        prev = y[kSkew - 1][G];
        if constexpr (kSkew > 1) y[1][G] = y[0][G];
        y[0][G] = r;
      }
      RampGroups<Step, G + 1>(x, prev);
    }
  }
  template <int Step>
  [[gnu::always_inline]] void RampStep(T* out, const In* in) {
    Lane x{};
    if constexpr (Step < Frames) LoadLanes<T, Width>(x, in + Step * Lanes + First);
    V prev{};  // group 0 takes x in its place
    RampGroups<Step>(x, prev);
    if constexpr (Step >= kRamp) {
      Lane o;
      TakeLast(o, y[0][kLastGroup], std::make_index_sequence<Width>{});
      std::memcpy(out + (Step - kRamp) * Lanes + First, &o, sizeof o);
    }
  }
  template <int From, int... I>
  [[gnu::always_inline]] void RampSteps(T* out, const In* in, std::integer_sequence<int, I...>) {
    (RampStep<From + I>(out, in), ...);
  }

  // Steps [kRamp, Frames), every section active, with x[n-2], x[n-1],
  // y[n-2] and y[n-1] of every section in registers (three vectors of
  // sections or fewer). Two steps a round, the arrays of n-2 and n-1 trading
  // places, so that no history is copied; x[n-3] is taken before the last
  // step only.
  [[gnu::always_inline]] void RunActiveInRegisters(T* out, const In* in) {
    V xa[kGroups], xb[kGroups], ya[kGroups], yb[kGroups];
    for (int g = 0; g < kGroups; ++g) {
      xa[g] = h[g][kX2];
      xb[g] = h[g][kX1];
      ya[g] = h[g][kY2];
      yb[g] = h[g][kY1];
    }
    // Step t with x2, y2 the histories of n-2, which take its input and
    // output.
    auto step = [&](int t, V(&x2)[kGroups], const V(&x1)[kGroups], V(&y2)[kGroups], const V(&y1)[kGroups]) {
      Lane x;
      LoadLanes<T, Width>(x, in + t * Lanes + First);
      auto older = [&](int g) -> const V& { return kSkew > 1 ? y2[g] : y1[g]; };
      V v;
      Enter(v, x, older(0), std::make_index_sequence<kSize>{});
      for (int g = 0; g < kGroups; ++g) {
        const V hist[5] = {V{}, x2[g], x1[g], y2[g], y1[g]};
        V r;
        SectionOutput(r, c[g], hist, v);
        x2[g] = v;
        if (g + 1 < kGroups) ShiftIn(v, older(g), older(g + 1), std::make_index_sequence<kSize>{});
        y2[g] = r;
      }
      Lane o;
      TakeLast(o, y2[kLastGroup], std::make_index_sequence<Width>{});
      std::memcpy(out + (t - kRamp) * Lanes + First, &o, sizeof o);
    };
    int t = kRamp;
    for (; t + 2 < Frames; t += 2) {
      step(t, xa, xb, ya, yb);
      step(t + 1, xb, xa, yb, ya);
    }
    constexpr bool kOdd = (Frames - kRamp) % 2 != 0;
    if constexpr (!kOdd) {
      step(t, xa, xb, ya, yb);
      ++t;
    }
    // The last step's arrays of n-2 (then n-1) and n-1 (then n-2).
    V(&lastX2)[kGroups] = kOdd ? xa : xb;
    V(&lastY2)[kGroups] = kOdd ? ya : yb;
    const V(&lastX1)[kGroups] = kOdd ? xb : xa;
    const V(&lastY1)[kGroups] = kOdd ? yb : ya;
    for (int g = 0; g < kGroups; ++g) h[g][kX3] = lastX2[g];
    step(t, lastX2, lastX1, lastY2, lastY1);
    for (int g = 0; g < kGroups; ++g) {
      h[g][kX2] = lastX1[g];
      h[g][kX1] = lastX2[g];
      h[g][kY2] = lastY1[g];
      h[g][kY1] = lastY2[g];
      y[0][g] = lastY2[g];
      if constexpr (kSkew > 1) y[1][g] = lastY1[g];
    }
  }

  // Steps [kRamp, Frames), every section active: x[n-1] and y[n-1] stay in
  // registers, the input and output of each step go once to rings in memory
  // indexed by step, where x[n-2], x[n-3] and y[n-2] are read (too many
  // vectors to hold every history in registers). Every block of y that a
  // later section takes equals that section's y[n-1] or y[n-2] here.
  [[gnu::always_inline]] void RunActive(T* out, const In* in) {
    if constexpr (kGroups <= 3) {
      RunActiveInRegisters(out, in);
      return;
    }
    static_assert(Frames - kRamp >= 3);
    constexpr int kRing = 4;
    alignas(64) V xs[kRing][kGroups], ys[kRing][kGroups];
    V x1[kGroups], y1[kGroups];
    for (int g = 0; g < kGroups; ++g) {
      xs[(kRamp - 2) & (kRing - 1)][g] = h[g][kX2];
      xs[(kRamp - 1) & (kRing - 1)][g] = h[g][kX1];
      ys[(kRamp - 2) & (kRing - 1)][g] = h[g][kY2];
      ys[(kRamp - 1) & (kRing - 1)][g] = h[g][kY1];
      x1[g] = h[g][kX1];
      y1[g] = h[g][kY1];
    }
    // Step t, whose slot in the rings is Slot: four steps a round, so that
    // every slot is a constant.
    auto step = [&]<int Slot>(int t, std::integral_constant<int, Slot>) {
      constexpr int now = Slot & (kRing - 1), back = (Slot - 2) & (kRing - 1);
      Lane x;
      LoadLanes<T, Width>(x, in + t * Lanes + First);
      V prev;
      for (int g = 0; g < kGroups; ++g) {
        const V older = kSkew > 1 ? ys[back][g] : y1[g];
        V v;
        if (g == 0)
          Enter(v, x, older, std::make_index_sequence<kSize>{});
        else
          ShiftIn(v, prev, older, std::make_index_sequence<kSize>{});
        prev = older;
        const V hist[5] = {V{}, xs[back][g], x1[g], ys[back][g], y1[g]};
        V r;
        SectionOutput(r, c[g], hist, v);
        xs[now][g] = v;
        ys[now][g] = r;
        x1[g] = v;
        y1[g] = r;
      }
      Lane o;
      TakeLast(o, y1[kLastGroup], std::make_index_sequence<Width>{});
      std::memcpy(out + (t - kRamp) * Lanes + First, &o, sizeof o);
    };
    constexpr int kRounds = (Frames - kRamp) / kRing;
    for (int i = 0; i < kRounds; ++i) {
      const int t = kRamp + kRing * i;
      step(t, std::integral_constant<int, kRamp>{});
      step(t + 1, std::integral_constant<int, kRamp + 1>{});
      step(t + 2, std::integral_constant<int, kRamp + 2>{});
      step(t + 3, std::integral_constant<int, kRamp + 3>{});
    }
    constexpr int kRest = kRamp + kRing * kRounds;
    if constexpr (kRest < Frames) step(kRest, std::integral_constant<int, kRest>{});
    if constexpr (kRest + 1 < Frames) step(kRest + 1, std::integral_constant<int, kRest + 1>{});
    if constexpr (kRest + 2 < Frames) step(kRest + 2, std::integral_constant<int, kRest + 2>{});
    constexpr int kLast = Frames - 1;
    for (int g = 0; g < kGroups; ++g) {
      h[g][kX3] = xs[(kLast - 2) & (kRing - 1)][g];
      h[g][kX2] = xs[(kLast - 1) & (kRing - 1)][g];
      h[g][kX1] = x1[g];
      h[g][kY2] = ys[(kLast - 1) & (kRing - 1)][g];
      h[g][kY1] = y1[g];
      y[0][g] = y1[g];
      if constexpr (kSkew > 1) y[1][g] = ys[(kLast - 1) & (kRing - 1)][g];
    }
  }
};

template <class T, int Lanes, int First, int Width, int Sections, int Frames, class In>
inline void RunLaneGroupWavefront(T* out, const In* in, BiquadSectionHistory<T, Lanes>* states,
                                  const BiquadSectionCoeffs<T, Lanes>* coeffs) {
  using W = Wavefront<T, Lanes, First, Width, Sections, Frames, In>;
  W w(states, coeffs);
  w.template RampSteps<0>(out, in, std::make_integer_sequence<int, W::kRamp>{});
  w.RunActive(out, in);
  w.template RampSteps<Frames>(out, in, std::make_integer_sequence<int, W::kRamp>{});
  w.Store(states);
}

// Whether several double sections run in wavefront order: in the AVX builds,
// where two sections of a pair fill a vector (the SSE builds run as fast
// frame by frame).
#ifdef __AVX__
constexpr bool kWavefrontBuild = true;
#else
constexpr bool kWavefrontBuild = false;
#endif

// The cascade over all Lanes lanes: several double sections in wavefront
// order in the AVX builds, otherwise frame by frame over groups of a power
// of two in one pass (6 = 4 + 2, 10 = 8 + 2, 12 = 8 + 4).
template <class T, int Lanes, int Sections, int Frames, class In>
inline void RunCascade(T* out, const In* in, BiquadSectionHistory<T, Lanes>* states,
                       const BiquadSectionCoeffs<T, Lanes>* coeffs) {
  constexpr int kFirst = std::bit_floor(unsigned(Lanes));
  if constexpr (kWavefrontBuild && Sections > 1 && std::is_same_v<T, double>) {
    static_assert(kFirst == Lanes);
    RunLaneGroupWavefront<T, Lanes, 0, Lanes, Sections, Frames>(out, in, states, coeffs);
  } else {
    static_assert(std::has_single_bit(unsigned(Lanes - kFirst)) || kFirst == Lanes);
    RunLaneGroups<T, Lanes, kFirst, Sections, Frames>(out, in, states, coeffs);
  }
}

// Whether RunCascade runs one group of four lanes frame by frame, whose
// doubles round to one vector of four floats.
template <class T, int Lanes, int Sections>
constexpr bool kOneQuadGroup = !(kWavefrontBuild && Sections > 1 && std::is_same_v<T, double>) && Lanes == 4;

// RunCascade as one group over all Lanes lanes, each frame's doubles also
// rounded to floats into rounded as they are formed. Returns whether every
// float is below FLT_MAX in magnitude (a NaN is not), as RoundBelowFloatMax.
template <int Lanes, int Sections, int Frames, class In>
inline bool RunLaneGroupRounded(double* out, float* rounded, const In* in,
                                BiquadSectionHistory<double, Lanes>* states,
                                const BiquadSectionCoeffs<double, Lanes>* coeffs) {
  LaneGroup<double, Lanes, 0, Lanes, Sections> group(states, coeffs);
  typedef typename decltype(group)::V V;
  typedef float F __attribute__((vector_size(sizeof(float) * Lanes)));
  typedef int32_t I __attribute__((vector_size(sizeof(float) * Lanes)));
  const F max = F{} + FLT_MAX;
  I ok = ~I{};
  for (int n = 0; n < Frames; ++n) {
    V v;
    LoadLanes<double, Lanes>(v, in + n * Lanes);
    group.Run(v);
    std::memcpy(out + n * Lanes, &v, sizeof v);
    const F f = __builtin_convertvector(v, F);
    ok &= (f < max) & (f > -max);
    std::memcpy(rounded + n * Lanes, &f, sizeof f);
  }
  group.Store(states);
  int32_t lanes[Lanes];
  std::memcpy(lanes, &ok, sizeof lanes);
  int32_t all = -1;
  for (int32_t lane : lanes) all &= lane;
  return all != 0;
}

inline bool FloatFinite(float sum) { return std::fabs(sum) <= FLT_MAX; }

// Every value within the float range (a NaN is not).
template <class T>
inline bool InFloatRange(const T* values, int count) {
  int ok = 1;
  for (int i = 0; i < count; ++i) ok &= std::fabs(values[i]) <= static_cast<T>(FLT_MAX);
  return ok != 0;
}

// out = values rounded to float; whether every float is below FLT_MAX in
// magnitude (a NaN is not), which holds only for doubles within the float
// range. count is a multiple of four.
template <int W>
struct RoundLanes {
  typedef float F __attribute__((vector_size(4 * W)));
  typedef int32_t I __attribute__((vector_size(4 * W)));
  typedef double D __attribute__((vector_size(8 * W)));
};

template <int W>
inline bool RoundBelowFloatMaxBy(float* out, const double* values, int count) {
  using F = typename RoundLanes<W>::F;
  using I = typename RoundLanes<W>::I;
  using D = typename RoundLanes<W>::D;
  const F max = F{} + FLT_MAX;
  I ok = ~I{};
  for (int i = 0; i < count; i += W) {
    D v;
    std::memcpy(&v, values + i, sizeof v);
    const F f = __builtin_convertvector(v, F);
    ok &= (f < max) & (f > -max);
    std::memcpy(out + i, &f, sizeof f);
  }
  int32_t all = -1;
  for (int l = 0; l < W; ++l) all &= ok[l];
  return all != 0;
}

inline bool RoundBelowFloatMax(float* out, const double* values, int count) {
#ifdef __AVX512F__
  // Eight at a time (eight doubles fill a register).
  if (count % 8 == 0) return RoundBelowFloatMaxBy<8>(out, values, count);
#endif
  return RoundBelowFloatMaxBy<4>(out, values, count);
}

// Opens a fault episode: the first fault after a clean block logs.
inline void OpenFaultEpisode(uint8_t& faultLatched, const char* text) {
  if (faultLatched) return;
  faultLatched = 1;
  BVX_RTLOG(kWarn) << text;
}

template <class State>
inline void ZeroSections(State& state) {
  std::memset(&state.sections, 0, sizeof state.sections);
}

// IirInputGuard, the guard of the biquad cascades. The cascade runs in T over
// the input (widened exactly to double in the double cascades). The block is
// clean, and closes the fault episode, when its output is within the float
// range: in float the last frame tells, since a non-finite value anywhere
// reaches it (every product is formed, and 0 x inf is NaN); in double every
// value is tested, since a finite history beyond the float range is a
// runaway whose last frame may still be small. Otherwise the input sum (in
// double, or in float over four lanes in the float cascades) tells invalid
// input from a runaway filter:
//  - invalid input: the histories are zeroed and the block is silent;
//  - overflow: the histories are zeroed and the block is filtered again from
//    zero; if its last frame still leaves the float range the block is silent.
// The tests see the unsaturated output; double outputs are saturated to the
// float range only when they are stored. out is in or apart from it.
template <class T, int Lanes, int Sections, int Frames>
inline void GuardedCascade(float* out, const float* in,
                           GuardedIirState<BiquadSectionHistory<T, Lanes>, Sections>& state,
                           const BiquadSectionCoeffs<T, Lanes>* coeffs) {
  constexpr int kValues = Lanes * Frames;
  constexpr int kLast = kValues - Lanes;
  alignas(64) T y[kValues];
  constexpr bool kDouble = std::is_same_v<T, double>;
  if constexpr (kDouble) {
    // Every double rounds to a float below FLT_MAX: the block is clean and
    // those floats are its saturated output. Apart from in they go straight
    // to out, which the other paths write in full.
    alignas(64) float local[kValues];
    float* const rounded = out != in ? out : local;
    bool clean;
    if constexpr (kOneQuadGroup<T, Lanes, Sections>) {
      clean = RunLaneGroupRounded<Lanes, Sections, Frames>(y, rounded, in, state.sections, coeffs);
    } else {
      RunCascade<T, Lanes, Sections, Frames>(y, in, state.sections, coeffs);
      clean = RoundBelowFloatMax(rounded, y, kValues);
    }
    if (clean) {
      state.faultLatched = 0;
      if (rounded != out) std::memcpy(out, rounded, sizeof local);
      return;
    }
  } else {
    RunCascade<T, Lanes, Sections, Frames>(y, in, state.sections, coeffs);
  }
  if (kDouble ? InFloatRange(y, kValues) : InFloatRange(y + kLast, Lanes)) {
    state.faultLatched = 0;
  } else {
    bool inputFinite;
    if constexpr (kDouble) {
      double sum = 0.0;
      for (int i = 0; i < kValues; ++i) sum += in[i];
      inputFinite = std::fabs(sum) <= DBL_MAX;
    } else {
      inputFinite = FloatFinite(FourLaneSum(in, kValues));
    }
    OpenFaultEpisode(state.faultLatched, inputFinite ? kIirOverflowText : kIirInvalidInputText);
    ZeroSections(state);
    if (inputFinite) RunCascade<T, Lanes, Sections, Frames>(y, in, state.sections, coeffs);
    if (!inputFinite || !InFloatRange(y + kLast, Lanes)) {
      ZeroSections(state);
      std::memset(y, 0, sizeof y);
    }
  }
  if constexpr (kDouble) {
    SaturateToFloats(out, y, kValues);
  } else {
    std::memcpy(out, y, sizeof y);
  }
}

}  // namespace iir_detail

// Stereo kernels of 2N frames.

// First section of a double cascade: float block in, double frames out.
template <int N>
void BiquadStereo64(StereoBlockDouble<N>& out, const StereoBlock<N>& in, BiquadPairState& state,
                    const BiquadPairCoeffs& coeffs) {
  iir_detail::RunCascade<double, 2, 1, 2 * N>(out.s, in.s, &state, &coeffs);
}

template <int N>
void BiquadStereo64FromDouble(StereoBlockDouble<N>& out, const StereoBlockDouble<N>& in, BiquadPairState& state,
                              const BiquadPairCoeffs& coeffs) {
  iir_detail::RunCascade<double, 2, 1, 2 * N>(out.s, in.s, &state, &coeffs);
}

// Single precision, every product and partial sum rounded to float.
template <int N>
void BiquadStereo64Float(StereoBlock<N>& out, const StereoBlock<N>& in, BiquadPairStateFloat& state,
                         const BiquadPairCoeffsFloat& coeffs) {
  iir_detail::RunCascade<float, 2, 1, 2 * N>(out.s, in.s, &state, &coeffs);
}

// Sections double sections, frame by frame in one pass; the same numbers as
// running BiquadStereo64FromDouble over each section in turn.
template <int Sections, int N>
void BiquadCascadeStereo64(StereoBlockDouble<N>& out, const StereoBlockDouble<N>& in, BiquadPairState* states,
                           const BiquadPairCoeffs* coeffs) {
  iir_detail::RunCascade<double, 2, Sections, 2 * N>(out.s, in.s, states, coeffs);
}

template <int N>
void BiquadStereo64Double(StereoBlockDouble<N>& out, const StereoBlockDouble<N>& in, BiquadPairHistory* states,
                          const BiquadPairCoeffs* coeffs) {
  BiquadCascadeStereo64<2, N>(out, in, states, coeffs);
}

// The same two sections on a float block, each value widened as it is read.
template <int N>
void BiquadStereo64Double(StereoBlockDouble<N>& out, const StereoBlock<N>& in, BiquadPairHistory* states,
                          const BiquadPairCoeffs* coeffs) {
  iir_detail::RunCascade<double, 2, 2, 2 * N>(out.s, in.s, states, coeffs);
}

template <int N>
void BiquadStereo64DoubleX3(StereoBlockDouble<N>& out, const StereoBlockDouble<N>& in, BiquadPairHistory* states,
                            const BiquadPairCoeffs* coeffs) {
  BiquadCascadeStereo64<3, N>(out, in, states, coeffs);
}

template <int N>
void BiquadStereo64DoubleX4(StereoBlockDouble<N>& out, const StereoBlockDouble<N>& in, BiquadPairHistory* states,
                            const BiquadPairCoeffs* coeffs) {
  BiquadCascadeStereo64<4, N>(out, in, states, coeffs);
}

template <int N>
void BiquadCascade6Stereo64(StereoBlockDouble<N>& out, const StereoBlockDouble<N>& in, BiquadPairState* states,
                            const BiquadPairCoeffs* coeffs) {
  BiquadCascadeStereo64<6, N>(out, in, states, coeffs);
}

template <int N>
void BiquadCascade8Stereo64(StereoBlockDouble<N>& out, const StereoBlockDouble<N>& in, BiquadPairState* states,
                            const BiquadPairCoeffs* coeffs) {
  BiquadCascadeStereo64<8, N>(out, in, states, coeffs);
}

// Double frames to floats, saturating at the float range; NaN becomes 0.
template <int N>
void StoreFloatFrames64(StereoBlock<N>& out, const StereoBlockDouble<N>& in) {
  SaturateToFloats(out.s, in.s, 4 * N);
}

// Stereo kernels of 4N frames.

template <int N>
void BiquadStereo128FromFloat(StereoBlockDouble192<N>& out, const StereoBlock192<N>& in, BiquadPairHistory& state,
                              const BiquadPairCoeffs& coeffs) {
  iir_detail::RunCascade<double, 2, 1, 4 * N>(out.s, in.s, &state, &coeffs);
}

template <int N>
void BiquadStereo128Double(StereoBlockDouble192<N>& out, const StereoBlockDouble192<N>& in,
                           BiquadPairHistory& state, const BiquadPairCoeffs& coeffs) {
  iir_detail::RunCascade<double, 2, 1, 4 * N>(out.s, in.s, &state, &coeffs);
}

template <int N>
void BiquadStereo128DoubleX6(StereoBlockDouble192<N>& out, const StereoBlockDouble192<N>& in,
                             BiquadPairHistory* states, const BiquadPairCoeffs* coeffs) {
  iir_detail::RunCascade<double, 2, 6, 4 * N>(out.s, in.s, states, coeffs);
}

// Four-lane kernels of 2N and 4N frames.

template <int N>
void BiquadQuad64FromDouble(QuadBlockDouble<N>& out, const QuadBlockDouble<N>& in, BiquadQuadHistory& state,
                            const BiquadQuadCoeffs& coeffs) {
  iir_detail::RunCascade<double, 4, 1, 2 * N>(out.s, in.s, &state, &coeffs);
}

template <int N>
void BiquadQuad64FromFloat(QuadBlockDouble<N>& out, const QuadBlock<N>& in, BiquadQuadHistory& state,
                           const BiquadQuadCoeffs& coeffs) {
  iir_detail::RunCascade<double, 4, 1, 2 * N>(out.s, in.s, &state, &coeffs);
}

template <int N>
void BiquadQuad64FromDoubleX2(QuadBlockDouble<N>& out, const QuadBlockDouble<N>& in, BiquadQuadHistory* states,
                              const BiquadQuadCoeffs* coeffs) {
  iir_detail::RunCascade<double, 4, 2, 2 * N>(out.s, in.s, states, coeffs);
}

template <int N>
void BiquadQuad128FromDouble(QuadBlockDouble192<N>& out, const QuadBlockDouble192<N>& in, BiquadQuadHistory& state,
                             const BiquadQuadCoeffs& coeffs) {
  iir_detail::RunCascade<double, 4, 1, 4 * N>(out.s, in.s, &state, &coeffs);
}

template <int N>
void BiquadQuad128FromFloat(QuadBlockDouble192<N>& out, const QuadBlock192<N>& in, BiquadQuadHistory& state,
                            const BiquadQuadCoeffs& coeffs) {
  iir_detail::RunCascade<double, 4, 1, 4 * N>(out.s, in.s, &state, &coeffs);
}

// One single-precision section over the Lanes lanes of a band-split block.
template <int Lanes, int N>
void BiquadLaneSection(LaneBlock<Lanes, N>& out, const LaneBlock<Lanes, N>& in, BiquadLaneHistory<Lanes>& state,
                       const BiquadLaneCoeffs<Lanes>& coeffs) {
  iir_detail::RunCascade<float, Lanes, 1, 2 * N>(out.s, in.s, &state, &coeffs);
}

// Guarded members.

namespace iir_detail {
struct NoBeside {};
}  // namespace iir_detail

// With a caller's independent stereo recursion run beside this one, frame by
// frame in the same loop: beside(i) (i = 0, 2, .. 4N - 2) returns the pair of
// values of frame i / 2 as a vector of two floats, written to besideOut[i]
// and [i + 1] once the loop is done. It runs alone when the filter is off.
template <int N, class Beside>
void GuardedIirOnePoleStereo64Beside(StereoBlock<N>& out, const StereoBlock<N>& in, OnePolePairState& state,
                                     const OnePolePairCoeffs& coeffs, Beside&& beside, float* besideOut) {
  using namespace iir_detail;
  constexpr bool kBeside = !std::is_same_v<std::decay_t<Beside>, NoBeside>;
  if (!coeffs.enabled) {
    if constexpr (kBeside)
      for (int i = 0; i < 4 * N; i += 2) {
        const auto v = beside(i);
        std::memcpy(besideOut + i, &v, sizeof v);
      }
    out = in;
    return;
  }
  // Per channel t1 = gain x, w = t1 + pole w1, y = w + zero w1, frame by
  // frame with both channels in one vector; only w = t1 + pole w1 is on the
  // path from frame to frame. Each y is also saturated as it is formed.
  typedef float F2 __attribute__((vector_size(8)));
  typedef float F4 __attribute__((vector_size(16)));
  constexpr int kValues = 4 * N;
  const F2 gain = {coeffs.gain[0], coeffs.gain[1]};
  const F2 zero = {coeffs.zero[0], coeffs.zero[1]};
  const F2 max = F2{} + FLT_MAX;
  StereoBlock<N> y;
  alignas(16) float saturated[kValues];
  // w1 in the lower half of a vector of four (zeros above), which keeps it
  // in a vector register from frame to frame.
  const F4 pole4 = {coeffs.pole[0], coeffs.pole[1], 0.0f, 0.0f};
  F4 w1 = {state.w1[0], state.w1[1], 0.0f, 0.0f};
  F2 before = {state.w1[0], state.w1[1]};
  auto frame = [&](int i) {
    F2 x;
    std::memcpy(&x, in.s + i, sizeof x);
    const F2 t = gain * x;
    const F4 t1 = __builtin_shufflevector(t, F2{}, 0, 1, 2, 3);
    w1 = t1 + pole4 * w1;
    const F2 now = __builtin_shufflevector(w1, w1, 0, 1);
    const F2 v = now + zero * before;
    before = now;
    F2 c = v > max ? max : v;
    c = c < -max ? -max : c;
    const F2 sat = v == v ? c : F2{};
    std::memcpy(saturated + i, &sat, sizeof sat);
    return v;
  };
  if constexpr (kBeside) {
    // Both recursions' values in one store, which keeps them in one loop.
    alignas(16) float joint[2 * kValues];
    for (int i = 0; i < kValues; i += 2) {
      const F2 v = frame(i);
      const F2 other = beside(i);
      const F4 both = __builtin_shufflevector(v, other, 0, 1, 2, 3);
      std::memcpy(joint + 2 * i, &both, sizeof both);
    }
    for (int i = 0; i < kValues; i += 2) {
      std::memcpy(y.s + i, joint + 2 * i, sizeof(F2));
      std::memcpy(besideOut + i, joint + 2 * i + 2, sizeof(F2));
    }
  } else {
    for (int i = 0; i < kValues; i += 2) {
      const F2 v = frame(i);
      std::memcpy(y.s + i, &v, sizeof v);
    }
  }
  const float lastSum = y.s[4 * N - 2] + y.s[4 * N - 1];
  const bool clean = FloatFinite(lastSum);
  if (clean) {
    state.faultLatched = 0;
  } else if (!FloatFinite(FourLaneSum(in.s, 4 * N))) {
    OpenFaultEpisode(state.faultLatched, kIirInvalidInputText);
    w1 = F4{};
    y = StereoBlock<N>{};
  } else if (FloatFinite(FourLaneSum(y.s, 4 * N))) {
    // Left plus right of the last frame overflows while the block is finite.
    BVX_RTLOG(kVerb) << kIirFpuExceptionText;
  } else {
    OpenFaultEpisode(state.faultLatched, kIirOverflowText);
    w1 = F4{};
    y = StereoBlock<N>{};
  }
  const F2 last = __builtin_shufflevector(w1, w1, 0, 1);
  std::memcpy(state.w1, &last, sizeof last);
  // The output is not fed back: a frame may overflow while the state and the
  // last frame stay finite.
  if (clean) {
    std::memcpy(out.s, saturated, sizeof saturated);
    return;
  }
  for (float& v : y.s) v = SaturateToFloat(v);
  out = y;
}

template <int N>
void GuardedIirOnePoleStereo64(StereoBlock<N>& out, const StereoBlock<N>& in, OnePolePairState& state,
                               const OnePolePairCoeffs& coeffs) {
  GuardedIirOnePoleStereo64Beside<N>(out, in, state, coeffs, iir_detail::NoBeside{}, nullptr);
}

// Two single-precision sections.
template <int N>
void GuardedIirBiquadCascade4(StereoBlock<N>& out, const StereoBlock<N>& in, BiquadCascadeStateFloat<2>& state,
                              const BiquadCascadeCoeffsFloat<2>& coeffs) {
  iir_detail::GuardedCascade<float, 2, 2, 2 * N>(out.s, in.s, state, coeffs.sections);
}

// Any number of double sections over a stereo block of 2N frames.
template <int Sections, int N>
void GuardedIirBiquadCascadeDouble(StereoBlock<N>& out, const StereoBlock<N>& in, BiquadCascadeState<Sections>& state,
                                   const BiquadCascadeCoeffs<Sections>& coeffs) {
  iir_detail::GuardedCascade<double, 2, Sections, 2 * N>(out.s, in.s, state, coeffs.sections);
}

// Six and eight double sections.
template <int N>
void GuardedIirBiquadCascade7(StereoBlock<N>& out, const StereoBlock<N>& in, BiquadCascadeState<6>& state,
                              const BiquadCascadeCoeffs<6>& coeffs) {
  iir_detail::GuardedCascade<double, 2, 6, 2 * N>(out.s, in.s, state, coeffs.sections);
}

template <int N>
void GuardedIirBiquadCascade9(StereoBlock<N>& out, const StereoBlock<N>& in, BiquadCascadeState<8>& state,
                              const BiquadCascadeCoeffs<8>& coeffs) {
  iir_detail::GuardedCascade<double, 2, 8, 2 * N>(out.s, in.s, state, coeffs.sections);
}

// The cascades of the processing blocks: double sections over stereo or
// four-lane blocks of 2N frames (4N for the 192 kHz stages).
template <int N>
void GuardedIirQuadCascade(QuadBlock<N>& out, const QuadBlock<N>& in, BiquadQuadCascadeState<1>& state,
                           const BiquadQuadCoeffs* coeffs) {
  iir_detail::GuardedCascade<double, 4, 1, 2 * N>(out.s, in.s, state, coeffs);
}

template <int N>
void GuardedIirStereoCascade(StereoBlock<N>& out, const StereoBlock<N>& in, BiquadCascadeState<2>& state,
                             const BiquadPairCoeffs* coeffs) {
  iir_detail::GuardedCascade<double, 2, 2, 2 * N>(out.s, in.s, state, coeffs);
}

template <int N>
void GuardedIirStereoCascadeEq(StereoBlock<N>& out, const StereoBlock<N>& in, BiquadCascadeState<4>& state,
                               const BiquadPairCoeffs* coeffs) {
  iir_detail::GuardedCascade<double, 2, 4, 2 * N>(out.s, in.s, state, coeffs);
}

template <int N>
void GuardedIirStereoCascadeWideband(StereoBlock<N>& out, const StereoBlock<N>& in, BiquadCascadeState<3>& state,
                                     const BiquadPairCoeffs* coeffs) {
  iir_detail::GuardedCascade<double, 2, 3, 2 * N>(out.s, in.s, state, coeffs);
}

template <int N>
void GuardedIirQuadCascadeB9(QuadBlock<N>& out, const QuadBlock<N>& in, BiquadQuadCascadeState<2>& state,
                             const BiquadQuadCoeffs* coeffs) {
  iir_detail::GuardedCascade<double, 4, 2, 2 * N>(out.s, in.s, state, coeffs);
}

template <int N>
void GuardedIirQuadCascade128(QuadBlock192<N>& out, const QuadBlock192<N>& in, BiquadQuadCascadeState<1>& state,
                              const BiquadQuadCoeffs* coeffs) {
  iir_detail::GuardedCascade<double, 4, 1, 4 * N>(out.s, in.s, state, coeffs);
}

template <int N>
void GuardedIirStereoCascade6x128(StereoBlock192<N>& out, const StereoBlock192<N>& in, BiquadCascadeState<6>& state,
                                  const BiquadPairCoeffs* coeffs) {
  iir_detail::GuardedCascade<double, 2, 6, 4 * N>(out.s, in.s, state, coeffs);
}

// The band split's single-precision sections of Lanes lanes: the input sum
// that tells invalid input from overflow is the float four-lane sum.
template <int Lanes, int N>
void GuardedIirBandSplitLanes(LaneBlock<Lanes, N>& out, const LaneBlock<Lanes, N>& in,
                              BandSplitSectionState<Lanes>& state, const BiquadLaneCoeffs<Lanes>& coeffs) {
  iir_detail::GuardedCascade<float, Lanes, 1, 2 * N>(out.s, in.s, state, &coeffs);
}

}  // namespace brelvox::BRELVOX_ISA_NS
