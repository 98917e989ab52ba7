// Building blocks of the 12-lane band meters, for the processing builds.
// Every meter family keeps its own constants; they are given as the
// per-block factors at N = 32 (1500 blocks per second) and scaled to the
// block length, so a meter moves the same in seconds at every N.
#pragma once

#ifndef BRELVOX_ISA_NS
#error "processing code: include only from sources listed with brelvox_isa_sources()"
#endif

#include <cmath>
#include <cstring>

#include "dsp/band_block.h"
#include "dsp/band_meter.h"

namespace brelvox::BRELVOX_ISA_NS {

// Larger and smaller of two values; the second operand when either is NaN
// (the SSE maxps / minps rule).
inline float MaxOrSecond(float a, float b) { return a > b ? a : b; }
inline float MinOrSecond(float a, float b) { return a < b ? a : b; }

// A per-block factor given for 1500 blocks per second, for blocks of 2N frames.
template <int N>
constexpr float ScaledBlockFactor(float factorAt32) {
  return static_cast<float>(__builtin_pow(static_cast<double>(factorAt32), N / 32.0));
}
// One block in seconds: the step of a hold timer.
template <int N>
constexpr float BlockSeconds() {
  return static_cast<float>(N / 48000.0);
}
constexpr float kMeterHoldSeconds = 2.0f;

// Per lane, the largest (kLarger) or smallest |x| over the 2N frames.
template <int N, bool kLarger>
void LaneExtremes(const float* block, float (&m)[kBandRecordFloats]) {
  for (int l = 0; l < kBandRecordFloats; ++l) m[l] = std::fabs(block[l]);
  for (int n = 1; n < 2 * N; ++n)
    for (int l = 0; l < kBandRecordFloats; ++l) {
      const float a = std::fabs(block[kBandRecordFloats * n + l]);
      m[l] = kLarger ? MaxOrSecond(m[l], a) : MinOrSecond(m[l], a);
    }
}

// The ballistics of a meter with a hold, per lane: the moving value follows
// the block's extreme m and otherwise moves by `move` per block; the held
// value follows the moving value, stays while its timer runs and then moves
// by `heldMove` per block; the timer restarts at 2 s whenever the held value
// is the moving value and otherwise counts down one block, not below 0.
template <int N, bool kLarger>
void HoldMeterStep(const float (&m)[kBandRecordFloats], float* value, float* held, float* timer, float move,
                   float heldMove) {
  for (int l = 0; l < kBandRecordFloats; ++l) {
    const float v = kLarger ? MaxOrSecond(m[l], value[l] * move) : MinOrSecond(m[l], value[l] * move);
    const float f = timer[l] > 0.0f ? 1.0f : heldMove;
    const float h = kLarger ? MaxOrSecond(v, held[l] * f) : MinOrSecond(v, held[l] * f);
    const bool refreshed = kLarger ? h <= v : v <= h;
    const float left = timer[l] - BlockSeconds<N>();
    timer[l] = refreshed ? kMeterHoldSeconds : (left > 0.0f ? left : 0.0f);
    value[l] = v;
    held[l] = h;
  }
}

// A whole band meter: the block's extreme per lane through the ballistics,
// the moving and held values into the record.
template <int N, bool kLarger>
void BandHoldMeter(const float* block, float* value, float* held, float* timer, float moveAt32, float heldMoveAt32,
                   BandMeterRecord& record) {
  float m[kBandRecordFloats];
  LaneExtremes<N, kLarger>(block, m);
  HoldMeterStep<N, kLarger>(m, value, held, timer, ScaledBlockFactor<N>(moveAt32), ScaledBlockFactor<N>(heldMoveAt32));
  std::memcpy(record.value, value, sizeof record.value);
  std::memcpy(record.held, held, sizeof record.held);
}

}  // namespace brelvox::BRELVOX_ISA_NS
