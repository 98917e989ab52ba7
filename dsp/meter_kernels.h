// The meter and delay-stage kernels of meter.h for the processing builds.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/delay_line.h"
#include "dsp/meter.h"

namespace brelvox {

namespace meter {

template <int N>
constexpr double BlocksPerSecond() {
  return 48000.0 / N;
}
// Per-block factors for time constants fixed in seconds.
template <int N>
constexpr float PeakDecay() {  // 10^(-1/B): -20 dB per second
  return static_cast<float>(__builtin_pow(10.0, -1.0 / BlocksPerSecond<N>()));
}
template <int N>
constexpr float HeldRelease() {  // 10^(-2/B): -40 dB per second
  return static_cast<float>(__builtin_pow(10.0, -2.0 / BlocksPerSecond<N>()));
}
template <int N>
constexpr float HoldDecrement() {  // one block in seconds
  return static_cast<float>(1.0 / BlocksPerSecond<N>());
}
template <int N>
constexpr float MeanSquareSmoothing() {  // ln(100)/B: a step settles to 1 % in one second
  return static_cast<float>(__builtin_log(100.0) / BlocksPerSecond<N>());
}
constexpr float kHoldSeconds = 2.0f;

// A level for the ballistics: +infinity (a block peak or a sum of squares
// that overflowed) as the largest float, so that the readings decay from it
// again instead of holding it (or, in an average, turning NaN) for good.
template <class T>
inline T FiniteLevel(T v) {
  const T largest = T{} + std::numeric_limits<float>::max();
  return v > largest ? largest : v;
}

// A gain for the trough ballistics: +0 (the gain of an envelope that
// overflowed, or one flushed from below the float range) as the smallest
// normal float, so that the readings rise from it again instead of holding
// zero for good. A NaN stays NaN.
template <class T>
inline T NonZeroLevel(T v) {
  const T smallest = T{} + std::numeric_limits<float>::min();
  return v < smallest ? smallest : v;
}

// Per channel, the largest |x| and the sum of squares over four lanes
// (lanes 0 and 2 left, 1 and 3 right), each lane summed in order.
template <int N, bool kSquares>
void BlockLevels(const float* block, float (&peak)[2], float (&squares)[2]) {
  // The four lanes as one vector, element for element the scalar steps.
  typedef float F4 __attribute__((vector_size(16)));
  typedef uint32_t U4 __attribute__((vector_size(16)));
  F4 lanePeak = {};
  F4 laneSquares = {};
  for (int i = 0; i < 4 * N; i += 4) {
    F4 x;
    __builtin_memcpy(&x, block + i, sizeof x);
    const F4 a = (F4)((U4)x & 0x7FFFFFFFu);
    lanePeak = lanePeak > a ? lanePeak : a;
    if constexpr (kSquares) laneSquares += x * x;
  }
  for (int c = 0; c < 2; ++c) {
    peak[c] = FiniteLevel(lanePeak[c] > lanePeak[c + 2] ? lanePeak[c] : lanePeak[c + 2]);
    squares[c] = FiniteLevel(laneSquares[c] + laneSquares[c + 2]);
  }
}

template <int N>
void PeakBallistics(const float (&m)[2], CPeakMeterState* state, CPeakMeterReading* reading) {
  for (int c = 0; c < 2; ++c) {
    const float decayed = state->peak[c] * PeakDecay<N>();
    const float peak = m[c] > decayed ? m[c] : decayed;
    state->peak[c] = peak;
    // A hold time that is not zero (NaN included) keeps the held value.
    const float f = state->hold[c] != 0.0f ? 1.0f : HeldRelease<N>();
    const float candidate = state->held[c] * f;
    if (m[c] > candidate) {
      state->held[c] = peak;
      state->hold[c] = kHoldSeconds;
    } else if (m[c] == candidate) {
      state->held[c] = candidate;
      state->hold[c] = kHoldSeconds;
    } else {
      state->held[c] = candidate;
      const float left = state->hold[c] - HoldDecrement<N>();
      state->hold[c] = left > 0.0f ? left : 0.0f;
    }
    reading->peak[c] = state->peak[c];
    reading->held[c] = state->held[c];
  }
}

}  // namespace meter

template <int N>
void MeterBallisticsPeak(const float* block, CPeakMeterState* state, CPeakMeterReading* reading) {
  float m[2], unused[2];
  meter::BlockLevels<N, false>(block, m, unused);
  meter::PeakBallistics<N>(m, state, reading);
}

template <int N>
void MeterBallisticsPeakQuad(const float* block, CPeakMeterState* state, CPeakMeterReading* reading) {
  float m[2], squares[2];
  meter::BlockLevels<N, true>(block, m, squares);
  meter::PeakBallistics<N>(m, state, reading);
  for (int c = 0; c < 2; ++c) {
    const float s = squares[c] * (1.0f / float(2 * N));
    state->meanSquare[c] += (s - state->meanSquare[c]) * meter::MeanSquareSmoothing<N>();
    reading->meanSquare[c] = state->meanSquare[c];
  }
}

// Stereo lines run on 2N frames at 96 kHz, the mono line on 4N samples at 192 kHz.
// out may be in.
template <int N, int Channels = 2>
float* DelayStageProcess(float* out, DelayLine<Channels>& line, const float* in) {
  constexpr int32_t kFrames = 4 * N / Channels;
  constexpr int32_t kFloats = 4 * N;
  auto pass = [out, in] {
    if (out != in)
      for (int i = 0; i < kFloats; ++i) out[i] = in[i];
    return out;
  };
  if (line.ring == nullptr) return pass();
  const int64_t p = line.writePos.load(std::memory_order_relaxed);
  DelayLineWriteAt<Channels>(line.ring, line.size, p, in, kFrames);
  line.writePos.store(p + kFrames, std::memory_order_release);
  if (!line.enabled) {
    line.appliedDelay = 0;
    return pass();
  }
  int64_t d = std::min<int64_t>(line.size - kFrames, line.delay);
  // Until enough history exists the applied delay stays where it was, never
  // above the valid history.
  const int64_t history = p - line.validStart;
  if (history < d) d = std::min<int64_t>(history, line.appliedDelay);
  line.appliedDelay = static_cast<int32_t>(d);
  if (d == 0) return pass();
  DelayLineReadAt<Channels>(line.ring, line.size, p - d, out, kFrames);
  return out;
}

}  // namespace brelvox
