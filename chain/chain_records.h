// Records that one stage of the chain writes and later stages of the same
// block read.
#pragma once

#include <cstdint>

namespace brelvox {

// The mono decision of the block: before it, after it, and the frame
// (0..2N-1) at which it changed, 2N when it did not change. A reader that
// needs the decision at frame i takes monoAtStart for i < switchIndex and
// monoAtEnd from there on.
struct MonoDetectReport {
  uint8_t monoAtEnd;
  uint8_t monoAtStart;
  int32_t switchIndex;
};

// 36 linear gains, one per 32-frame segment at 96 kHz, in a ring indexed by
// segment number modulo 36, and the 96 kHz frame position of the start of
// the next block (its writer advances it by 2N per block).
struct GainSchedule36 {
  float gains[36];
  int64_t position;
};

// What the loudness cross-fade leaves for the final limiter in each block:
// 0 when the whole block is processed (all weights 1), 2 when it is dry (all
// 0), 1 while fading; and the 2N per-frame weights.
template <int N>
struct LoudnessFadeRecord {
  int32_t mode;
  float weights[2 * N];
};

}  // namespace brelvox

namespace brelvox {

// What the loudness control leaves for the final limiter: the schedule of
// per-segment gains (used while segmented is set) or the single gain.
struct LoudnessGainReport {
  GainSchedule36 schedule;
  uint8_t segmented;
  float gainDb;
  float gainLinear;
};

// The final limiter's power feed for the MPX power meter: slot i + 1 holds
// frame i of the block, slot 0 the last slot of the previous block.
template <int N>
struct MpxPowerInput {
  float slots[2 * N + 1];
};

// Gains 1.0 everywhere: the schedule of a control that is off.
inline GainSchedule36 UnitySchedule() {
  GainSchedule36 s{};
  for (float& g : s.gains) g = 1.0f;
  return s;
}

}  // namespace brelvox
