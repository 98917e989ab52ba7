// The bass clipper: a crossover splits off the bass, the bass is driven into
// a clamp at full scale and recombined with the upper band; the second half
// of the crossover runs after the clamp and filters the clipper's harmonics
// out of the bass again. 2N stereo frames at 96 kHz.
#pragma once

#include "chain/settings/drive_bass_settings.h"
#include "core/isa.h"
#include "dsp/biquad.h"
#include "dsp/block_delay.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"

namespace brelvox {

struct BassClipperState {
  // One state per half of the crossover: the normal order runs one section
  // per half (a fourth-order Linkwitz-Riley split), the high order both
  // fourth-order Butterworth sections per half.
  BiquadQuadCascadeState<1> crossover[2]{};
  BiquadQuadCascadeState<2> highOrder[2]{};
  float driveGain = 1.0f;
  float outputGain = 1.0f;
  OverLevelMeterState meter = kOverLevelMeterIdle;  // the driven bass over full scale
  bool highOrderInUse = false;
};

// Meter L, R, held L, R (1.0: nothing above full scale).
struct BassClipperReport {
  float meter[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

template <int N>
struct BassClipperKernels {
  void (*process)(StereoBlock<N>& out, BassClipperState& state, const StereoBlock<N>& in,
                  const BassClipperSettings& settings, BassClipperReport& report);
};
using BassClipperKernelTable = PerChunkSize<BassClipperKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::BassClipperKernelTable, kBassClipperKernels)
