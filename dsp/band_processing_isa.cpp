#include <cmath>
#include <cstring>

#include "dsp/agc_gain_isa.h"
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
struct BandGainFrames {
  const int32_t* boundary;
  int boundaries;
  int periods;
  const PeriodValues* period;
  const float (*attack)[kLanes];  // per period and lane
};

// The gate and the gain of G adjacent lanes (from lane `first`) over the
// block, the lanes side by side: every lane takes both roads and selects.
// The lanes of a band stay in one group.
template <int G, int N>
void BandGainLanes(float* gains, const float* curve, const float* level, BandProcessState& state,
                   const BandProcessRecord& s, const BandGainFrames<N>& frames, bool* gatedOut, int first) {
  using V = typename agc::LaneVector<G>::F;
  using I = typename agc::LaneVector<G>::I;
  auto load = [first](V& v, const float* p) { __builtin_memcpy(&v, p + first, sizeof v); };
  auto store = [first](float* p, const V& v) { __builtin_memcpy(p + first, &v, sizeof v); };
  V g, average, gateMax, gateAverage, gateThreshold, deadBandUp, deadBandDown, release, sustainRelease;
  V averageSample, attack;
  I sustain, hold;
  load(g, state.gain);
  load(average, state.averageGain);
  load(gateMax, state.gateMax);
  load(gateAverage, state.gateAverage);
  load(gateThreshold, s.gateThreshold);
  load(deadBandUp, s.deadBandUp);
  load(deadBandDown, s.deadBandDown);
  load(release, s.release);
  load(sustainRelease, s.sustainRelease);
  load(averageSample, s.averageSample);
  load(attack, frames.attack[0]);
  __builtin_memcpy(&sustain, state.sustain + first, sizeof sustain);
  __builtin_memcpy(&hold, s.sustainHold + first, sizeof hold);
  const float gateStep = s.gateAverage;
  auto gatePeriodEnd = [&] {
    gateAverage = gateAverage + (gateMax - gateAverage) * gateStep;
    gateMax = V{};
  };
  const V one = V{} + 1.0f;
  I gated{};
  for (int n = 0, p = 0, k = 0; n < 2 * N; ++n) {
    if (p + 1 < frames.periods && frames.period[p + 1].start <= n) load(attack, frames.attack[++p]);
    if (s.gateOn) {
      if (frames.boundary[k] == n) {
        gatePeriodEnd();
        ++k;
      }
      V linked;
      load(linked, level + kLanes * n);
      agc::LaneVector<G>::Link(linked);
      gateMax = gateMax > linked ? gateMax : linked;
      gated = gateAverage < gateThreshold;
    }
    V c;
    load(c, curve + kLanes * n);
    const V t = gated ? (s.gateToAverage ? average : g) : c;
    const I rising = t >= g;
    const I left = sustain - 1 > 0 ? sustain - 1 : I{};
    sustain = rising ? (left < hold ? left : hold) : hold;
    const V released = g * (sustain > 0 ? sustainRelease : release);
    const V attacked = g * attack;
    const V up = (gated | (t > g * deadBandUp)) ? released : g;
    const V down = (gated | (t < g * deadBandDown)) ? attacked : g;
    const V next = rising ? (t < up ? t : up) : (t > down ? t : down);
    g = one < next ? one : next;
    const V moved = average + (g - average) * averageSample;
    average = gated ? average : moved;
    store(gains + kLanes * n, g);
  }
  if (s.gateOn && frames.boundaries > 0 && frames.boundary[frames.boundaries - 1] == 2 * N) gatePeriodEnd();
  store(state.gain, g);
  store(state.averageGain, average);
  store(state.gateMax, gateMax);
  store(state.gateAverage, gateAverage);
  __builtin_memcpy(state.sustain + first, &sustain, sizeof sustain);
  for (int l = 0; l < G; ++l) gatedOut[first + l] = gated[l] != 0;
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

  // Steps 7 and 8: gate and gain per lane and frame, in groups of lanes.
  float attackLanes[kMaxBoundaries<N> + 1][kLanes];
  for (int p = 0; p < periods; ++p)
    for (int l = 0; l < kLanes; ++l) attackLanes[p][l] = period[p].attack[l / 2];
  BandGainFrames<N> frames{boundary, boundaries, periods, period, attackLanes};
  BandBlock<N> gains;
  bool gated[kLanes] = {};
#ifdef __AVX__
  BandGainLanes<8, N>(gains.s, curve.s, level.s, state, s, frames, gated, 0);
  BandGainLanes<4, N>(gains.s, curve.s, level.s, state, s, frames, gated, 8);
#else
  for (int first = 0; first < kLanes; first += 4)
    BandGainLanes<4, N>(gains.s, curve.s, level.s, state, s, frames, gated, first);
#endif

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
