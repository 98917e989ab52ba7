#include "chain/stages/stereo_band_stage.h"

#include "dsp/agc_blocks_isa.h"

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
  for (int f = 0; f < kFrames; ++f) {
    float* e = envelope.s + kLanes * f;
    if (s.link)
      for (int l = 0; l < kLanes; l += 2) e[l] = e[l + 1] = MaxPs(e[l], e[l + 1]);
    for (int l = 0; l < kLanes; ++l) {
      const float t = s.threshold[l];
      const float target = t / MaxPs(MaxPs(e[l], kEnvelopeFloor), t);
      float g = state.gain[l];
      if constexpr (kCleaner) {
        g = MaxPs(g, floor[l]);
        g = MaxPs(floor[l], MinPs(target, g * s.release[l]));
      } else {
        g = target < g ? MaxPs(target, g * s.attack[l]) : MinPs(target, g * s.release[l]);
        g = MaxPs(g, floor[l]);
      }
      state.gain[l] = g;
      gains.s[kLanes * f + l] = g;
    }
  }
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
