// The stereo enhancer: per frame it measures how balanced the two channels
// are and raises the side signal (L - R) where the programme is stereo but
// neither one-sided nor quiet, with a side gain that grows by at most
// riseStep and shrinks by at most fallStep per frame. A mono frame (L = R)
// passes unchanged. 2N stereo frames at 96 kHz, no delay.
#pragma once

#include "chain/settings/stereo_enhancer_settings.h"
#include "core/isa.h"
#include "dsp/agc_blocks.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"

namespace brelvox {

// The side gain carries over blocks and over switching the stage off and
// on; the meter follows the side signal that the gain adds.
struct StereoEnhancerState {
  float sideGain = 1.0f;
  LaneMeterState<1> meter{};
};

// The added side signal: falling peak and held peak (0 while disabled).
struct StereoEnhancerReport {
  float added[2];
};

template <int N>
struct StereoEnhancerKernels {
  // out may be in.
  void (*process)(StereoBlock<N>& out, StereoEnhancerState& state, const StereoBlock<N>& in,
                  const StereoEnhancerSettings& settings, StereoEnhancerReport& report);
};
using StereoEnhancerKernelTable = PerChunkSize<StereoEnhancerKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::StereoEnhancerKernelTable, kStereoEnhancerKernels)
