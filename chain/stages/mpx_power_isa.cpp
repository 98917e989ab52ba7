#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "chain/stages/mpx_power.h"
#include "dsp/block_math_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

using chain::MpxPowerLoop;
using chain::MpxPowerSettings;
using chain::MpxPowerStageSettings;
using chain::MpxPowerState;

constexpr double kLn100 = 4.605170185988092;
constexpr float kScale = static_cast<float>(chain::kMpxPowerScale);
constexpr float kFloorDb = -60.0f;
constexpr float kNoPowerDb = -9999.0f;
constexpr int kSegment = 32;  // frames per schedule segment
constexpr int kSlots = 36;

inline float PowerDb(float ratio) { return ratio > 0.0f ? 10.0f * std::log10(2.0f * ratio) : kNoPowerDb; }

// A restart of the start-up averaging when the effective target or the
// preset changed.
inline void CheckRestart(MpxPowerState& st, const MpxPowerSettings& s) {
  if (!st.started || st.lastTarget != s.targetWithOffset || st.lastPresetHash != s.presetHash) {
    st.started = 1;
    st.lastTarget = s.targetWithOffset;
    st.lastPresetHash = s.presetHash;
    st.startupSamples = 0;
    st.startupWindows = 0;
  }
}

// The slow power's coefficient: during the start-up window its time constant
// grows from slowTime / 10 to slowTime.
inline float SlowCoefficient(const MpxPowerState& st, const MpxPowerSettings& s) {
  if (st.startupSamples >= s.windowSamples || s.windowSamples == 0) return s.slowCoef;
  const double remaining = double(s.windowSamples - st.startupSamples);
  double t = double(s.slowTime) * std::pow(10.0, -remaining / double(s.windowSamples));
  if (t < 0.01) t = 0.01;
  return static_cast<float>(1.0 - std::exp(-kLn100 / (1000.0 * t)));
}

// One loop, once per sub-window: u the measured power in dB.
inline void LoopStep(MpxPowerLoop& loop, float u, float target, float attack, float release, float standbyRate,
                     bool gated, bool standby, float followerAttack, float followerRelease) {
  float g = loop.gainDb;
  if (gated) {
    g += standbyRate * (loop.followerDb - g);
  } else {
    const float rate = u > target ? attack : standby ? standbyRate : release;
    g += rate * (target - u);
  }
  g = g < kFloorDb ? kFloorDb : g > 0.0f ? 0.0f : g;
  loop.gainDb = g;
  const float k = g >= loop.followerDb ? followerRelease : followerAttack;
  loop.followerDb += k * (g - loop.followerDb);
}

// The estimate's term of every sample: the programme gain target times the
// composite limited to +-1 (with the pilot embedded, less the overshoot
// factor times the pilot's overshoot of +-1), plus the pilot and RDS.
template <int N>
void MpxPowerTerms(float* e, const float* composite, const float* pilot, const float* rds, int32_t mode,
                   const float* gainTargets, bool embedPilot) {
  typedef float F4 __attribute__((vector_size(16)));
  const F4 overshootFactor = F4{} + (mode == 0 || mode == 1 ? 2.2f : 3.0f);
  const F4 one = F4{} + 1.0f, minusOne = F4{} - 1.0f;
  for (int i = 0; i < 4 * N; i += 4) {
    F4 x, p, r, g;
    std::memcpy(&x, composite + i, sizeof x);
    std::memcpy(&p, pilot + i, sizeof p);
    std::memcpy(&r, rds + i, sizeof r);
    std::memcpy(&g, gainTargets + i, sizeof g);
    x = x < minusOne ? minusOne : x > one ? one : x;
    if (embedPilot) {
      const F4 sum = x + p;
      const F4 clamped = sum < minusOne ? minusOne : sum > one ? one : sum;
      x -= overshootFactor * (sum - clamped);
    }
    const F4 t = g * x + p + r;
    std::memcpy(e + i, &t, sizeof t);
  }
}

// The end of a sub-window in the estimate: the slow power follows the
// window's power unless the frame is gated.
inline void EstimateWindowEnd(MpxPowerState& st, const MpxPowerSettings& s, double windowSum, bool frameGated) {
  if (!frameGated) {
    const float p = static_cast<float>(windowSum * chain::kMpxPowerScale / chain::kMpxSubWindow);
    st.slowPower += (p - st.slowPower) * SlowCoefficient(st, s);
  }
  st.startupSamples += chain::kMpxSubWindow;
  if (st.slowPowerCount < chain::kMpxMaxSubWindowsPerBlock) st.slowPowers[st.slowPowerCount++] = st.slowPower;
}

inline bool FrameGated(const GateMask& gate, bool gated, int frame) { return gate.present ? gate.Bit(frame) : gated; }

// The estimate over the terms of the block.
template <int N>
void MpxPowerEstimateTerms(MpxPowerState& st, const MpxPowerSettings& s, const float* e, const GateMask& gate,
                           bool gated) {
  CheckRestart(st, s);
  st.slowPowerCount = 0;
  // The open sub-window's sum stays in a register over the samples up to the
  // sub-window's end, which is taken after its last sample.
  double windowSum = st.estimateSum;
  for (int i = 0; i < 4 * N;) {
    const int end = std::min(4 * N, i + std::max(1, chain::kMpxSubWindow - st.estimatePosition));
    st.estimatePosition += end - i;
    for (; i < end; ++i) windowSum += double(e[i]) * double(e[i]);
    if (st.estimatePosition < chain::kMpxSubWindow) continue;
    st.estimatePosition = 0;
    EstimateWindowEnd(st, s, windowSum, FrameGated(gate, gated, (i - 1) / 2));
    windowSum = 0.0;
  }
  st.estimateSum = windowSum;
}

template <int N>
void MpxPowerEstimate(MpxPowerState& st, const MpxPowerStageSettings& ss, const float* composite, const float* pilot,
                      const float* rds, int32_t mode, const float* gainTargets, bool embedPilot, const GateMask& gate,
                      bool gated) {
  alignas(16) float e[4 * N];
  MpxPowerTerms<N>(e, composite, pilot, rds, mode, gainTargets, embedPilot);
  MpxPowerEstimateTerms<N>(st, ss.power, e, gate, gated);
}

template <int N>
void MpxHistogram(chain::MpxHistogramState& st, int32_t resetCount, const Interpolate4Coefficients& filter,
                  const float* mpx) {
  constexpr int kSamples = 4 * N;
  if (resetCount != st.lastResetCount) {
    st.lastResetCount = resetCount;
    std::memset(st.histogram, 0, sizeof st.histogram);
    st.histogramEnergy = 0.0;
    st.histogramCount = 0;
  }
  alignas(64) float wide[4 * kSamples];
  kBlockDelayKernels.For<N>().interpolate4Fir36(wide, mpx, st.interpolator, filter);
  // The energy sums in eight interleaved partial sums (value i into sum
  // i mod 8, each in order), joined pairwise at the end: the same operations
  // in every build, and eight add chains instead of one. The bins count into
  // four interleaved tables, so that repeats of one bin do not wait on each
  // other's increment.
  constexpr int kValues = 4 * kSamples;
  constexpr int kWidth = fir::kVectorFloats;
  constexpr int kPartials = 8;
  constexpr int kTables = 4;
  static_assert(kWidth % kTables == 0 && kValues % kPartials == 0 && kValues % kWidth == 0, "whole groups of values");
  static_assert(kValues / kTables <= UINT16_MAX, "a table's count fits 16 bits");
  using L = FloatLanes<kWidth>;
  using V = L::V;
  typedef int32_t I __attribute__((vector_size(sizeof(int32_t) * kWidth)));
  const V three = V{} + 3.0f;
  auto binsOf = [three](const float* x) {
    const V v = L::Load(x);
    // Limited first, so that any value (NaN as 0) has a bin.
    V limited = v == v ? v : V{};
    limited = v > three ? three : limited;
    limited = v < -three ? -three : limited;
    I bin = __builtin_convertvector(L::RoundToNearestInteger(150.0f * limited), I) + 200;
    bin = bin < 0 ? I{} : bin;
    return bin > 400 ? I{} + 400 : bin;
  };
  alignas(64) uint16_t counts[kTables][chain::kMpxHistogramBins];
  std::memset(counts, 0, sizeof counts);
  double sums[kPartials];
#if defined(__AVX2__)
  // With integer vectors of eight or sixteen lanes the bins of all values are
  // formed first, in vectors beside the sums, and then counted in a pass of
  // their own: no count waits on its bin's vector to be stored and read back.
  constexpr int kStep = kWidth > kPartials ? kWidth : kPartials;
  constexpr int kDoubles = kWidth / 2;  // the partial sums in vectors of the build's width
  typedef float FD __attribute__((vector_size(sizeof(float) * kDoubles)));
  typedef double D __attribute__((vector_size(sizeof(double) * kDoubles)));
  alignas(64) int32_t bins[kValues];
  D partial[kPartials / kDoubles] = {};
  for (int i = 0; i < kValues; i += kStep) {
    for (int k = i; k < i + kStep; k += kWidth) {
      const I bin = binsOf(wide + k);
      std::memcpy(bins + k, &bin, sizeof bin);
    }
    for (int k = i; k < i + kStep; k += kDoubles) {
      FD x;
      std::memcpy(&x, wide + k, sizeof x);
      const D d = __builtin_convertvector(x, D);
      partial[(k % kPartials) / kDoubles] += d * d;
    }
  }
  for (int k = 0; k < kValues; k += kTables)
    for (int t = 0; t < kTables; ++t) ++counts[t][bins[k + t]];
  std::memcpy(sums, partial, sizeof sums);
#else
  // Without integer vectors of eight lanes (the SSE and AVX builds) the bins
  // are counted as each vector is formed, which runs faster there.
  for (int i = 0; i < kValues; i += kWidth) {
    const I bin = binsOf(wide + i);
    alignas(64) int32_t bins[kWidth];
    std::memcpy(bins, &bin, sizeof bin);
    for (int j = 0; j < kWidth; ++j) ++counts[j % kTables][bins[j]];
  }
  for (double& sum : sums) sum = 0.0;
  for (int i = 0; i < kValues; i += kPartials) {
    for (int j = 0; j < kPartials; ++j) sums[j] += double(wide[i + j]) * double(wide[i + j]);
  }
#endif
  const double energy = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
  for (int b = 0; b < chain::kMpxHistogramBins; ++b) {
    uint32_t sum = 0;
    for (int t = 0; t < kTables; ++t) sum += counts[t][b];
    st.histogram[b] += sum;
  }
  st.histogramEnergy += energy;
  st.histogramCount += 4 * kSamples;
}

// With e (Estimate, its sub-windows in step with the control's), the
// estimate over the terms e of the block runs in the control's loop, its sum
// a fourth independent chain, each of its sub-window ends taken just before
// the control's.
template <int N, bool Estimate>
void MpxPowerControlWith(MpxPowerState& st, const MpxPowerStageSettings& ss, const float* e, const float* mpx,
                         const MpxPowerInput<N>& feed, const GateMask& gate, bool gated, GainSchedule36& schedule) {
  constexpr int kSamples = 4 * N;
  const MpxPowerSettings& s = ss.power;
  CheckRestart(st, s);
  if constexpr (Estimate) st.slowPowerCount = 0;

  // The block meter's sum and the windows' sums, three independent chains,
  // run over the samples up to the next window end in registers; the window
  // ends are taken after their last sample.
#if defined(__AVX__)
  // The squares in double (exact) formed beforehand in vectors; the chains
  // with the estimate's then run side by side in one vector of four doubles,
  // one add a sample.
  typedef double D4 __attribute__((vector_size(32)));
  alignas(64) double squares[kSamples];
  alignas(64) double termSquares[Estimate ? kSamples : 1];
  for (int i = 0; i < kSamples; ++i) squares[i] = double(mpx[i]) * double(mpx[i]);
  if constexpr (Estimate)
    for (int i = 0; i < kSamples; ++i) termSquares[i] = double(e[i]) * double(e[i]);
#endif
  double block = 0.0;
  double windowSum = st.windowSum;
  double measureSum = st.measureSum;
  double estimateSum = st.estimateSum;
  int subWindow = 0;
  for (int i = 0; i < kSamples;) {
    const int toWindow = std::max(1, chain::kMpxWindowSamples - st.windowPosition);
    const int toMeasure = std::max(1, chain::kMpxSubWindow - st.measurePosition);
    const int end = std::min(kSamples, i + std::min(toWindow, toMeasure));
    st.windowPosition += end - i;
    st.measurePosition += end - i;
    if constexpr (Estimate) st.estimatePosition += end - i;
#if defined(__AVX__)
    D4 sums = {block, windowSum, measureSum, estimateSum};
    for (; i < end; ++i) {
      if constexpr (Estimate)
        sums += D4{squares[i], squares[i], squares[i], termSquares[i]};
      else
        sums += squares[i];
    }
    block = sums[0];
    windowSum = sums[1];
    measureSum = sums[2];
    if constexpr (Estimate) estimateSum = sums[3];
#else
    for (; i < end; ++i) {
      const double sq = double(mpx[i]) * double(mpx[i]);
      block += sq;
      windowSum += sq;
      measureSum += sq;
      if constexpr (Estimate) estimateSum += double(e[i]) * double(e[i]);
    }
#endif
    // 100 ms windows into the 60 s ring.
    if (st.windowPosition == chain::kMpxWindowSamples) {
      st.windowPosition = 0;
      HistoryRing600& ring = st.ring;
      ring.entries[ring.writePosition] =
          static_cast<float>(windowSum * chain::kMpxPowerScale / chain::kMpxWindowSamples);
      ring.writePosition = (ring.writePosition + 1) % kHistoryRingEntries;
      if (ring.count < kHistoryRingEntries) ++ring.count;
      windowSum = 0.0;
      HistoryWindow600 w;
      auto mean = [&](int n) {
        int start = ring.writePosition - n;
        if (start < 0) start += kHistoryRingEntries;
        kHistoryWindowKernels.ringRead600(w, n, start, ring);
        double sum = 0.0;
        for (int k = 0; k < w.count; ++k) sum += w.values[k];
        return w.count ? static_cast<float>(sum / w.count) : 0.0f;
      };
      st.shortPower = mean(ring.count < s.shortWindows ? ring.count : s.shortWindows);
      st.longPower = mean(ring.count);
      if (ring.count == kHistoryRingEntries) {
        st.longHistory.SetUnit(s.historyLevel);
        st.longHistory.AddValue(PowerDb(st.longPower), 10);
      }
    }

    // The control, once per 1 ms sub-window.
    if (st.measurePosition < chain::kMpxSubWindow) continue;
    st.measurePosition = 0;
    const int frame = (i - 1) / 2;
    const bool frameGated = FrameGated(gate, gated, frame);
    if constexpr (Estimate) {
      st.estimatePosition = 0;
      EstimateWindowEnd(st, s, estimateSum, frameGated);
      estimateSum = 0.0;
    }
    if (!frameGated) {
      const float p = static_cast<float>(measureSum * chain::kMpxPowerScale / chain::kMpxSubWindow);
      st.fastPower += (p - st.fastPower) * s.fastCoef;
    }
    measureSum = 0.0;
    st.standby = s.standbyPower >= feed.slots[1 + frame];
    const bool standby = st.standby != 0;
    // Held at the largest count: past it, weeks into a run, n turned negative.
    if (st.startupWindows < std::numeric_limits<int32_t>::max()) ++st.startupWindows;
    const float n = static_cast<float>(st.startupWindows);
    const float followerAttack = n < s.slowAvgAttackMs ? std::fmin(static_cast<float>(kLn100) / n, 1.0f)
                                                       : s.slowAvgAttackCoef;
    if (s.fastOn)
      LoopStep(st.fast, PowerDb(st.fastPower), s.fastTarget + s.fastOffset, s.fastAttackRate, s.fastReleaseRate,
               s.standbyReleaseRate, frameGated, standby, followerAttack, s.slowAvgReleaseCoef);
    else
      st.fast = {};
    const float slowPower = subWindow < st.slowPowerCount ? st.slowPowers[subWindow] : st.slowPower;
    ++subWindow;
    if (s.slowOn)
      LoopStep(st.slow, PowerDb(slowPower), s.slowTarget + s.slowOffset, s.slowAttackRate, s.slowReleaseRate,
               s.standbyReleaseRate, frameGated, standby, followerAttack, s.slowAvgReleaseCoef);
    else
      st.slow = {};
    st.controlDb = st.fast.gainDb + st.slow.gainDb;
    st.controlGain = st.controlDb == 0.0f ? 1.0f : std::pow(10.0f, st.controlDb / 20.0f);
    // The three 32-frame segments of this sub-window's 96 frames.
    const int64_t last = st.samples / 2 + frame;  // 96 kHz frame of the window's end
    const int64_t first = last + 1 - 96;
    for (int64_t seg = first / kSegment; seg <= last / kSegment; ++seg) schedule.gains[seg % kSlots] = st.controlGain;
  }
  st.windowSum = windowSum;
  st.measureSum = measureSum;
  if constexpr (Estimate) st.estimateSum = estimateSum;
  st.slowPowerCount = 0;

  // Block meter: smoothed to settle within 1 % in 6 s at every N.
  const float blockRatio = static_cast<float>(block * chain::kMpxPowerScale / kSamples);
  constexpr float kBlockCoeff = static_cast<float>(N * kLn100 / 288000.0);
  st.blockPower += (blockRatio - st.blockPower) * kBlockCoeff;

  st.fastHistory.SetUnit(s.historyLevel);
  st.fastHistory.AddValue(PowerDb(st.fastPower), 48000 / N);
  st.samples += kSamples;
  schedule.position += 2 * N;
}

template <int N>
void MpxPowerControl(MpxPowerState& st, const MpxPowerStageSettings& ss, const float* mpx,
                     const MpxPowerInput<N>& feed, const GateMask& gate, bool gated, GainSchedule36& schedule) {
  MpxPowerControlWith<N, false>(st, ss, nullptr, mpx, feed, gate, gated, schedule);
}

// Estimate (on its terms) then control, in one loop while their sub-windows
// are in step (as they are when every block runs both).
template <int N>
void MpxPowerEstimateControl(MpxPowerState& st, const MpxPowerStageSettings& ss, const float* terms,
                             const float* mpx, const MpxPowerInput<N>& feed, const GateMask& gate, bool gated,
                             GainSchedule36& schedule) {
  if (st.estimatePosition == st.measurePosition) {
    MpxPowerControlWith<N, true>(st, ss, terms, mpx, feed, gate, gated, schedule);
  } else {
    MpxPowerEstimateTerms<N>(st, ss.power, terms, gate, gated);
    MpxPowerControl<N>(st, ss, mpx, feed, gate, gated, schedule);
  }
}

template <int N>
void MpxPowerMeasure(MpxPowerState& st, const MpxPowerStageSettings& ss, const float* mpx,
                     const MpxPowerInput<N>& feed, const GateMask& gate, bool gated, GainSchedule36& schedule) {
  MpxHistogram<N>(st, ss.power.resetCount, ss.histogramFilter, mpx);
  MpxPowerControl<N>(st, ss, mpx, feed, gate, gated, schedule);
}

template <int N>
constexpr chain::MpxPowerKernels<N> MakeMpxPowerKernels() {
  return {&MpxPowerEstimate<N>, &MpxPowerMeasure<N>, &MpxPowerControl<N>, &MpxHistogram<N>,
          &MpxPowerTerms<N>, &MpxPowerEstimateControl<N>};
}

}  // namespace

constinit const chain::MpxPowerKernelTable kMpxPowerKernels BRELVOX_PER_CHUNK_SIZE(MakeMpxPowerKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
