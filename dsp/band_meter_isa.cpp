/*
 * Meters the six-band blocks: a falling peak, a rising trough and the balance of the bands in dB.
 * Peak and trough share BandHoldMeter and differ only in direction, factors and state. The balance
 * path smooths |x| on each frame and takes a read-out at period ends, which need not line up with
 * blocks, so level, output and phase have to persist from one block to the next. Callers reach the
 * functions through the constant table at the end, built per block length.
 */
#include <bit>
#include <cmath>
#include <cstdint>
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
  // The factors are above 1 because the meter keeps the smaller of the block's minimum and the
  // risen trough. At N = 32 a trough of 0.5 under a steady gain of 1 moves to about 0.5077.
  BandHoldMeter<N, false>(block.s, state.trough, state.held, state.hold, kTroughRise, kTroughHeldRise, record);
}

// Read-out of the balance: with link both lanes of a band keep the larger
// value; unless skipped, each lane in dB relative to its channel's six-band
// mean (floored at -99.9 dB).
void BalanceReadout(BandBalanceState& state, bool link, bool skip) {
  // Runs before the skip test, so linked levels are evened out at each period end even when no
  // read-out is made.
  if (link)
    for (int b = 0; b < kBandCount; ++b) {
      const float v = MaxOrSecond(state.level[2 * b], state.level[2 * b + 1]);
      state.level[2 * b] = state.level[2 * b + 1] = v;
    }
  if (skip) return;
  constexpr double kMeanFloor = 1.0115795e-05;
  constexpr double kLevelFloor = 1e-7;
  // A right channel whose levels are the left's (linked bands) reads the same.
  bool sameChannels = true;
  for (int b = 0; b < kBandCount; ++b)
    sameChannels &= std::bit_cast<uint32_t>(state.level[2 * b]) == std::bit_cast<uint32_t>(state.level[2 * b + 1]);
  for (int ch = 0; ch < (sameChannels ? 1 : 2); ++ch) {
    double sum = 0.0;
    for (int b = 0; b < kBandCount; ++b) sum += state.level[2 * b + ch];
    double mean = sum / kBandCount;
    mean = mean < kMeanFloor ? kMeanFloor : mean;
    const double m = 20.0 * std::log10(mean);
    for (int b = 0; b < kBandCount; ++b) {
      double e = state.level[2 * b + ch];
      e = e < kLevelFloor ? kLevelFloor : e;
      // With one band at 1 and five at 0 the mean is 1/6, or -15.56 dB: the loud band reads +15.56
      // dB and the others -140 + 15.56 = -124.44 dB.
      state.output[2 * b + ch] = static_cast<float>(20.0 * std::log10(e) - m);
    }
  }
  if (sameChannels)
    for (int b = 0; b < kBandCount; ++b) state.output[2 * b + 1] = state.output[2 * b];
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
        // BalanceReadout works on state.level and may change it when linked, so the vectors are
        // written out before the call and loaded again after it.
        levels.Store(state.level);
        BalanceReadout(state, link, skipAt(n));
        levels.Load(state.level);
        // A skipped period still adds a segment, which repeats the unchanged output. In 512 frames
        // at most six periods end (at frames 0, 96 and so on to 480), so with segment 0 the seven
        // entries suffice.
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
    // A mask, when given, decides alone and skip is ignored. Frame 70 is bit 6 of word 1.
    return skipFrames != nullptr ? ((skipFrames[n >> 6] >> (n & 63)) & 1u) != 0 : skip;
  };
  BandMetersDb<N>(block, state, k, link, skipAt, table);
}

template <int N>
constexpr BandMeterKernels<N> MakeBandMeterKernels() {
  // The order must follow the members of BandMeterKernels, since the initializers are matched by
  // position.
  return {&BandPeakHoldMeter<N>, &MinHoldBandMeter<N>, &ComputeBandMetersDb<N>, &ComputeBandMetersDbMasked<N>};
}

}  // namespace

constinit const BandMeterKernelTable kBandMeterKernels BRELVOX_PER_CHUNK_SIZE(MakeBandMeterKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
