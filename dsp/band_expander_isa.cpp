/*
 * Runs the expander on one block: the driven signal goes through a peak detector, the levels
 * through two power curves, and the curves give one target gain per lane and sample. Two smoothers
 * follow that same target, one below unity and one above, and their product scales the driven
 * signal before the output gain. Ramps, detector, smoothers and meters carry their state from
 * block to block, so blocks must arrive in order.
 */
#include "dsp/band_expander_isa.h"

#include <cstring>

namespace brelvox::BRELVOX_ISA_NS {

namespace {

// Per-block factors of the expander's gain meters at 1500 blocks per second.
constexpr float kDownMeterRise = 2.1544347f;
constexpr float kDownMeterHeldRise = 4.6415887f;
constexpr float kUpMeterFall = 0.92611873f;
constexpr float kUpMeterHeldFall = 0.8576959f;

// Per lane and sample: towards c = min(target, 1) (down) or max(target, 1)
// (up); below c the gain rises by the attack step and restarts the hold,
// otherwise the hold counts down and then the gain falls by the release step.
template <int N, bool kUp>
void GainSmoother(BandBlock<N>& out, const BandBlock<N>& target, const float* attack, const float* release,
                  const int32_t* hold, int32_t* count, float* gain) {
  float g[kBandRecordFloats];
  int32_t h[kBandRecordFloats];
  std::memcpy(g, gain, sizeof g);
  std::memcpy(h, count, sizeof h);
  for (int n = 0; n < 2 * N; ++n) {
    const float* t = target.s + kBandRecordFloats * n;
    float* y = out.s + kBandRecordFloats * n;
    for (int l = 0; l < kBandRecordFloats; ++l) {
      // Both smoothers get the same target; a target of 0.5 reads as 1 in the up smoother, which
      // then heads back to unity.
      const float c = kUp ? MaxOrSecond(t[l], 1.0f) : MinOrSecond(t[l], 1.0f);
      const bool rising = g[l] < c;
      // The first sample after a rise already counts: a hold of 48 keeps the gain for 47 samples
      // and releases on the 48th; 0 and 1 release at once.
      const int32_t left = h[l] - 1 > 0 ? h[l] - 1 : 0;
      h[l] = rising ? hold[l] : left;
      // Steps multiply, so they are even in dB, and the bound stops overshoot. A gain of 0 could
      // never rise again.
      const float up = MinOrSecond(c, g[l] * attack[l]);
      const float down = h[l] > 0 ? g[l] : MaxOrSecond(c, g[l] * release[l]);
      g[l] = rising ? up : down;
      y[l] = g[l];
    }
  }
  std::memcpy(gain, g, sizeof g);
  std::memcpy(count, h, sizeof h);
}

template <int N>
void DownGainSmoother(BandBlock<N>& out, const BandBlock<N>& target, const BandExpanderRecord& s,
                      BandExpanderState& state) {
  GainSmoother<N, false>(out, target, s.downAttack, s.downRelease, s.downHold, state.downCount, state.downGain);
}

template <int N>
void UpGainSmoother(BandBlock<N>& out, const BandBlock<N>& target, const BandExpanderRecord& s,
                    BandExpanderState& state) {
  GainSmoother<N, true>(out, target, s.upAttack, s.upRelease, s.upHold, state.upCount, state.upGain);
}

template <int N>
void DownGainMeterMinHold(const BandBlock<N>& gains, BandExpanderMeterState& m, BandMeterRecord& record) {
  BandHoldMeter<N, false>(gains.s, m.downValue, m.downHeld, m.downTimer, kDownMeterRise, kDownMeterHeldRise, record);
}

template <int N>
void UpGainMeterMaxHold(const BandBlock<N>& gains, BandExpanderMeterState& m, BandMeterRecord& record) {
  BandHoldMeter<N, true>(gains.s, m.upValue, m.upHeld, m.upTimer, kUpMeterFall, kUpMeterHeldFall, record);
}

// Clears the meter state as well as the read-out, so old holds do not reappear when the stage is
// enabled again.
template <int N>
void IdleMeters(BandExpanderMeterState& m, BandExpanderMeters& meters) {
  for (int l = 0; l < kBandRecordFloats; ++l) {
    m.downValue[l] = m.downHeld[l] = 1.0f;
    m.downTimer[l] = 0.0f;
    m.upValue[l] = m.upHeld[l] = m.upTimer[l] = 0.0f;
    meters.down.value[l] = meters.down.held[l] = 1.0f;
    meters.up.value[l] = meters.up.held[l] = 0.0f;
  }
}

template <int N>
void BandStageProcess(BandBlock<N>& out, const BandBlock<N>& in, BandExpanderState& state,
                      const BandExpanderRecord& s, BandExpanderMeters& meters) {
  if (!s.enabled) {
    // The ramps, detector and smoothers keep their last values while disabled.
    out = in;
    IdleMeters<N>(state.meter, meters);
    return;
  }
    BandBlock<N> x, level;
  BandRamp<N>(x.s, in.s, state.driveRamp, s.drive);
  kBandSumKernels.halfWavePeakHoldBands[ChunkSizeIndex(N)](x.s, state.sign, state.peak, state.previousPeak, level.s);
  BandBlock<N> downValue, upValue;
  for (int n = 0; n < 2 * N; ++n) {
    float* v = level.s + kBandRecordFloats * n;
    // Linking comes before the curves, so both lanes of a band get the same target.
    if (s.stereoLink) LinkBandPairs(v);
    for (int l = 0; l < kBandRecordFloats; ++l) {
      v[l] = MaxOrSecond(v[l], 1e-7f);
      downValue.s[kBandRecordFloats * n + l] = v[l] * s.downThresholdInverse[l];
      upValue.s[kBandRecordFloats * n + l] = v[l] * s.upThresholdInverse[l];
    }
  }
  BandBlock<N> downGain, upGain, target;
  BandPowerCurve<N>(downGain, downValue, s.downCurve);
  BandPowerCurve<N>(upGain, upValue, s.upCurve);
  for (int n = 0; n < 2 * N; ++n)
    for (int l = 0; l < kBandRecordFloats; ++l) {
      const int i = kBandRecordFloats * n + l;
      const float d = MaxOrSecond(MinOrSecond(downGain.s[i], 1.0f), s.downMin[l]);
      const float u = MinOrSecond(MaxOrSecond(upGain.s[i], 1.0f), s.upMax[l]);
      // With thresholds 0.1 and 0.4 and exponents 0.5, level 0.025 gives 0.5, level 0.2 gives 1
      // and level 1.6 gives 2, if downMin and upMax allow it.
      target.s[i] = level.s[i] < s.upThreshold[l] ? d : u;
    }
  // Overwrites the raw curve values, which are spent once target is built; target must stay intact
  // for the up smoother.
  DownGainSmoother<N>(downGain, target, s, state);
  DownGainMeterMinHold<N>(downGain, state.meter, meters.down);
  UpGainSmoother<N>(upGain, target, s, state);
  UpGainMeterMaxHold<N>(upGain, state.meter, meters.up);
  // Both gains apply, since one may still be releasing while the other moves.
  for (int i = 0; i < BandBlock<N>::kValues; ++i) x.s[i] = x.s[i] * downGain.s[i] * upGain.s[i];
  BandRamp<N>(out.s, x.s, state.outputRamp, s.output);
}

template <int N>
void BandExpanderStage(BandBlock<N>& out, const BandBlock<N>& in, BandExpanderState& state,
                       const BandExpanderEntry& entry, BandExpanderMeters& meters) {
  // An inactive entry skips the matrix round trip.
  if (!entry.active || entry.matrixMode == 0) {
    BandStageProcess<N>(out, in, state, entry.settings, meters);
    return;
  }
  // Mode 1 halves on the way in, mode 2 on the way out.
  const float inScale = entry.matrixMode == 1 ? 0.5f : 1.0f;
  // The two scales multiply to 0.5, which cancels the doubling of sum and difference: in mode 1,
  // 0.8 and 0.2 become 0.5 and 0.3, then 0.8 and 0.2 again.
  const float outScale = entry.matrixMode == 1 ? 1.0f : 0.5f;
  BandBlock<N> work;
  for (int i = 0; i < BandBlock<N>::kValues; i += 2) {
    const float a = in.s[i], b = in.s[i + 1];
    work.s[i] = (a + b) * inScale;
    work.s[i + 1] = (a - b) * inScale;
  }
  BandStageProcess<N>(work, work, state, entry.settings, meters);
  for (int i = 0; i < BandBlock<N>::kValues; i += 2) {
    const float m = work.s[i], s = work.s[i + 1];
    out.s[i] = (m + s) * outScale;
    out.s[i + 1] = (m - s) * outScale;
  }
}

template <int N>
constexpr BandExpanderKernels<N> MakeBandExpanderKernels() {
  return {&BandStageProcess<N>, &BandExpanderStage<N>, &BandPowerCurve<N>};
}

}  // namespace

constinit const BandExpanderKernelTable kBandExpanderKernels BRELVOX_PER_CHUNK_SIZE(MakeBandExpanderKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
