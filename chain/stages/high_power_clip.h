// The High Power clipper at 96 kHz: clips on the envelope of the analytic
// signal, then removes part of the clipping distortion in two further
// passes (what was clipped away is filtered, added back to the delayed
// clipped signal and the sum clipped on its envelope again), and band-limits
// the result. Mode 1 uses the windowed Hilbert transformer, mode 0 (and any
// other value) the stored 501-tap one. Blocks of 2N stereo frames.
#pragma once

#include "chain/settings/high_power_clip_settings.h"
#include "core/isa.h"
#include "dsp/agc_blocks.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"
#include "dsp/hilbert_clipper.h"
#include "dsp/history_ring.h"

namespace brelvox {

// The mode 1 line that holds the input as long as its Hilbert transformer
// delays (500 frames, whatever the block size).
inline constexpr int kHighPowerWidebandDelay = kHilbertWidebandDelay;

// Zero histories and idle meters at construction (HighPowerClipStateInit);
// the histories keep their contents while the stage is not called, and a
// mode switch changes the pass structure without clearing them.
struct HighPowerClipState {
  HilbertFir1001History hilbert;                      // mode 1
  DelayRing<2, kHighPowerWidebandDelay> widebandDelay;  // mode 1
  LaneMeterState<2> firstClipMeter;                   // mode 1
  Fir203State excess1, mainPath, excess2, output;     // both modes
  DelayLine101State mainDelay;                        // both modes
  HilbertEnvelopeState envelope1, envelope2;          // mode 1
  FixedHilbertEnvelopeState fixedStep;                // mode 0
  FixedHilbertEnvelopeLpState fixedEnvelope1, fixedEnvelope2;  // mode 0
};
void HighPowerClipStateInit(HighPowerClipState& state);

// Six gain meters (fast L, R, held L, R; 1.0 = no reduction): mode 1 writes
// the first three, mode 0 the last three.
struct HighPowerClipReport {
  float meters[6][4];
};
HighPowerClipReport HighPowerClipReportIdle();

template <int N>
struct HighPowerClipKernels {
  // Before the coefficient sets exist the block passes unchanged.
  void (*process)(StereoBlock<N>& out, HighPowerClipState& state, const StereoBlock<N>& in,
                  const HighPowerClipSettings& settings, HighPowerClipReport& report);
};
using HighPowerClipKernelTable = PerChunkSize<HighPowerClipKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::HighPowerClipKernelTable, kHighPowerClipKernels)
