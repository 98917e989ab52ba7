/*
 * Clips a block on its envelope three times. The mode decides how the first clip is made and which
 * envelope kernels follow; ClipPasses holds the filter structure common to both modes. Each mode
 * hands it a callback that picks kernel, state and meter by pass number, while the excess, path
 * and output filters and the main delay use the same histories in either mode.
 */
#include "chain/stages/high_power_clip.h"

#include "dsp/agc_blocks_isa.h"
#include "dsp/hilbert_clipper_isa.h"
#include "dsp/history_fir_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

// Both pass structures after the first clip: y is the clipped block, d the
// input delayed alike. The envelope steps write [clipped, delayed input].
template <int N, class Envelope>
void ClipPasses(float* out, const float* y, const float* d, HighPowerClipState& st, const HighPowerClipSettings& s,
                Envelope&& envelope) {
  constexpr int kFloats = 4 * N;
  alignas(64) float e[kFloats];
  alignas(64) float t[kFloats];
  // What the clip took away: 1.2 clipped to 1.0 leaves 0.2. This holds only while y and d are
  // delayed alike; otherwise the time offset would count as distortion.
  for (int i = 0; i < kFloats; ++i) e[i] = d[i] - y[i];
  Fir203Partitioned<N>(e, e, st.excess1, s.excess1->spectra);
  Fir203Partitioned<N>(t, y, st.mainPath, s.pathFilter->spectra);
  for (int i = 0; i < kFloats; ++i) t[i] += e[i];
  alignas(64) float z[2 * kFloats];
  envelope(0, z, t);
  // z holds 4N clipped values, then the 4N delayed inputs they came from, so this is the excess of
  // the second clip alone.
  for (int i = 0; i < kFloats; ++i) e[i] = z[kFloats + i] - z[i];
  Fir203Partitioned<N>(e, e, st.excess2, s.excess2->spectra);
  // The clipped half of z is delayed here, not filtered as in the first pass, before the filtered
  // excess is added.
  DelayLine101<N>(t, z, st.mainDelay);
  for (int i = 0; i < kFloats; ++i) t[i] += e[i];
  envelope(1, z, t);
  Fir203Partitioned<N>(out, z, st.output, s.pathFilter->spectra);
}

template <int N>
void HighPowerClipProcess(StereoBlock<N>& out, HighPowerClipState& st, const StereoBlock<N>& in,
                          const HighPowerClipSettings& s, HighPowerClipReport& report) {
  constexpr int kFloats = 4 * N;
  if (!s.Ready()) {
    // Histories and report stay as they are.
    out = in;
    return;
  }
  if (s.mode == kHighPowerVandrelle2) {
    alignas(64) float q[kFloats];
    alignas(64) float d[kFloats];
    alignas(64) float y[kFloats];
    HilbertFir1001Stereo<N>(q, in.s, st.hilbert, *s.hilbert);
    DelayFrames<2 * N>(d, in.s, st.widebandDelay);
    alignas(64) float c[kFloats];
    // The envelope comes from the delayed input and its Hilbert transform, so d has to lag by the
    // transformer's delay for the two to belong to the same frame.
    EnvelopeGains<kFloats>(c, d, q);
    MeterBallisticsGain<N>(c, st.firstClipMeter, report.meters[0]);
    for (int i = 0; i < kFloats; ++i) y[i] = c[i] * d[i];
    ClipPasses<N>(out.s, y, d, st, s, [&](int pass, float* o, const float* x) {
      if (pass == 0) HilbertEnvelopeBlock<N>(o, x, st.envelope1, *s.envelope1, report.meters[1]);
      else HilbertEnvelopeBlock<N>(o, x, st.envelope2, *s.envelope2, report.meters[2]);
    });
  } else {
    alignas(64) float yd[2 * kFloats];
    HilbertEnvelopeStepA<N>(yd, in.s, st.fixedStep, *s.fixedHilbert, report.meters[3]);
    // The first clip has already put the delayed input behind the clipped block, so no separate
    // delay line is needed.
    ClipPasses<N>(out.s, yd, yd + kFloats, st, s, [&](int pass, float* o, const float* x) {
      if (pass == 0) HilbertEnvelopeStepB<N>(o, x, st.fixedEnvelope1, *s.fixedEnvelope1, report.meters[4]);
      else HilbertEnvelopeStepB<N>(o, x, st.fixedEnvelope2, *s.fixedEnvelope2, report.meters[5]);
    });
  }
}

template <int N>
constexpr HighPowerClipKernels<N> MakeKernels() {
  return {&HighPowerClipProcess<N>};
}

}  // namespace

constinit const HighPowerClipKernelTable kHighPowerClipKernels BRELVOX_PER_CHUNK_SIZE(MakeKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
