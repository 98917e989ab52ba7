// Building blocks of the 12-lane band meters, for the processing builds.
// Every meter family keeps its own constants; they are given as the
// per-block factors at N = 32 (1500 blocks per second) and scaled to the
// block length, so a meter moves the same in seconds at every N.
#pragma once

#ifndef BRELVOX_ISA_NS
#error "processing code: include only from sources listed with brelvox_isa_sources()"
#endif

#include <cmath>
#include <cstring>

#include "dsp/band_block.h"
#include "dsp/band_meter.h"
#include "dsp/block_math_isa.h"
#include "dsp/meter_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

// Larger and smaller of two values; the second operand when either is NaN
// (the SSE maxps / minps rule).
inline float MaxOrSecond(float a, float b) { return a > b ? a : b; }
inline float MinOrSecond(float a, float b) { return a < b ? a : b; }

// A per-block factor given for 1500 blocks per second, for blocks of 2N frames.
template <int N>
constexpr float ScaledBlockFactor(float factorAt32) {
  return static_cast<float>(__builtin_pow(static_cast<double>(factorAt32), N / 32.0));
}
// One block in seconds: the step of a hold timer.
template <int N>
constexpr float BlockSeconds() {
  return static_cast<float>(N / 48000.0);
}
constexpr float kMeterHoldSeconds = 2.0f;

// The largest (kLarger) or smallest |x| of the lanes [First, First + Width)
// over the frames it steps through, in frame order from the first.
template <bool kLarger, int First, int Width>
struct AbsExtremeFold {
  using L = FloatLanes<Width>;
  typename L::V m;

  explicit AbsExtremeFold(const float* frame) : m(L::Abs(L::Load(frame + First))) {}
  void Step(const float* frame) {
    const typename L::V a = L::Abs(L::Load(frame + First));
    m = kLarger ? L::MaxOrSecond(m, a) : L::MinOrSecond(m, a);
  }
  void Store(float* out) const { L::Store(out + First, m); }
};

// A whole band meter, per lane: m, the largest (kLarger) or smallest |x| of
// the block's 2N frames (+infinity as the largest float and, for the
// smallest, 0 as the smallest normal float, so that the readings move away
// from them again instead of holding them), goes through the
// ballistics. The moving value follows m and otherwise moves by moveAt32 per
// block; the held value follows the moving value, stays while its timer runs
// and then moves by heldMoveAt32 per block; the timer restarts at 2 s
// whenever the held value is the moving value and otherwise counts down one
// block, not below 0. The moving and held values go into the record.
template <int N, bool kLarger>
void BandHoldMeter(const float* block, float* value, float* held, float* timer, float moveAt32, float heldMoveAt32,
                   BandMeterRecord& record) {
  const float move = ScaledBlockFactor<N>(moveAt32);
  const float heldMove = ScaledBlockFactor<N>(heldMoveAt32);
  float extremes[kBandRecordFloats];
  WithLaneGroups<kBandRecordFloats>(
      [&]<int First, int Width>() { return AbsExtremeFold<kLarger, First, Width>(block); },
      [&](auto... folds) {
        for (int n = 1; n < 2 * N; ++n) (folds.Step(block + kBandRecordFloats * n), ...);
        (folds.Store(extremes), ...);
      });
  ForLaneGroups<kBandRecordFloats>([&]<int First, int Width>() {
    using L = FloatLanes<Width>;
    using V = typename L::V;
    auto extreme = [](V a, V b) { return kLarger ? L::MaxOrSecond(a, b) : L::MinOrSecond(a, b); };
    V m = L::Load(extremes + First);
    m = kLarger ? meter::FiniteLevel(m) : meter::NonZeroLevel(m);
    const V zero = V{};
    const V t = L::Load(timer + First);
    const V v = extreme(m, L::Load(value + First) * move);
    const V f = t > zero ? zero + 1.0f : zero + heldMove;
    const V h = extreme(v, L::Load(held + First) * f);
    const auto refreshed = kLarger ? h <= v : v <= h;
    const V left = t - BlockSeconds<N>();
    L::Store(timer + First, refreshed ? zero + kMeterHoldSeconds : (left > zero ? left : zero));
    L::Store(value + First, v);
    L::Store(held + First, h);
  });
  std::memcpy(record.value, value, sizeof record.value);
  std::memcpy(record.held, held, sizeof record.held);
}

// Lanes smoothed levels (pairs of lanes, a band's two), side by side in
// vectors of four and a last pair: each frame moves every level toward |x|
// by the factor c, both lanes of a band toward their larger |x| when linked.
template <int Lanes>
class SmoothedLevels {
  using Q = FloatLanes<4>;
  using P = FloatLanes<2>;
  static constexpr int kQuads = Lanes / 4;
  static constexpr bool kPair = Lanes % 4 != 0;
  static_assert(Lanes % 2 == 0);

 public:
  void Load(const float* level) {
    for (int q = 0; q < kQuads; ++q) quad_[q] = Q::Load(level + 4 * q);
    if constexpr (kPair) pair_ = P::Load(level + 4 * kQuads);
  }
  void Store(float* level) const {
    for (int q = 0; q < kQuads; ++q) Q::Store(level + 4 * q, quad_[q]);
    if constexpr (kPair) P::Store(level + 4 * kQuads, pair_);
  }
  void Step(const float* x, float c, bool linked) {
    for (int q = 0; q < kQuads; ++q) {
      typename Q::V r = Q::Abs(Q::Load(x + 4 * q));
      if (linked)
        r = Q::MaxOrSecond(__builtin_shufflevector(r, r, 0, 0, 2, 2), __builtin_shufflevector(r, r, 1, 1, 3, 3));
      quad_[q] = quad_[q] + (r - quad_[q]) * c;
    }
    if constexpr (kPair) {
      typename P::V r = P::Abs(P::Load(x + 4 * kQuads));
      if (linked) r = P::MaxOrSecond(__builtin_shufflevector(r, r, 0, 0), __builtin_shufflevector(r, r, 1, 1));
      pair_ = pair_ + (r - pair_) * c;
    }
  }

 private:
  typename Q::V quad_[kQuads > 0 ? kQuads : 1];
  typename P::V pair_;
};

}  // namespace brelvox::BRELVOX_ISA_NS
