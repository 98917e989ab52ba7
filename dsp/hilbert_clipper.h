// The high-power clipper's blocks at 96 kHz: FIR and delay kernels and the
// envelope clipper blocks. An envelope clipper forms the analytic signal of
// its input (the input delayed, and its Hilbert transform), and scales the
// delayed input by 1 / max(1, envelope): a waveform whose envelope stays at
// or below 1 passes unchanged, a steady tone above 1 is brought to an envelope
// of exactly 1 without the harmonics of a hard clip.
//
// Blocks hold 2N interleaved stereo frames (chunks of N frames); both channels
// use the same coefficients. States start zeroed (silence), meters idle.
#pragma once

#include <cstring>
#include <memory>

#include "core/isa.h"
#include "dsp/agc_blocks.h"
#include "dsp/chunk_table.h"
#include "dsp/hilbert_design.h"
#include "dsp/history_ring.h"

namespace brelvox {

// Delays of the stages, frames at 96 kHz.
inline constexpr int kHilbertWidebandDelay = 500;
inline constexpr int kFixedHilbertDelay = 250;
inline constexpr int kFir203Delay = 101;
inline constexpr int kHilbertEnvelopeDelay = kHilbertWidebandDelay + kFir203Delay;  // 601
inline constexpr int kFixedHilbertEnvelopeLpDelay = kFixedHilbertDelay + kFir203Delay;  // 351
// The clipper's reported processing delay: the wideband stage, two envelope
// clipper blocks and three 203-tap filters.
inline constexpr int kHighPowerClipperDelayMode1 = kHilbertWidebandDelay + 2 * kHilbertEnvelopeDelay + 3 * kFir203Delay;
inline constexpr int kHighPowerClipperDelayMode0 =
    kFixedHilbertDelay + 2 * kFixedHilbertEnvelopeLpDelay + 3 * kFir203Delay;
static_assert(kHighPowerClipperDelayMode1 == 2005 && kHighPowerClipperDelayMode0 == 1255);

// Histories of the newest frames, (L, R) interleaved.
using Fir203History = MirroredHistory<2, 202, kMaxBlockFrames96>;
using Fir501History = MirroredHistory<2, 500, kMaxBlockFrames96>;
using HilbertFir1001History = MirroredHistory<2, 1000, kMaxBlockFrames96>;
using DelayLine101State = DelayRing<2, 101>;
// The fast-convolution forms' memories.
using Fir203State = PartitionedFirStereoState<Fir203Coefficients::kCount>;
using Fir501State = PartitionedFirStereoState<FixedHilbertTable::kCount>;
using FixedHilbertLowpassState = PartitionedFirStereoState<kFixedHilbertLowpassTaps>;

struct HilbertEnvelopeState {
  HilbertFir1001History hilbert;
  DelayRing<2, kHilbertEnvelopeDelay> delay;
  Fir203History lowpass;
  LaneMeterState<2> meter;
};
// The fixed table's blocks run their filters by fast convolution.
struct FixedHilbertEnvelopeState {
  Fir501State hilbert;
  DelayRing<2, kFixedHilbertDelay> delay;
  LaneMeterState<2> meter;
};
struct FixedHilbertEnvelopeLpState {
  FixedHilbertLowpassState hilbertLowpass;
  DelayRing<2, kFixedHilbertEnvelopeLpDelay> delay;
  LaneMeterState<2> meter;
};

// Zeroed histories and idle meters, as the stage chain builds them.
template <class State>
void InitHilbertEnvelopeState(State& s) {
  std::memset(&s, 0, sizeof s);
  s.meter = GainMeterIdle<2>();
}

// A state on the heap, ready to run.
template <class State>
std::unique_ptr<State> NewHilbertEnvelopeState() {
  auto s = std::make_unique<State>();
  InitHilbertEnvelopeState(*s);
  return s;
}

// Kernels; out and in hold 2N frames. The FIR kernels copy the input first,
// so out may be in; the delay and the envelope blocks need distinct blocks.
// The envelope blocks write 4N frames: the clipped block D x g, then D (the
// input delayed as far as the Hilbert path), and write the gain meter (fast
// L, fast R, held L, held R) to meter.
template <int N>
struct HilbertClipperKernels {
  // The tables mirror about their centres and are summed in pairs,
  // c[t] (a + b) or c[t] (a - b), t ascending, then a symmetric centre tap.
  // y[n] = sum t = 0..202 of c[t] s[n + t]; delay 101, symmetric.
  void (*fir203Stereo)(float* out, const float* in, Fir203History& history, const Fir203Coefficients& c);
  // y[n] = sum t = 0..500 of c[t] s[n + t], antisymmetric.
  void (*fir501Stereo)(float* out, const float* in, Fir501History& history, const FixedHilbertTable& c);
  // y[n] = sum t = 0..499 of c[t] s[n + 1 + 2t], antisymmetric: the Hilbert
  // transform delayed 500 frames.
  // The same two filters by fast convolution (dsp/partitioned_fir.h) of the
  // tables' spectra: within 1e-6 of the block's peak of the direct forms.
  void (*fir203Partitioned)(float* out, const float* in, Fir203State& state, const Fir203Spectra& c);
  void (*fir501Partitioned)(float* out, const float* in, Fir501State& state, const Fir501Spectra& c);
  // The 501-tap table followed by a 203-tap one, as one table of both
  // (FixedHilbertBandSpectra): within 1e-6 of the block's peak of the two
  // direct forms in turn.
  void (*fixedHilbertLowpass)(float* out, const float* in, FixedHilbertLowpassState& state,
                              const FixedHilbertBandSpectra& c);
  void (*hilbertFir1001Stereo)(float* out, const float* in, HilbertFir1001History& history,
                               const HilbertFirTaps1001& c);
  void (*delayLine101)(float* out, const float* in, DelayLine101State& line);
  void (*hilbertEnvelopeBlock)(float* out, const float* in, HilbertEnvelopeState& state,
                               const HilbertBandCoefficients& c, float* meter);
  void (*hilbertEnvelopeStepA)(float* out, const float* in, FixedHilbertEnvelopeState& state,
                               const Fir501Spectra& c, float* meter);
  void (*hilbertEnvelopeStepB)(float* out, const float* in, FixedHilbertEnvelopeLpState& state,
                               const FixedHilbertBandSpectra& c, float* meter);
};
using HilbertClipperKernelTable = PerChunkSize<HilbertClipperKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::HilbertClipperKernelTable, kHilbertClipperKernels)
