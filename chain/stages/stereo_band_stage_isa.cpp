#include "chain/stages/stereo_band_stage.h"

#include "dsp/agc_gain_isa.h"
#include "dsp/lane_select_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

constexpr int kLanes = kBandRecordFloats;
constexpr float kEnvelopeFloor = 1e-7f;

template <int N>
void ToLanes(float* lanes, const float* in) {
  for (int i = 0; i < BandBlock<N>::kValues; i += 2) {
    const float l = in[i];
    const float r = in[i + 1];
    lanes[i] = l + r;
    lanes[i + 1] = l - r;
  }
}

template <int N>
void FromLanes(float* out, const float* lanes) {
  for (int i = 0; i < BandBlock<N>::kValues; i += 2) {
    const float sum = lanes[i];
    const float difference = lanes[i + 1];
    out[i] = (sum + difference) * 0.5f;
    out[i + 1] = (sum - difference) * 0.5f;
  }
}

// The gain of G adjacent lanes (from lane First), the lanes side by side:
// one step per frame follows the envelope, and the lanes' values are scaled
// by the gain (the limiter's switched-off lanes become 0).
template <int First, int G, bool kCleaner>
struct StereoBandLaneGroup {
  using V = typename agc::LaneVector<G>::F;
  using I = typename agc::LaneVector<G>::I;
  V g, t, attack, release, low;
  I off;

  static V Load(const float* p) {
    V v;
    __builtin_memcpy(&v, p + First, sizeof v);
    return v;
  }
  static void Store(float* p, V v) { __builtin_memcpy(p + First, &v, sizeof v); }

  StereoBandLaneGroup(const StereoBandState& state, const StereoBandSettings& s, const float* floor)
      : g(Load(state.gain)), t(Load(s.threshold)), attack(Load(s.attack)), release(Load(s.release)),
        low(Load(floor)) {
    for (int l = 0; l < G; ++l) off[l] = s.laneOff[First + l] ? -1 : 0;
  }

  // Frame f: envelope in, gains and the scaled values out (out may be in).
  void Step(int f, const float* envelope, bool link, float* gains, float* out, const float* in) {
    V e = Load(envelope + kLanes * f);
    if (link) agc::LaneVector<G>::Link(e);
    const V envelopeFloor = V{} + kEnvelopeFloor;
    e = MaxOrSecondLanes(e, envelopeFloor);
    const V target = t / MaxOrSecondLanes(e, t);
    if constexpr (kCleaner) {
      g = MaxOrSecondLanes(g, low);
      const V rise = g * release;
      const V next = MinOrSecondLanes(target, rise);
      g = MaxOrSecondLanes(low, next);
    } else {
      const V fallen = g * attack;
      const V down = MaxOrSecondLanes(target, fallen);
      const V released = g * release;
      const V up = MinOrSecondLanes(target, released);
      g = target < g ? down : up;
      g = MaxOrSecondLanes(g, low);
    }
    Store(gains + kLanes * f, g);
    const V y = Load(in + kLanes * f) * g;
    if constexpr (kCleaner) Store(out + kLanes * f, y);
    else Store(out + kLanes * f, off ? V{} : y);
  }

  void Finish(StereoBandState& state) const { Store(state.gain, g); }
};

// All lane groups step frame by frame together, so their recursions overlap.
template <int N, class... Groups>
void StereoBandGains(const float* envelope, bool link, float* gains, float* out, const float* in,
                     Groups&... groups) {
  for (int f = 0; f < 2 * N; ++f) (groups.Step(f, envelope, link, gains, out, in), ...);
}

// kCleaner: instant attack, a floor of 0 for switched-off lanes (which are
// otherwise kept, not removed); the link follows the settings.
template <int N, bool kCleaner>
void StereoBandProcess(BandBlock<N>& out, StereoBandState& state, const BandBlock<N>& in,
                       const StereoBandSettings& s, StereoBandReport& report) {
  if (!s.enabled) {
    out = in;
    state.meter = UnityTroughMeterState();
    report = StereoBandReportIdle();
    return;
  }
  // Matrixed bands are the lanes already: they are read from in and scaled
  // straight into out.
  const bool matrixed = s.matrixInput != 0;
  BandBlock<N> lanes;
  if (!matrixed) ToLanes<N>(lanes.s, in.s);
  const float* source = matrixed ? in.s : lanes.s;
  float* scaled = matrixed ? out.s : lanes.s;
  BandBlock<N> envelope;
  kBandSumKernels.halfWavePeakHoldBands[ChunkSizeIndex(N)](source, state.sign, state.peak, state.previousPeak,
                                                           envelope.s);
  float floor[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    floor[l] = kCleaner && s.laneOff[l] ? 0.0f : kStereoBandGainFloor;
    if (!kCleaner && state.laneWasOff[l] && !s.laneOff[l]) state.gain[l] = kStereoBandGainFloor;
    state.laneWasOff[l] = s.laneOff[l];
  }
  BandBlock<N> gains;
  const bool link = s.link != 0;
#ifdef __AVX__
  StereoBandLaneGroup<0, 8, kCleaner> g0(state, s, floor);
  StereoBandLaneGroup<8, 4, kCleaner> g1(state, s, floor);
  StereoBandGains<N>(envelope.s, link, gains.s, scaled, source, g0, g1);
  g0.Finish(state);
  g1.Finish(state);
#else
  StereoBandLaneGroup<0, 4, kCleaner> g0(state, s, floor);
  StereoBandLaneGroup<4, 4, kCleaner> g1(state, s, floor);
  StereoBandLaneGroup<8, 4, kCleaner> g2(state, s, floor);
  StereoBandGains<N>(envelope.s, link, gains.s, scaled, source, g0, g1, g2);
  g0.Finish(state);
  g1.Finish(state);
  g2.Finish(state);
#endif
  kBandMeterKernels.For<N>().minHoldBandMeter(gains, state.meter, report.gain);
  if (!matrixed) FromLanes<N>(out.s, lanes.s);
}

template <int N>
constexpr StereoBandKernels<N> MakeKernels() {
  return {&StereoBandProcess<N, false>, &StereoBandProcess<N, true>};
}

}  // namespace

constinit const StereoBandKernelTable kStereoBandKernels BRELVOX_PER_CHUNK_SIZE(MakeKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
