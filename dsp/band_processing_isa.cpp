#include <cmath>
#include <cstring>

#include "dsp/agc_blocks_isa.h"
#include "dsp/band_expander_isa.h"
#include "dsp/band_processing.h"
#include "dsp/stage_multiplier_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

constexpr int kLanes = kBandRecordFloats;

// Per-block factors of the level meter at 1500 blocks per second.
constexpr float kLevelMeterFall = 0.98476666f;
constexpr float kLevelMeterHeldFall = 0.9697654f;

// The values of one stretch of frames between period boundaries.
struct PeriodValues {
  int32_t start;
  float threshold[kLanes];  // effective threshold times the voice multiplier
  float attack[kBandCount];
  float voiceOutput[kBandCount];
};

// A block of 2N frames holds at most this many period boundaries.
template <int N>
constexpr int kMaxBoundaries = 2 * N / kAgcControlPeriod + 1;

const float* AnalysisValues(const BandAnalysisTable& table, int first, int frames) {
  if (first >= frames) return table.final;
  if (table.count < 2) return table.values[0];
  int k = 0;
  while (k + 1 < table.count && table.start[k + 1] <= first) ++k;
  return table.values[k];
}

// The effective threshold moves at most 0.2 dB per period toward the target,
// the threshold offset by the weighted band balance (within the fidelity
// limit); the first time it is set to the target.
void BandThresholdPeriodStep(BandProcessState& state, const BandProcessRecord& s, const BandAnalysisTable& table,
                             int first, int frames) {
  const float* analysis = AnalysisValues(table, first, frames);
  for (int l = 0; l < kLanes; ++l) {
    float target = s.threshold[l];
    if (s.fidelityOn) {
      float q = analysis[l] * s.fidelityWeight[l];
      q = MinOrSecond(q, s.fidelityLimit);
      q = MaxOrSecond(q, -s.fidelityLimit);
      target = target * std::pow(10.0f, q / 20.0f);
    }
    const float old = state.threshold[l];
    state.threshold[l] =
        state.thresholdSet ? MaxOrSecond(old * s.thresholdDown, MinOrSecond(old * s.thresholdUp, target)) : target;
  }
  state.thresholdSet = 1;
}

// The attack factor of each band one step toward the voice or the normal
// factor, kept between the two.
void AttackPeriodStep(float* attack, const BandAttackRecord& r, bool voice) {
  for (int b = 0; b < kBandCount; ++b) {
    const float goal = voice ? r.voice[b] : r.normal[b];
    float a = attack[b];
    if (a < goal) a = MinOrSecond(a * r.up[b], goal);
    else if (a > goal) a = MaxOrSecond(a * r.down[b], goal);
    const float low = MinOrSecond(r.normal[b], r.voice[b]);
    const float high = MaxOrSecond(r.normal[b], r.voice[b]);
    attack[b] = MinOrSecond(MaxOrSecond(a, low), high);
  }
}

void Snapshot(PeriodValues& v, int start, const BandProcessState& state) {
  v.start = start;
  for (int l = 0; l < kLanes; ++l) v.threshold[l] = state.threshold[l] * state.voiceThreshold.current[l / 2];
  std::memcpy(v.attack, state.attack, sizeof v.attack);
  std::memcpy(v.voiceOutput, state.voiceOutput.current, sizeof v.voiceOutput);
}

void GatePeriodEnd(BandProcessState& state, const BandProcessRecord& s) {
  for (int l = 0; l < kLanes; ++l) {
    state.gateAverage[l] += (state.gateMax[l] - state.gateAverage[l]) * s.gateAverage;
    state.gateMax[l] = 0.0f;
  }
}

template <int N>
void BandLevelMeterMaxHold(const BandBlock<N>& level, BandPeakMeterState& m, BandMeterRecord& record) {
  BandHoldMeter<N, true>(level.s, m.peak, m.held, m.hold, kLevelMeterFall, kLevelMeterHeldFall, record);
}

void Disable(BandProcessState& state, BandProcessMeters& meters) {
  for (int l = 0; l < kLanes; ++l) meters.gated[l] = 1;
  state.levelMeter = BandPeakMeterState{};
  meters.level = BandMeterRecord{};
  for (int l = 0; l < kLanes; ++l) {
    state.gainMeter.hold[l] = 0.0f;
    state.gainMeter.trough[l] = state.gainMeter.held[l] = 1.0f;
    meters.gain.value[l] = meters.gain.held[l] = 1.0f;
  }
  state.thresholdSet = 0;
}

template <int N>
void BandStageProcessB(BandBlock<N>& out, const BandBlock<N>& in, BandProcessState& state, const BandProcessRecord& s,
                       BandProcessMeters& meters, const BandAnalysisTable& table, const MonoDetectorState& mono) {
  constexpr int kFrames = 2 * N;
  if (!s.enabled) {
    out = in;
    Disable(state, meters);
    return;
  }
  auto voiceAt = [&](int f) { return f < mono.changeFrame ? mono.monoBefore : mono.monoNow; };

  // Period boundaries: the frames 96 - phase + 96 k of this block; one at
  // frame 2N starts the next block's first period.
  int32_t boundary[kMaxBoundaries<N> + 1];
  int boundaries = 0;
  for (int f = kAgcControlPeriod - state.phase; f <= kFrames; f += kAgcControlPeriod) boundary[boundaries++] = f;
  boundary[boundaries] = kFrames + 1;

  // Steps 1 to 3 and 11: the period values of every stretch of the block.
  PeriodValues period[kMaxBoundaries<N> + 1];
  int periods = 0;
  if (!state.thresholdSet) BandThresholdPeriodStep(state, s, table, 0, kFrames);
  Snapshot(period[periods++], 0, state);
  for (int k = 0; k < boundaries; ++k) {
    const int f = boundary[k];
    const bool voice = voiceAt(f);
    BandThresholdPeriodStep(state, s, table, f, kFrames);
    UpdateStageIfChanged(s.voiceThreshold, state.voiceThreshold, voice);
    AttackPeriodStep(state.attack, s.attack, voice);
    UpdateStageIfChanged(s.voiceOutput, state.voiceOutput, voice);
    if (f < kFrames) Snapshot(period[periods++], f, state);
  }

  // Step 4, drive; step 5, level and level meter.
    BandBlock<N> x, level;
  BandRamp<N>(x.s, in.s, state.driveRamp, s.drive);
  const AgcDetectorMemory memory{mono.monoBefore ? s.voiceLength : 1, mono.monoNow ? s.voiceLength : 1,
                                 mono.changeFrame};
  if (s.peakMode) HalfWaveDetector<kLanes, kFrames, true>(level.s, x.s, state.peakDetector, s.peakDetector, memory);
  else HalfWaveDetector<kLanes, kFrames, false>(level.s, x.s, state.meanDetector, s.meanDetector, memory);
  BandLevelMeterMaxHold<N>(level, state.levelMeter, meters.level);

  // Step 6: the target gains.
  BandBlock<N> ratio, curve;
  for (int n = 0, p = 0; n < kFrames; ++n) {
    if (p + 1 < periods && period[p + 1].start <= n) ++p;
    for (int l = 0; l < kLanes; ++l) {
      const int i = kLanes * n + l;
      ratio.s[i] = MinOrSecond(100.0f, period[p].threshold[l] / MaxOrSecond(level.s[i], 1e-7f));
    }
  }
  BandPowerCurve<N>(curve, ratio, s.curve);

  // Steps 7 and 8: gate and gain per lane and frame. Branch-free: every lane
  // takes both roads and selects, so the lanes run side by side.
  const float* gateThreshold = s.gateThreshold;
  bool gated[kLanes] = {};
  BandBlock<N> gains;
  float g[kLanes], average[kLanes], attackLane[kLanes];
  int32_t sustain[kLanes];
  std::memcpy(g, state.gain, sizeof g);
  std::memcpy(average, state.averageGain, sizeof average);
  std::memcpy(sustain, state.sustain, sizeof sustain);
  for (int l = 0; l < kLanes; ++l) attackLane[l] = period[0].attack[l / 2];
  for (int n = 0, p = 0, k = 0; n < kFrames; ++n) {
    if (p + 1 < periods && period[p + 1].start <= n) {
      ++p;
      for (int l = 0; l < kLanes; ++l) attackLane[l] = period[p].attack[l / 2];
    }
    const float* lv = level.s + kLanes * n;
    if (s.gateOn) {
      if (boundary[k] == n) {
        GatePeriodEnd(state, s);
        ++k;
      }
      for (int b = 0; b < kBandCount; ++b) {
        const float linked = MaxOrSecond(lv[2 * b], lv[2 * b + 1]);
        for (int c = 0; c < 2; ++c) state.gateMax[2 * b + c] = MaxOrSecond(state.gateMax[2 * b + c], linked);
      }
      for (int l = 0; l < kLanes; ++l) gated[l] = state.gateAverage[l] < gateThreshold[l];
    }
    for (int l = 0; l < kLanes; ++l) {
      const int i = kLanes * n + l;
      const float c = curve.s[i];
      const float t = !gated[l] ? c : (s.gateToAverage ? average[l] : g[l]);
      const bool rising = t >= g[l];
      const int32_t hold = s.sustainHold[l];
      const int32_t left = sustain[l] - 1 > 0 ? sustain[l] - 1 : 0;
      sustain[l] = rising ? (left < hold ? left : hold) : hold;
      const float release = g[l] * (sustain[l] > 0 ? s.sustainRelease[l] : s.release[l]);
      const float attack = g[l] * attackLane[l];
      const float up = gated[l] || t > g[l] * s.deadBandUp[l] ? release : g[l];
      const float down = gated[l] || t < g[l] * s.deadBandDown[l] ? attack : g[l];
      const float next = rising ? MinOrSecond(t, up) : MaxOrSecond(t, down);
      g[l] = MinOrSecond(1.0f, next);
      const float moved = average[l] + (g[l] - average[l]) * s.averageSample[l];
      average[l] = gated[l] ? average[l] : moved;
      gains.s[i] = g[l];
    }
  }
  if (s.gateOn && boundaries > 0 && boundary[boundaries - 1] == kFrames) GatePeriodEnd(state, s);
  std::memcpy(state.gain, g, sizeof g);
  std::memcpy(state.averageGain, average, sizeof average);
  std::memcpy(state.sustain, sustain, sizeof sustain);

  // Step 9: meters.
  for (int l = 0; l < kLanes; ++l) meters.gated[l] = gated[l];
  kBandMeterKernels.template For<N>().minHoldBandMeter(gains, state.gainMeter, meters.gain);

  // Steps 10 and 11: gain, output gain, voice output.
  for (int i = 0; i < BandBlock<N>::kValues; ++i) x.s[i] = x.s[i] * gains.s[i];
  BandRamp<N>(out.s, x.s, state.outputRamp, s.output);
  for (int n = 0, p = 0; n < kFrames; ++n) {
    if (p + 1 < periods && period[p + 1].start <= n) ++p;
    for (int l = 0; l < kLanes; ++l) out.s[kLanes * n + l] = out.s[kLanes * n + l] * period[p].voiceOutput[l / 2];
  }
  state.phase = (state.phase + kFrames) % kAgcControlPeriod;
}

template <int N>
constexpr BandProcessKernels<N> MakeBandProcessKernels() {
  return {&BandStageProcessB<N>};
}

}  // namespace

constinit const BandProcessKernelTable kBandProcessKernels BRELVOX_PER_CHUNK_SIZE(MakeBandProcessKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
