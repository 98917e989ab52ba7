#include "dsp/band_split.h"

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <utility>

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

// Crossovers 2 to 5 as one tree of 26 stereo sections. Band 0 takes the
// allpasses of crossovers 2-5; band 1 the low-pass pair of crossover 2,
// then allpasses; the high-pass pairs run down a spine from which the
// low-pass pair of each later crossover branches. Ordered by depth (the
// number of sections before a section on its path from the first
// crossover), each depth holds at most four sections, the four stereo slots
// of one vector of eight floats, and each slot takes one slot of the depth
// before. Every section takes the operations of its guarded section alone,
// so the bytes are those of the crossovers one after the other. The
// three-band split is the first two depths of the same tree, crossover 2
// alone.
enum TreeSection : int { kX2Wide, kX2Narrow, kX3Wide, kX3Narrow, kX4Wide, kX4Narrow, kX5Wide, kX5Narrow, kPad };
struct TreeSlot {
  int section;
  int lane;  // the first of its two lanes in the section's lanes
};

template <int S, class State>
auto& TreeState(State& s) {
  if constexpr (S == kX2Wide) return s.x2Wide;
  else if constexpr (S == kX2Narrow) return s.x2Narrow;
  else if constexpr (S == kX3Wide) return s.x3Wide;
  else if constexpr (S == kX3Narrow) return s.x3Narrow;
  else if constexpr (S == kX4Wide) return s.x4Wide;
  else if constexpr (S == kX4Narrow) return s.x4Narrow;
  else if constexpr (S == kX5Wide) return s.x5Wide;
  else return s.x5Narrow;
}
template <int S, class Coeffs>
const auto& TreeCoeffs(const Coeffs& c) {
  if constexpr (S == kX2Wide) return c.x2.wide;
  else if constexpr (S == kX2Narrow) return c.x2.narrow;
  else if constexpr (S == kX3Wide) return c.x3.wide;
  else if constexpr (S == kX3Narrow) return c.x3.narrow;
  else if constexpr (S == kX4Wide) return c.x4.wide;
  else if constexpr (S == kX4Narrow) return c.x4.narrow;
  else if constexpr (S == kX5Wide) return c.x5.wide;
  else return c.x5.narrow;
}

// A tree over the sections of a state and coefficient record (the first
// Sections of TreeSection), Depths deep, giving Bands bands.
template <class S, class C, int Depths, int Sections, int Bands>
struct TreeShape {
  using State = S;
  using Coeffs = C;
  static constexpr int kDepths = Depths;
  static constexpr int kSections = Sections;
  static constexpr int kBands = Bands;
};

struct SixBandTree : TreeShape<BandSplitState6, BandSplitCoeffs6, 8, 8, 6> {
  static constexpr TreeSlot kSlots[kDepths][4] = {
      {{kX2Wide, 0}, {kX2Wide, 2}, {kX2Wide, 4}, {kPad, 0}},
      {{kX3Wide, 0}, {kX2Narrow, 0}, {kX2Narrow, 2}, {kPad, 0}},
      {{kX4Wide, 0}, {kX3Wide, 2}, {kX3Wide, 6}, {kX3Wide, 4}},
      {{kX5Wide, 0}, {kX4Wide, 2}, {kX3Narrow, 2}, {kX3Narrow, 0}},
      {{kX4Wide, 6}, {kX5Wide, 2}, {kX4Wide, 8}, {kX4Wide, 4}},
      {{kX4Narrow, 0}, {kPad, 0}, {kX4Narrow, 2}, {kX5Wide, 4}},
      {{kX5Wide, 6}, {kX5Wide, 8}, {kX5Wide, 10}, {kPad, 0}},
      {{kPad, 0}, {kX5Narrow, 0}, {kX5Narrow, 2}, {kPad, 0}},
  };
  // The slot of depth d - 1 that feeds each slot of depth d; depth 0 takes
  // the first crossover's low-pass pair (0) and high-pass pair (1).
  static constexpr int kFeed[kDepths][4] = {{0, 1, 1, 1}, {0, 1, 2, 3}, {0, 1, 2, 2}, {0, 1, 2, 3},
                                            {2, 1, 2, 3}, {0, 1, 2, 3}, {0, 2, 2, 3}, {0, 1, 2, 3}};
  // Depth and slot of each band's last section, bands in lane order.
  static constexpr int kBandDepth[kBands] = {3, 4, 5, 6, 7, 7};
  static constexpr int kBandSlot[kBands] = {0, 1, 3, 0, 1, 2};
};

struct ThreeBandTree : TreeShape<BandSplitState3, BandSplitCoeffs3, 2, 2, 3> {
  static constexpr TreeSlot kSlots[kDepths][4] = {
      {{kX2Wide, 0}, {kX2Wide, 2}, {kX2Wide, 4}, {kPad, 0}},
      {{kPad, 0}, {kX2Narrow, 0}, {kX2Narrow, 2}, {kPad, 0}},
  };
  static constexpr int kFeed[kDepths][4] = {{0, 1, 1, 1}, {0, 1, 2, 3}};
  static constexpr int kBandDepth[kBands] = {0, 1, 1};
  static constexpr int kBandSlot[kBands] = {0, 1, 2};
};

// The trees run in the AVX builds, where a vector of eight floats is one
// register; the SSE builds run the crossovers in turn.
#ifdef __AVX__
constexpr bool kTreeBuild = true;
#else
constexpr bool kTreeBuild = false;
#endif

template <class Tree, int Frames>
class SplitTree {
 public:
  // Crossovers 2 to 5 over the first crossover's block in (four lanes a
  // frame) into out (twelve). When every section's last output is within
  // the float range the histories are stored and true returned; otherwise
  // state is untouched (out is written in either case).
  static bool Run(const float* in, typename Tree::State& state, const typename Tree::Coeffs& coeffs, float* out) {
    static_assert(Tree::kDepths % 2 == 0);
    SplitTree tree(state, coeffs);
    alignas(32) float feed[2][Tree::kDepths > 2 ? 8 * Frames : 1];
#ifdef __AVX512F__
    if constexpr (Tree::kDepths % 4 == 0)
      tree.WidePasses(in, feed[0], out, std::make_integer_sequence<int, Tree::kDepths / 4>{});
    else
#endif
      tree.Passes(in, feed, out, std::make_integer_sequence<int, Tree::kDepths / 2>{});
    if (!tree.Clean()) return false;
    tree.Store(state, std::make_index_sequence<4 * Tree::kDepths>{});
    ClearLatches(state, std::make_integer_sequence<int, Tree::kSections>{});
    return true;
  }

 private:
  typedef float V8 __attribute__((vector_size(32)));
  typedef float V4 __attribute__((vector_size(16)));
  typedef float V2 __attribute__((vector_size(8)));
  typedef int32_t M8 __attribute__((vector_size(32)));

  // Pad slots have zero coefficients and histories and are never stored.
  using State = typename Tree::State;
  using Coeffs = typename Tree::Coeffs;
  static constexpr int kDepths = Tree::kDepths;

  V8 c_[kDepths][5], h_[kDepths][5];

  SplitTree(const State& state, const Coeffs& coeffs) { Load(state, coeffs, std::make_index_sequence<kDepths>{}); }

  // Two depths a pass; each pass but the last stores the next one's feed.
  template <int... P>
  void Passes(const float* in, float (&feed)[2][Tree::kDepths > 2 ? 8 * Frames : 1], float* out,
              std::integer_sequence<int, P...>) {
    constexpr int kLast = kDepths / 2 - 1;
    (Pass<2 * P, 2>(P == 0 ? in : feed[(P + 1) % 2], P == kLast ? nullptr : feed[P % 2], out), ...);
  }
  template <int... S>
  static void ClearLatches(State& state, std::integer_sequence<int, S...>) {
    ((TreeState<S>(state).faultLatched = 0), ...);
  }

  template <std::size_t... I>
  void Load(const State& state, const Coeffs& coeffs, std::index_sequence<I...>) {
    ((LoadDepth<int(I)>(state, coeffs)), ...);
  }
  // The two lanes of slot Slot of depth D in row k of the coefficients
  // (kCoeffs) or the histories; zeros in a pad slot.
  template <int D, int Slot, bool kCoeffs>
  [[gnu::always_inline]] static V2 SlotPair(const State& state, const Coeffs& coeffs, int k) {
    constexpr TreeSlot kSlot = Tree::kSlots[D][Slot];
    V2 pair = {};
    if constexpr (kSlot.section != kPad) {
      if constexpr (kCoeffs) std::memcpy(&pair, &TreeCoeffs<kSlot.section>(coeffs).c[k][kSlot.lane], sizeof pair);
      else std::memcpy(&pair, &TreeState<kSlot.section>(state).sections[0].s[k][kSlot.lane], sizeof pair);
    }
    return pair;
  }
  template <int D, bool kCoeffs>
  [[gnu::always_inline]] static V8 DepthRow(const State& state, const Coeffs& coeffs, int k) {
    const V2 a = SlotPair<D, 0, kCoeffs>(state, coeffs, k), b = SlotPair<D, 1, kCoeffs>(state, coeffs, k);
    const V2 c = SlotPair<D, 2, kCoeffs>(state, coeffs, k), d = SlotPair<D, 3, kCoeffs>(state, coeffs, k);
    const V4 low = __builtin_shufflevector(a, b, 0, 1, 2, 3), high = __builtin_shufflevector(c, d, 0, 1, 2, 3);
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
  }
  template <int D>
  [[gnu::always_inline]] void LoadDepth(const State& state, const Coeffs& coeffs) {
    for (int k = 0; k < 5; ++k) {
      c_[D][k] = DepthRow<D, true>(state, coeffs, k);
      h_[D][k] = DepthRow<D, false>(state, coeffs, k);
    }
  }
  template <std::size_t... I>
  void Store(State& state, std::index_sequence<I...>) const {
    (StoreSlot<int(I) / 4, int(I) % 4>(state), ...);
  }
  template <int D, int Slot>
  [[gnu::always_inline]] void StoreSlot(State& state) const {
    constexpr TreeSlot kSlot = Tree::kSlots[D][Slot];
    if constexpr (kSlot.section != kPad) {
      auto& history = TreeState<kSlot.section>(state).sections[0];
      for (int k = 0; k < 5; ++k) {
        const V2 pair = __builtin_shufflevector(h_[D][k], h_[D][k], 2 * Slot, 2 * Slot + 1);
        std::memcpy(&history.s[k][kSlot.lane], &pair, sizeof pair);
      }
    }
  }

  // Whether every section's y[n-1] is within the float range (a NaN is not).
  bool Clean() const {
    const V8 max = V8{} + FLT_MAX;
    M8 ok = ~M8{};
    for (int d = 0; d < kDepths; ++d) {
      int32_t pad[8];
      for (int e = 0; e < 8; ++e) pad[e] = Tree::kSlots[d][e / 2].section == kPad ? -1 : 0;
      M8 skip;
      std::memcpy(&skip, pad, sizeof skip);
      const V8 y = h_[d][kY1];
      ok &= ((y <= max) & (y >= -max)) | skip;
    }
    int32_t lanes[8];
    std::memcpy(lanes, &ok, sizeof lanes);
    int32_t all = -1;
    for (int32_t lane : lanes) all &= lane;
    return all != 0;
  }

  // The slots of y that feed depth D.
  template <int D, class V>
  [[gnu::always_inline]] static V8 Feed(const V& y) {
    constexpr const int* f = Tree::kFeed[D];
    return __builtin_shufflevector(y, y, 2 * f[0], 2 * f[0] + 1, 2 * f[1], 2 * f[1] + 1, 2 * f[2], 2 * f[2] + 1,
                                   2 * f[3], 2 * f[3] + 1);
  }
  // The bands whose last section is at depth D, from its output y of frame f.
  template <int D, int B = 0>
  [[gnu::always_inline]] static void Emit(float* out, int f, const V8& y) {
    if constexpr (B < Tree::kBands) {
      if constexpr (Tree::kBandDepth[B] == D) {
        constexpr int kSlot = Tree::kBandSlot[B];
        const V2 pair = __builtin_shufflevector(y, y, 2 * kSlot, 2 * kSlot + 1);
        std::memcpy(out + 2 * Tree::kBands * f + 2 * B, &pair, sizeof pair);
      }
      Emit<D, B + 1>(out, f, y);
    }
  }

  // A depth of a pass takes the output the depth before gave kSkew steps
  // before.
  static constexpr int kSkew = 2;

  // Depth First + J on frame t - kSkew J: the first depth of a pass reads
  // its feed from in (at depth 0 the first crossover's block), a later one
  // takes the output of the depth before kSkew steps before; the last stores
  // the next depth's feed to next.
  template <int First, int Count, int J>
  [[gnu::always_inline]] void Depth(int t, V8 (&carry)[Count][kSkew], const float* in, float* next, float* out) {
    constexpr int D = First + J;
    const int f = t - kSkew * J;
    V8 v;
    if constexpr (J > 0) {
      v = Feed<D>(carry[J - 1][kSkew - 1]);
    } else if constexpr (D == 0) {
      V4 pairs;
      std::memcpy(&pairs, in + 4 * f, sizeof pairs);
      v = Feed<0>(pairs);
    } else {
      std::memcpy(&v, in + 8 * f, sizeof v);
    }
    V8 y;
    iir_detail::SectionOutput(y, c_[D], h_[D], v);
    iir_detail::MoveHistory(h_[D], v, y);
    Emit<D>(out, f, y);
    if constexpr (J == Count - 1 && D + 1 < kDepths) {
      const V8 n = Feed<D + 1>(y);
      std::memcpy(next + 8 * f, &n, sizeof n);
    }
    carry[J][0] = y;
  }
  // Step t of a pass, its last depth first; in the first and last
  // kSkew (Count - 1) steps only the depths with a frame run, and the outputs
  // of the others move on for the depths after them.
  template <int First, int Count, bool kRamp, int... J>
  [[gnu::always_inline]] void Step(int t, V8 (&carry)[Count][kSkew], const float* in, float* next, float* out,
                                   std::integer_sequence<int, J...>) {
    ((([&] {
       constexpr int kJ = Count - 1 - J;
       for (int k = kSkew - 1; k > 0; --k) carry[kJ][k] = carry[kJ][k - 1];
       if (!kRamp || (t - kSkew * kJ >= 0 && t - kSkew * kJ < Frames)) Depth<First, Count, kJ>(t, carry, in, next, out);
     })()),
     ...);
  }
  // Depths [First, First + Count) over the block, depth First + j on frame
  // t - kSkew j at step t, so their recursions overlap.
  template <int First, int Count>
  void Pass(const float* in, float* next, float* out) {
    V8 carry[Count][kSkew] = {};
    constexpr auto kJ = std::make_integer_sequence<int, Count>{};
    constexpr int kRamp = kSkew * (Count - 1);
    for (int t = 0; t < kRamp; ++t) Step<First, Count, true>(t, carry, in, next, out, kJ);
#pragma GCC unroll 2
    for (int t = kRamp; t < Frames; ++t) Step<First, Count, false>(t, carry, in, next, out, kJ);
    for (int t = Frames; t < Frames + kRamp; ++t) Step<First, Count, true>(t, carry, in, next, out, kJ);
  }
#ifdef __AVX512F__
  // In the AVX-512 build a tree of four depths or more runs four depths a
  // pass in two vectors of sixteen floats, two depths a vector, the first in
  // the lower half; each half takes the output of the depth before kWideSkew
  // steps before. (Two depths in one vector, the three-band tree, were
  // slower than two vectors of eight.)
  typedef float V16 __attribute__((vector_size(64)));
  typedef int32_t M16 __attribute__((vector_size(64)));
  static constexpr int kWideSkew = 2;

  template <int... P>
  void WidePasses(const float* in, float* feed, float* out, std::integer_sequence<int, P...>) {
    static_assert(sizeof...(P) <= 2);
    constexpr int kLast = int(sizeof...(P)) - 1;
    (WidePass<4 * P, 4>(P == 0 ? in : feed, P == kLast ? nullptr : feed, out), ...);
  }

  template <std::size_t... I>
  [[gnu::always_inline]] static V16 Join(const V8& low, const V8& high, std::index_sequence<I...>) {
    return __builtin_shufflevector(low, high, int(I)...);
  }
  // Element e of the input of a vector whose lower half is depth DLow and
  // whose upper half takes from b's lower half; the lower half takes its
  // slots from the half LowHalf of a (DLow < 0: a's lower half as it is).
  template <int DLow, int LowHalf, int DHigh>
  static constexpr int JoinIndex(int e) {
    if (e < 8) return DLow < 0 ? e : 8 * LowHalf + 2 * Tree::kFeed[DLow][e / 2] + e % 2;
    e -= 8;
    return 16 + 2 * Tree::kFeed[DHigh][e / 2] + e % 2;
  }
  template <int DLow, int LowHalf, int DHigh, std::size_t... I>
  [[gnu::always_inline]] static V16 FeedPair(const V16& a, const V16& b, std::index_sequence<I...>) {
    return __builtin_shufflevector(a, b, JoinIndex<DLow, LowHalf, DHigh>(int(I))...);
  }
  // The two lanes of slot Slot of half Half of y.
  template <int Half, int Slot>
  [[gnu::always_inline]] static V2 WidePair(const V16& y) {
    return __builtin_shufflevector(y, y, 8 * Half + 2 * Slot, 8 * Half + 2 * Slot + 1);
  }
  template <int D, int Half, int B = 0>
  [[gnu::always_inline]] static void WideEmit(float* out, int f, const V16& y) {
    if constexpr (B < Tree::kBands) {
      if constexpr (Tree::kBandDepth[B] == D) {
        const V2 pair = WidePair<Half, Tree::kBandSlot[B]>(y);
        std::memcpy(out + 2 * Tree::kBands * f + 2 * B, &pair, sizeof pair);
      }
      WideEmit<D, Half, B + 1>(out, f, y);
    }
  }
  // What a depth of vector G (its lower or upper half) does with its output
  // of frame f: the bands that end there and, for the pass's last depth, the
  // next pass's feed.
  template <int First, int Count, int G, int Half>
  [[gnu::always_inline]] static void WideOut(float* next, float* out, int t, const V16& y, bool ramp) {
    constexpr int J = 2 * G + Half, D = First + J;
    const int f = t - kWideSkew * J;
    if (ramp && (f < 0 || f >= Frames)) return;
    WideEmit<D, Half>(out, f, y);
    if constexpr (J == Count - 1 && D + 1 < kDepths) {
      const V8 half = __builtin_shufflevector(y, y, 8, 9, 10, 11, 12, 13, 14, 15);
      const V8 n = Feed<D + 1>(half);
      std::memcpy(next + 8 * f, &n, sizeof n);
    }
  }

  // Step t: every vector's input from the outputs of kWideSkew steps before
  // (carry[g][kWideSkew - 1]); in the first and last kRamp steps the depths
  // without a frame keep their histories.
  template <int First, int Count, bool kRamp, int... G>
  [[gnu::always_inline]] void WideStep(int t, V16 (&c)[Count / 2][5], V16 (&h)[Count / 2][5],
                                       V16 (&carry)[Count / 2][kWideSkew], const M16 (&start)[Count / 2],
                                       const float* in, float* next, float* out, std::integer_sequence<int, G...>) {
    constexpr int kG = Count / 2;
    V16 v[kG];
    ((([&] {
       if constexpr (G == 0) {
         V8 x;
         if constexpr (First == 0) {
           V4 pairs = {};
           if (!kRamp || t < Frames) std::memcpy(&pairs, in + 4 * t, sizeof pairs);
           x = Feed<0>(pairs);
         } else {
           x = V8{};
           if (!kRamp || t < Frames) std::memcpy(&x, in + 8 * t, sizeof x);
         }
         const V16 a = Join(x, x, std::make_index_sequence<16>{});
         v[0] = FeedPair<-1, 0, First + 1>(a, carry[0][kWideSkew - 1], std::make_index_sequence<16>{});
       } else {
         v[G] = FeedPair<First + 2 * G, 1, First + 2 * G + 1>(carry[G - 1][kWideSkew - 1], carry[G][kWideSkew - 1],
                                                            std::make_index_sequence<16>{});
       }
     })()),
     ...);
    ((([&] {
       V16 y;
       iir_detail::SectionOutput(y, c[G], h[G], v[G]);
       if constexpr (kRamp) {
         const M16 step = (M16{} + t) - start[G];
         const M16 active = (step >= 0) & (step < Frames);
         V16 moved[5];
         for (int k = 0; k < 5; ++k) moved[k] = h[G][k];
         iir_detail::MoveHistory(moved, v[G], y);
         for (int k = 0; k < 5; ++k) h[G][k] = active ? moved[k] : h[G][k];
       } else {
         iir_detail::MoveHistory(h[G], v[G], y);
       }
       WideOut<First, Count, G, 0>(next, out, t, y, kRamp);
       WideOut<First, Count, G, 1>(next, out, t, y, kRamp);
       for (int k = kWideSkew - 1; k > 0; --k) carry[G][k] = carry[G][k - 1];
       carry[G][0] = y;
     })()),
     ...);
  }
  template <int First, int Count>
  void WidePass(const float* in, float* next, float* out) {
    constexpr int kG = Count / 2;
    V16 c[kG][5], h[kG][5], carry[kG][kWideSkew] = {};
    M16 start[kG];
    for (int g = 0; g < kG; ++g) {
      int32_t index[16];
      for (int e = 0; e < 16; ++e) index[e] = kWideSkew * (2 * g + e / 8);
      std::memcpy(&start[g], index, sizeof index);
    }
    for (int g = 0; g < kG; ++g)
      for (int k = 0; k < 5; ++k) {
        c[g][k] = Join(c_[First + 2 * g][k], c_[First + 2 * g + 1][k], std::make_index_sequence<16>{});
        h[g][k] = Join(h_[First + 2 * g][k], h_[First + 2 * g + 1][k], std::make_index_sequence<16>{});
      }
    constexpr auto kSeq = std::make_integer_sequence<int, kG>{};
    constexpr int kRamp = kWideSkew * (Count - 1);
    for (int t = 0; t < kRamp; ++t) WideStep<First, Count, true>(t, c, h, carry, start, in, next, out, kSeq);
#pragma GCC unroll 2
    for (int t = kRamp; t < Frames; ++t) WideStep<First, Count, false>(t, c, h, carry, start, in, next, out, kSeq);
    for (int t = Frames; t < Frames + kRamp; ++t)
      WideStep<First, Count, true>(t, c, h, carry, start, in, next, out, kSeq);
    for (int g = 0; g < kG; ++g)
      for (int k = 0; k < 5; ++k) {
        h_[First + 2 * g][k] = __builtin_shufflevector(h[g][k], h[g][k], 0, 1, 2, 3, 4, 5, 6, 7);
        h_[First + 2 * g + 1][k] = __builtin_shufflevector(h[g][k], h[g][k], 8, 9, 10, 11, 12, 13, 14, 15);
      }
  }
#endif
};

template <int N>
void SplitThreeBands(const StereoBlock<N>& in, BandSplitState3& state, const BandSplitCoeffs3& coeffs,
                     BandBlock<N, 3>& out) {
  QuadBlock<N> b2;
  FirstCrossover<N>(in, state.x1, coeffs.x1, b2);
  if constexpr (kTreeBuild) {
    if (SplitTree<ThreeBandTree, 2 * N>::Run(b2.s, state, coeffs, out.s)) return;
  }
  SplitTopBand<N, 6>(b2, state.x2Wide, state.x2Narrow, coeffs.x2, out);
}

// Crossovers 2 to 5 one after the other.
template <int N>
[[gnu::noinline]] void SplitCrossoversInTurn(const QuadBlock<N>& b2, BandSplitState6& state,
                                             const BandSplitCoeffs6& coeffs, BandBlock<N>& out) {
  LaneBlock<6, N> b3;
  LaneBlock<8, N> b4;
  LaneBlock<10, N> b5;
  SplitTopBand<N, 6>(b2, state.x2Wide, state.x2Narrow, coeffs.x2, b3);
  SplitTopBand<N, 8>(b3, state.x3Wide, state.x3Narrow, coeffs.x3, b4);
  SplitTopBand<N, 10>(b4, state.x4Wide, state.x4Narrow, coeffs.x4, b5);
  SplitTopBand<N, 12>(b5, state.x5Wide, state.x5Narrow, coeffs.x5, out);
}

// In the AVX builds crossovers 2 to 5 run as one tree; when any section
// leaves the float range they run again in turn from the histories before.
template <int N>
void SplitSixBands(const StereoBlock<N>& in, BandSplitState6& state, const BandSplitCoeffs6& coeffs,
                   BandBlock<N>& out) {
  QuadBlock<N> b2;
  FirstCrossover<N>(in, state.x1, coeffs.x1, b2);
  if constexpr (kTreeBuild) {
    if (SplitTree<SixBandTree, 2 * N>::Run(b2.s, state, coeffs, out.s)) return;
  }
  SplitCrossoversInTurn<N>(b2, state, coeffs, out);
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
