#include <cmath>
#include <cstring>

#include "dsp/band_meter.h"
#include "dsp/band_meter_kernels.h"
#include "dsp/frame_runs_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

// Per-block factors at 1500 blocks per second.
constexpr float kPeakFall = 0.998466134f;    // -20 dB/s
constexpr float kPeakHeldFall = 0.996934593f;  // -40 dB/s
constexpr float kTroughRise = 1.015468955f;  // +200 dB/s
constexpr float kTroughHeldRise = 1.031177282f;  // +400 dB/s

template <int N>
void BandPeakHoldMeter(const BandBlock<N>& block, BandPeakMeterState& state, BandMeterRecord& record) {
  BandHoldMeter<N, true>(block.s, state.peak, state.held, state.hold, kPeakFall, kPeakHeldFall, record);
}

template <int N>
void MinHoldBandMeter(const BandBlock<N>& block, BandTroughMeterState& state, BandMeterRecord& record) {
  BandHoldMeter<N, false>(block.s, state.trough, state.held, state.hold, kTroughRise, kTroughHeldRise, record);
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

// Read-out of the balance: with link both lanes of a band keep the larger
// value; unless skipped, each lane in dB relative to its channel's six-band
// mean (floored at -99.9 dB).
void BalanceReadout(BandBalanceState& state, bool link, bool skip) {
  if (link)
    for (int b = 0; b < kBandCount; ++b) {
      const float v = MaxOrSecond(state.level[2 * b], state.level[2 * b + 1]);
      state.level[2 * b] = state.level[2 * b + 1] = v;
    }
  if (skip) return;
  constexpr double kMeanFloor = 1.0115795e-05;
  constexpr double kLevelFloor = 1e-7;
  for (int ch = 0; ch < 2; ++ch) {
    double sum = 0.0;
    for (int b = 0; b < kBandCount; ++b) sum += state.level[2 * b + ch];
    double mean = sum / kBandCount;
    mean = mean < kMeanFloor ? kMeanFloor : mean;
    const double m = 20.0 * std::log10(mean);
    for (int b = 0; b < kBandCount; ++b) {
      double e = state.level[2 * b + ch];
      e = e < kLevelFloor ? kLevelFloor : e;
      state.output[2 * b + ch] = static_cast<float>(20.0 * std::log10(e) - m);
    }
  }
}

// skipAt(n): no read-out at frame n.
template <int N, class SkipAt>
void BandMetersDb(const BandBlock<N>& block, BandBalanceState& state, float k, bool link, SkipAt skipAt,
                  BandAnalysisTable& table) {
  table.count = 1;
  table.start[0] = 0;
  std::memcpy(table.values[0], state.output, sizeof state.output);
  SmoothedLevels<kBandRecordFloats> levels;
  levels.Load(state.level);
  RunsToPeriod(
      2 * N, state.phase, kBalancePeriodFrames,
      [&](int first, int end) {
        for (int n = first; n < end; ++n) levels.Step(block.s + kBandRecordFloats * n, k, link);
      },
      [&](int n) {
        levels.Store(state.level);
        BalanceReadout(state, link, skipAt(n));
        levels.Load(state.level);
        if (n + 1 < 2 * N && table.count < kBandAnalysisSegments) {
          table.start[table.count] = n + 1;
          std::memcpy(table.values[table.count], state.output, sizeof state.output);
          ++table.count;
        }
      });
  levels.Store(state.level);
  std::memcpy(table.final, state.output, sizeof state.output);
}

template <int N>
void ComputeBandMetersDb(const BandBlock<N>& block, BandBalanceState& state, float k, bool link, bool skip,
                         BandAnalysisTable& table) {
  BandMetersDb<N>(block, state, k, link, [skip](int) { return skip; }, table);
}

template <int N>
void ComputeBandMetersDbMasked(const BandBlock<N>& block, BandBalanceState& state, float k, bool link,
                               const uint64_t* skipFrames, bool skip, BandAnalysisTable& table) {
  const auto skipAt = [skipFrames, skip](int n) {
    return skipFrames != nullptr ? ((skipFrames[n >> 6] >> (n & 63)) & 1u) != 0 : skip;
  };
  BandMetersDb<N>(block, state, k, link, skipAt, table);
}

template <int N>
constexpr BandMeterKernels<N> MakeBandMeterKernels() {
  return {&BandPeakHoldMeter<N>, &MinHoldBandMeter<N>, &ComputeBandMetersDb<N>, &ComputeBandMetersDbMasked<N>};
}

}  // namespace

constinit const BandMeterKernelTable kBandMeterKernels BRELVOX_PER_CHUNK_SIZE(MakeBandMeterKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
