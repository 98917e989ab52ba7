// Gain ramps and meters of the final section. The 192 kHz blocks hold 4N
// frames (128 for N = 32), the 96 kHz blocks 2N. The exponential ramps move
// 1/960 dB per 192 kHz sample (200 dB per second) at every N; the linear ramp
// moves a fixed step per sample; the slot gains are scheduled per 32 frames
// against an absolute frame count (counts of samples, fixed); the trough
// meter's factors and hold step are per block (the same in seconds at every N).
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "dsp/chunk_table.h"

namespace brelvox {

// Linear ramp: the target and the current gain; the step per sample.
struct LinearGainRampState {
  float target;
  float current;
};

// Gains scheduled per 32-frame period in a ring of 36 slots against an
// absolute frame position (advanced by the scheduling stage).
inline constexpr int kScheduledGainSlots = 36;
inline constexpr int kScheduledGainPeriod = 32;
inline constexpr int64_t kScheduledGainOffset = 543;  // frames before a slot applies
struct ScheduledGainRing {
  float slot[kScheduledGainSlots];
  int64_t counter;
  bool enabled;
};

// Trough meter with hold: seconds of hold left, fast trough, held trough;
// start at {0, 1, 1}.
struct ClipGainMeterState {
  float timer;
  float trough;
  float held;
};

template <int N>
struct FinalGainKernels {
  // 4N stereo frames along the 200 dB/s ramp towards *target; a NaN current
  // gain takes the target at once. out may be in.
  void (*applyGainRamp128)(float* out, const float* in, float* current, const float* target);
  // The same on 4N samples of one channel.
  void (*applyGainRamp128Mono)(float* out, const float* in, float* current, const float* target);
  // 4N samples of one channel: the gain moves by step per sample towards the
  // target and stops there.
  void (*linearGainRamp128)(float* out, const float* in, LinearGainRampState& state, float step);
  // 2N stereo frames scaled in place: gain 1 up to frame 542 of the count,
  // then the slot of the 32-frame period that began 543 frames earlier.
  void (*applySlotGain64)(const ScheduledGainRing& ring, float* block);
  // 2N gains: trough falls at once, rises 200 dB/s; held holds 2 s, then
  // rises 400 dB/s, never above the trough. out: trough, held.
  void (*meterBallisticsGainB12)(const float* gains, ClipGainMeterState& state, float* out);
  // The largest |x| of 4N floats.
  float (*peakMaxAbs)(const float* block);
};

using FinalGainKernelTable = PerChunkSize<FinalGainKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::FinalGainKernelTable, kFinalGainKernels)
