// MonoStepGain: a gain that changes only at the boundaries of 1 ms periods
// (96 frames at 96 kHz), moving one step per period toward its target while
// the programme is mono and toward 1.0 otherwise. The wide-band AGC rides its
// reference with it; the final limiter its mono drive reduction. The period
// position counts frames, so the boundaries fall at the same times at every
// chunk size (several per block when 2N > 96).
#pragma once

#include <cstdint>

#include "chain/stages/mono_detect.h"
#include "core/isa.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"

namespace brelvox::chain {

// The target (linear) and its steps per period (factors above and below 1).
struct MonoStepGainSettings {
  float target;
  float upStep;
  float downStep;
};

// Gain, adopted target and steps, and the frame position within the period.
struct MonoStepGainState {
  float gain;
  float target;
  float upStep;
  float downStep;
  int32_t position;  // 0..95
};

// Gain and target 1.0, steps 1.0, position 0.
MonoStepGainState MonoStepGainStart();

template <int N>
struct MonoStepGainKernels {
  // Writes the gain of each of the 2N frames into gains (2N floats).
  void (*gains)(float* gains, MonoStepGainState& state, const MonoStepGainSettings& settings,
                const MonoDetectReport& mono);
  // Multiplies the 2N stereo frames of block by the gain in place.
  void (*apply)(StereoBlock<N>& block, MonoStepGainState& state, const MonoStepGainSettings& settings,
                const MonoDetectReport& mono);
};
using MonoStepGainKernelTable = PerChunkSize<MonoStepGainKernels>;

}  // namespace brelvox::chain

BRELVOX_DECLARE_ISA_TABLE(brelvox::chain::MonoStepGainKernelTable, kMonoStepGainKernels)
