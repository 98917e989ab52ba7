#include "chain/stages/stereo_band_stage.h"

#include "dsp/agc_gain_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

constexpr int kLanes = kBandRecordFloats;
constexpr float kEnvelopeFloor = 1e-7f;

template <int N>
void ToLanes(BandBlock<N>& lanes, const BandBlock<N>& in, bool matrixInput) {
  if (matrixInput) {
    lanes = in;
    return;
  }
  for (int i = 0; i < BandBlock<N>::kValues; i += 2) {
    const float l = in.s[i];
    const float r = in.s[i + 1];
    lanes.s[i] = l + r;
    lanes.s[i + 1] = l - r;
  }
}

template <int N>
void FromLanes(BandBlock<N>& out, const BandBlock<N>& lanes, bool matrixInput) {
  if (matrixInput) {
    out = lanes;
    return;
  }
  for (int i = 0; i < BandBlock<N>::kValues; i += 2) {
    const float sum = lanes.s[i];
    const float difference = lanes.s[i + 1];
    out.s[i] = (sum + difference) * 0.5f;
    out.s[i + 1] = (sum - difference) * 0.5f;
  }
}

// The gains of G adjacent lanes (from lane `first`) over the block, the
// lanes side by side; the lanes of a band stay in one group.
template <int G, int N, bool kCleaner>
void StereoBandGainLanes(float* gains, const float* envelope, StereoBandState& state, const StereoBandSettings& s,
                         const float* floor, int first) {
  using V = typename agc::LaneVector<G>::F;
  auto load = [first](V& v, const float* p) { __builtin_memcpy(&v, p + first, sizeof v); };
  V g, t, attack, release, low;
  load(g, state.gain);
  load(t, s.threshold);
  load(attack, s.attack);
  load(release, s.release);
  load(low, floor);
  const V envelopeFloor = V{} + kEnvelopeFloor;
  for (int f = 0; f < 2 * N; ++f) {
    V e;
    load(e, envelope + kLanes * f);
    if (s.link) agc::LaneVector<G>::Link(e);
    e = e > envelopeFloor ? e : envelopeFloor;
    const V target = t / (e > t ? e : t);
    if constexpr (kCleaner) {
      g = g > low ? g : low;
      const V rise = g * release;
      const V next = target < rise ? target : rise;
      g = low > next ? low : next;
    } else {
      const V fallen = g * attack;
      const V down = target > fallen ? target : fallen;
      const V released = g * release;
      const V up = target < released ? target : released;
      g = target < g ? down : up;
      g = g > low ? g : low;
    }
    __builtin_memcpy(gains + kLanes * f + first, &g, sizeof g);
  }
  __builtin_memcpy(state.gain + first, &g, sizeof g);
}

// kCleaner: instant attack, a floor of 0 for switched-off lanes (which are
// otherwise kept, not removed); the link follows the settings.
template <int N, bool kCleaner>
void StereoBandProcess(BandBlock<N>& out, StereoBandState& state, const BandBlock<N>& in,
                       const StereoBandSettings& s, StereoBandReport& report) {
  constexpr int kFrames = 2 * N;
  if (!s.enabled) {
    out = in;
    state.meter = UnityTroughMeterState();
    report = StereoBandReportIdle();
    return;
  }
  BandBlock<N> lanes;
  ToLanes<N>(lanes, in, s.matrixInput != 0);
  BandBlock<N> envelope;
  kBandSumKernels.halfWavePeakHoldBands[ChunkSizeIndex(N)](lanes.s, state.sign, state.peak, state.previousPeak,
                                                           envelope.s);
  float floor[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    floor[l] = kCleaner && s.laneOff[l] ? 0.0f : kStereoBandGainFloor;
    if (!kCleaner && state.laneWasOff[l] && !s.laneOff[l]) state.gain[l] = kStereoBandGainFloor;
    state.laneWasOff[l] = s.laneOff[l];
  }
  BandBlock<N> gains;
#ifdef __AVX__
  StereoBandGainLanes<8, N, kCleaner>(gains.s, envelope.s, state, s, floor, 0);
  StereoBandGainLanes<4, N, kCleaner>(gains.s, envelope.s, state, s, floor, 8);
#else
  for (int first = 0; first < kLanes; first += 4)
    StereoBandGainLanes<4, N, kCleaner>(gains.s, envelope.s, state, s, floor, first);
#endif
  kBandMeterKernels.For<N>().minHoldBandMeter(gains, state.meter, report.gain);
  for (int f = 0; f < kFrames; ++f)
    for (int l = 0; l < kLanes; ++l) {
      const int i = kLanes * f + l;
      lanes.s[i] = !kCleaner && s.laneOff[l] ? 0.0f : lanes.s[i] * gains.s[i];
    }
  FromLanes<N>(out, lanes, s.matrixInput != 0);
}

template <int N>
constexpr StereoBandKernels<N> MakeKernels() {
  return {&StereoBandProcess<N, false>, &StereoBandProcess<N, true>};
}

}  // namespace

constinit const StereoBandKernelTable kStereoBandKernels BRELVOX_PER_CHUNK_SIZE(MakeKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
