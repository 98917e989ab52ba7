// Mono detection: watches the stereo image of the 96 kHz programme and decides
// every 20 ms, with a hysteresis counter, whether left and right carry the same
// signal. The decision is reported to the later stages of the block; with
// `forcemono` a mono decision cross-fades the programme to true mono over
// 19200 frames (200 ms). Output frame j depends only on input frame j and the
// state: no delay. The 1 ms ticks and the 20 ms decisions count frames, so the
// timing is the same at every chunk size.
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "chain/chain_records.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"

namespace brelvox {
struct MonodetectStatus;
}

namespace brelvox::chain {

// Angles in radians; count within 1..50.
struct MonoDetectSettings {
  float avgpan_max;
  float panmax;
  float threshold_s;
  float threshold_m;
  int32_t count;
  uint8_t forcemono;
};

struct MonoDetectState {
  uint8_t mono;
  float avgPan;
  float deviation;
  float spread;
  float envelope;
  int32_t phase;  // 0..1824 in steps of 96 within the 20 ms period
  int32_t counter;
  int32_t tickSamples;  // 0..95
  float mix;            // 0 stereo untouched, 1 full mono
};

// The decision's status values: angles in degrees, vucount = counter x 100 /
// count (0 while count is 0).
void MonoDetectToStatus(const MonoDetectState& state, int32_t count, MonodetectStatus& status);

template <int N>
struct MonoDetectKernels {
  // out may be in.
  void (*process)(StereoBlock<N>& out, MonoDetectState& state, const StereoBlock<N>& in,
                  const MonoDetectSettings& settings, MonoDetectReport& report);
};
using MonoDetectKernelTable = PerChunkSize<MonoDetectKernels>;

}  // namespace brelvox::chain

BRELVOX_DECLARE_ISA_TABLE(brelvox::chain::MonoDetectKernelTable, kMonoDetectKernels)
