// The high-power clipper's kernels of one processing build (see
// dsp/hilbert_clipper.h).
#pragma once

#include "dsp/agc_blocks_isa.h"
#include "dsp/hilbert_clipper.h"
#include "dsp/history_fir_isa.h"
#include "dsp/partitioned_fir_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

// The tables are symmetric (the low-passes) or antisymmetric (the Hilbert
// transformers) and are summed in pairs of taps.
template <int N>
void Fir203Stereo(float* out, const float* in, Fir203History& history, const Fir203Coefficients& c) {
  HistoryFir<2 * N, 203, 1, 0, 1>(out, in, history, c.taps);
}

template <int N>
void Fir501Stereo(float* out, const float* in, Fir501History& history, const FixedHilbertTable& c) {
  HistoryFir<2 * N, 501, 1, 0, -1>(out, in, history, c.taps);
}

template <int N>
void Fir203Partitioned(float* out, const float* in, Fir203State& state, const Fir203Spectra& c) {
  PartitionedFirStereo<2 * N>(out, in, state, c);
}

template <int N>
void Fir501Partitioned(float* out, const float* in, Fir501State& state, const Fir501Spectra& c) {
  PartitionedFirStereo<2 * N>(out, in, state, c);
}

template <int N>
void FixedHilbertLowpass(float* out, const float* in, FixedHilbertLowpassState& state, const FixedHilbertBandSpectra& c) {
  PartitionedFirStereo<2 * N>(out, in, state, c);
}

// The zero taps of the 1001-tap design are skipped: tap t meets run frame n + 1 + 2t.
template <int N>
void HilbertFir1001Stereo(float* out, const float* in, HilbertFir1001History& history, const HilbertFirTaps1001& c) {
  HistoryFir<2 * N, 500, 2, 1, -1>(out, in, history, c.taps);
}

template <int N>
void DelayLine101(float* out, const float* in, DelayLine101State& line) {
  DelayFrames<2 * N>(out, in, line);
}

namespace hilbert_clipper {

// out[0..4N) = D x g with g the envelope gain of (D, Q), out[4N..8N) = D.
template <int N, class Delay>
void Clip(float* out, const float* in, const float* q, Delay& delay, LaneMeterState<2>& meter,
          float* meterOut) {
  constexpr int kFloats = 4 * N;
  float* d = out + kFloats;
  DelayFrames<2 * N>(d, in, delay);
  alignas(64) float g[kFloats];
  EnvelopeGains<kFloats>(g, d, q);
  MeterBallisticsGain<N>(g, meter, meterOut);
  for (int i = 0; i < kFloats; ++i) out[i] = d[i] * g[i];
}

}  // namespace hilbert_clipper

template <int N>
void HilbertEnvelopeBlock(float* out, const float* in, HilbertEnvelopeState& state, const HilbertBandCoefficients& c,
                          float* meter) {
  alignas(64) float q[4 * N];
  HilbertFir1001Stereo<N>(q, in, state.hilbert, c.hilbert);
  Fir203Stereo<N>(q, q, state.lowpass, c.lowpass);
  hilbert_clipper::Clip<N>(out, in, q, state.delay, state.meter, meter);
}

template <int N>
void HilbertEnvelopeStepA(float* out, const float* in, FixedHilbertEnvelopeState& state, const Fir501Spectra& c,
                          float* meter) {
  alignas(64) float q[4 * N];
  Fir501Partitioned<N>(q, in, state.hilbert, c);
  hilbert_clipper::Clip<N>(out, in, q, state.delay, state.meter, meter);
}

template <int N>
void HilbertEnvelopeStepB(float* out, const float* in, FixedHilbertEnvelopeLpState& state,
                          const FixedHilbertBandSpectra& c, float* meter) {
  alignas(64) float q[4 * N];
  FixedHilbertLowpass<N>(q, in, state.hilbertLowpass, c);
  hilbert_clipper::Clip<N>(out, in, q, state.delay, state.meter, meter);
}

}  // namespace brelvox::BRELVOX_ISA_NS
