// The Hilbert band limiter's block step of one processing build.
#include <cmath>

#include "dsp/agc_blocks_isa.h"
#include "dsp/band_meter_kernels.h"
#include "dsp/hilbert_band_limiter.h"
#include "dsp/history_fir_isa.h"
#include "dsp/multirate_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

// Holds each of three stereo bands to a unity Hilbert envelope at its own rate, between an input
// gain and an output gain. Process carries a block of 2N frames through one work buffer: input
// ramp, optional division by the fidelity gains, then for each band extraction, rate change,
// limiting and return, and last the output ramp and a multiplication by the same fidelity gains.
// Filter histories, ramps and meters live in the caller's state, so the blocks of a stream must
// come in order with one state.
constexpr int kBands = kBandLimiterBands;
constexpr int kLanes = kBandLimiterLanes;

// A NaN gain snaps all three to their targets; then the ramp per band.
template <int N>
void HilbertStageGainRamp(float* out, const float* in, float* current, const float* target) {
  bool anyNan = false;
  for (int b = 0; b < kBands; ++b) anyNan = anyNan || std::isnan(current[b]);
  if (anyNan)
    for (int b = 0; b < kBands; ++b) current[b] = target[b];
  GainRampBands<kBands, N>(out, in, current, target);
}

// The gain meter of the two reduced-rate bands: the meter recovers +0.1333
// dB per block; the held value takes a meter strictly below it and holds
// 2 s, then recovers +0.2667 dB per block.
template <int N, int Frames>
void MeterBallisticsGainHilbert(const float* g, LaneMeterState<2>& state, float* out) {
  for (int ch = 0; ch < 2; ++ch) {
    // Frame 0 seeds the minimum and the loop starts at 1. The meter follows the deepest gain of
    // the block, so a dip of a single frame still shows.
    float m = std::fabs(g[ch]);
    for (int n = 1; n < Frames; ++n) m = MinPs(m, std::fabs(g[2 * n + ch]));
    // Recovery multiplies the stored meter, so a stored 0 would stay 0 for good.
    const float level = meter::NonZeroLevel(m);
    // A drop is taken at once, a rise only by the factor: at 1.015469, a meter of 0.5 facing a
    // gain of 1 moves to 0.5077.
    const float meter = MinPs(level, state.fast[ch] * ScaledBlockFactor<N>(1.015469f));
    // The timer is tested before it is lowered below, so recovery starts one block after it
    // reaches 0.
    const float f = state.counter[ch] != 0.0f ? 1.0f : ScaledBlockFactor<N>(1.0311773f);
    const float decayed = state.held[ch] * f;
    // Held never ends above the meter. Under a steady 0.5 the hold runs out, the held value would
    // rise to about 0.516, and the meter is taken again with a fresh hold.
    if (meter < decayed) {
      state.held[ch] = meter;
      state.counter[ch] = kMeterHoldSeconds;
    } else {
      state.held[ch] = decayed;
      state.counter[ch] = MaxPs(state.counter[ch] - BlockSeconds<N>(), 0.0f);
    }
    state.fast[ch] = meter;
    out[ch] = meter;
    out[2 + ch] = state.held[ch];
  }
}

// One band at its rate, Frames stereo frames: the Hilbert part h over every
// second sample of the last 71, the real path 35 frames back, the gain and
// its meter. Writes the limited frames, then the delayed ones.
template <int N, int Frames, bool kFullRate>
void RunFilterBlock(float* limited, float* delayed, const float* x, HilbertBandPath& path, const HilbertFirTaps71& c,
                    float* meter) {
  alignas(64) float h[2 * Frames];
  // Both paths must lag by the same 35 frames, or the envelope would pair samples of different
  // instants.
  HistoryFir<Frames, HilbertFirTaps71::kCount, 2>(h, x, path.history, c.taps);
  DelayFrames<Frames>(delayed, x, path.delay);
  alignas(64) float g[2 * Frames];
  EnvelopeGains<2 * Frames>(g, delayed, h);
  if constexpr (kFullRate) MeterBallisticsGain<N>(g, path.meter, meter);
  else MeterBallisticsGainHilbert<N, Frames>(g, path.meter, meter);
  for (int i = 0; i < 2 * Frames; ++i) limited[i] = delayed[i] * g[i];
}

// The scaling gain of every lane over the block's segments.
struct Segments {
  int count;
  // Exclusive end frames at the full rate; a segment begins where the one before it ended.
  int end[kBandLimiterSegments];
  float gain[kBandLimiterSegments][kLanes];
};

// Turns the analysis values from dB into linear gains. With a value of 12, fidelity 0.5 and a
// limit of 3, q is 6, is cut to 3 and gives about 1.41. An empty table yields one segment from its
// final values.
template <int N>
void FidelityGains(const BandLimiterAnalysisTable& table, const HilbertBandLimiterSettings& s, Segments& seg) {
  const int count = table.count < 0 ? 0 : (table.count > kBandLimiterSegments ? kBandLimiterSegments : table.count);
  seg.count = count == 0 ? 1 : count;
  for (int k = 0; k < seg.count; ++k) {
    const float* values = count == 0 ? table.final : table.values[k];
    // The last segment runs to 2N, so every frame gets a gain; start[0] is not read, as the first
    // segment begins at frame 0.
    const int next = k + 1 < count ? table.start[k + 1] : 2 * N;
    seg.end[k] = next < 0 ? 0 : (next > 2 * N ? 2 * N : next);
    for (int l = 0; l < kLanes; ++l) {
      float q = values[l] * s.fidelity[l];
      q = MinPs(MaxPs(q, -s.fidelityLimit), s.fidelityLimit);
      seg.gain[k][l] = static_cast<float>(std::pow(10.0, static_cast<double>(q) / 20.0));
    }
  }
}

// n carries over between segments, so one whose end is not past n is empty.
template <int N, bool kDivide>
void ApplySegments(float* block, const Segments& seg) {
  int n = 0;
  for (int k = 0; k < seg.count; ++k)
    for (; n < seg.end[k]; ++n)
      for (int l = 0; l < kLanes; ++l)
        block[kLanes * n + l] = kDivide ? block[kLanes * n + l] / seg.gain[k][l] : block[kLanes * n + l] * seg.gain[k][l];
}

template <int Frames>
void TakeBand(float* stereo, const float* block, int b) {
  for (int n = 0; n < Frames; ++n) {
    stereo[2 * n] = block[kLanes * n + 2 * b];
    stereo[2 * n + 1] = block[kLanes * n + 2 * b + 1];
  }
}
template <int Frames>
void PutBand(float* block, const float* stereo, int b) {
  for (int n = 0; n < Frames; ++n) {
    block[kLanes * n + 2 * b] = stereo[2 * n];
    block[kLanes * n + 2 * b + 1] = stereo[2 * n + 1];
  }
}

template <int N, bool kAligned>
void Process(BandLimiterBlock<N>& out, const BandLimiterBlock<N>& in, HilbertBandLimiterState& state,
             const HilbertBandLimiterSettings& s, const HilbertBandLimiterDesign& d,
             const BandLimiterAnalysisTable& analysis, HilbertBandLimiterMeters& meters) {
  constexpr int kFrames = 2 * N;
  // 2N must divide by 16: N = 64 gives 128 frames, 8 in the low band and 32 in the middle band.
  constexpr int kLow = kFrames / 16;
  constexpr int kMid = kFrames / 4;
  if (!s.enabled) {
    out = in;
    for (int b = 0; b < kBands; ++b) {
      // Only the meters are reset here; ramps and filter histories keep what the last enabled
      // block left.
      state.band[b].meter = GainMeterIdle<2>();
      for (float& v : meters.band[b]) v = 1.0f;
    }
    return;
  }
  alignas(64) float work[kLanes * kFrames];
  HilbertStageGainRamp<N>(work, in.s, state.inputRamp, s.inputGain);
  Segments seg{};
  if (s.fidelityOn) {
    FidelityGains<N>(analysis, s, seg);
    ApplySegments<N, true>(work, seg);
  }

  // reduced is sized for the middle band, the larger of the two that use it.
  alignas(64) float band[2 * kFrames], limited[2 * kFrames], delayed[2 * kFrames], reduced[2 * kMid];
  // Band 0 at 1/16 of the rate.
  TakeBand<kFrames>(band, work, 0);
  DecimateFir16<N>(reduced, band, state.down16, d.lowpass513);
  RunFilterBlock<N, kLow, false>(limited, delayed, reduced, state.band[0], d.hilbert[0], meters.band[0]);
  InterpolateFir16<N>(band, limited, state.up16, d.interpolate16);
  PutBand<kFrames>(work, band, 0);
  // Band 1 at 1/4.
  TakeBand<kFrames>(band, work, 1);
  DecimateFir4<N>(reduced, band, state.down4, d.lowpass129);
  RunFilterBlock<N, kMid, false>(limited, delayed, reduced, state.band[1], d.hilbert[1], meters.band[1]);
  InterpolateFir4<N>(band, limited, state.up4, d.interpolate4);
  if constexpr (kAligned) {
    // The limiter is done with delayed, so it serves as scratch; 268 frames of lag plus 804 make
    // 1072.
    DelayFrames<kFrames>(delayed, band, state.align1);
    PutBand<kFrames>(work, delayed, 1);
  } else {
    PutBand<kFrames>(work, band, 1);
  }
  // Band 2 at the full rate.
  TakeBand<kFrames>(band, work, 2);
  RunFilterBlock<N, kFrames, true>(limited, delayed, band, state.band[2], d.hilbert[2], meters.band[2]);
  if constexpr (kAligned) {
    DelayFrames<kFrames>(delayed, limited, state.align2);
    PutBand<kFrames>(work, delayed, 2);
  } else {
    PutBand<kFrames>(work, limited, 2);
  }

  HilbertStageGainRamp<N>(out.s, work, state.outputRamp, s.outputGain);
  if (s.fidelityOn) ApplySegments<N, false>(out.s, seg);
}

template <int N>
constexpr HilbertBandLimiterKernels<N> MakeHilbertBandLimiterKernels() {
  // Order must match the struct's fields: the two meters share a signature, as do the two process
  // steps, so a swap would still compile.
  return {&HilbertStageGainRamp<N>, &MeterBallisticsGainHilbert<N, 2 * N / 16>,
          &MeterBallisticsGainHilbert<N, 2 * N / 4>, &Process<N, false>, &Process<N, true>};
}

}  // namespace

constinit const HilbertBandLimiterKernelTable kHilbertBandLimiterKernels
    BRELVOX_PER_CHUNK_SIZE(MakeHilbertBandLimiterKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
