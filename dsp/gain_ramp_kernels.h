// Gain ramp and crossfade kernels over blocks of 2N frames. Included by the
// processing builds; baseline code reaches them through kGainRampKernels.
#pragma once

#include <Eigen/Core>
#include <cmath>

#include "dsp/gain_ramp.h"

namespace brelvox {

// Gains below this start a rising ramp from here (-80 dB), so a gain that
// starts at or near zero can rise by multiplication.
constexpr float kGainRampFloor = 0.0001f;

// Floats values of interleaved frames along a ramp table of as many floats
// (tables(rising) gives the factor of every float).
template <int Floats>
float* ApplyTableGainRamp(float* dst, const float* src, float* current, const float* target,
                          const float* (*tables)(bool rising)) {
  float c = *current;
  const float t = *target;
  if (c == t) {
    for (int i = 0; i < Floats; ++i) dst[i] = c * src[i];
    return dst;
  }
  if (std::isnan(c) && !std::isnan(t)) {
    for (int i = 0; i < Floats; ++i) dst[i] = t * src[i];
    *current = t;
    return dst;
  }
  if (std::isnan(c)) {
    // Neither gain is a number: nothing to approach, so the block is silenced
    // until a target arrives.
    for (int i = 0; i < Floats; ++i) dst[i] = 0.0f;
    return dst;
  }
  if (c < kGainRampFloor && t > kGainRampFloor) c = kGainRampFloor;
  const bool rising = t > c;
  const float* factors = tables(rising);
  // Operand order as in vector min/max: a NaN target leaves the ramp value.
  if (rising) {
    for (int i = 0; i < Floats; ++i) {
      const float g = c * factors[i];
      dst[i] = (t < g ? t : g) * src[i];
    }
  } else {
    for (int i = 0; i < Floats; ++i) {
      const float g = c * factors[i];
      dst[i] = (t > g ? t : g) * src[i];
    }
  }
  const float last = c * factors[Floats - 1];
  *current = rising ? (t < last ? t : last) : (t > last ? t : last);
  return dst;
}

template <int N>
float* ApplyGainRamp(float* dst, const float* src, float* current, const float* target) {
  return ApplyTableGainRamp<4 * N>(dst, src, current, target, &GainRampTables<N>);
}

inline float* ApplyGainRamp64(float* dst, const float* src, float* current, const float* target) {
  return ApplyGainRamp<32>(dst, src, current, target);
}

// The 2N clamped crossfade positions of one block, or false when the position
// already equals the target.
template <int N>
bool CrossfadePositions(CrossfadeState* state, float* positions) {
  constexpr int kFrames = 2 * N;
  const float p = state->position;
  const float q = state->target;
  if (p == q) return false;
  // Falling also when either value is not a number.
  const float sign = p < q ? 1.0f : -1.0f;
  using Frames = Eigen::Array<float, kFrames, 1>;
  const Frames x = Frames::LinSpaced(kFrames, p + sign * (1.0f / 19200.0f), p + sign * (float(kFrames) / 19200.0f));
  for (int k = 0; k < kFrames; ++k) {
    float h = x[k] > 0.0f ? x[k] : 0.0f;  // a NaN position clamps to 0
    positions[k] = h < 1.0f ? h : 1.0f;
  }
  state->position = positions[kFrames - 1];
  return true;
}

// Output sample k of every channel = h a + (1 - h) b with the clamped
// position h of frame k.
template <int N, int Channels>
float* ApplyRampSegments(float* dst, const float* first, const float* second, CrossfadeState* state) {
  constexpr int kFrames = 2 * N;
  alignas(64) float h[kFrames];
  if (!CrossfadePositions<N>(state, h)) {
    const float* from = state->position != 0.0f ? first : second;
    for (int i = 0; i < Channels * kFrames; ++i) dst[i] = from[i];
    return dst;
  }
  for (int k = 0; k < kFrames; ++k) {
    const float w = h[k];
    const float rest = 1.0f - w;
    for (int i = Channels * k; i < Channels * (k + 1); ++i) {
      const float a = w * first[i];
      const float b = rest * second[i];
      dst[i] = a + b;
    }
  }
  return dst;
}

template <int N>
float* ApplyRampSegmentsA(float* dst, const float* first, const float* second, CrossfadeState* state) {
  return ApplyRampSegments<N, 1>(dst, first, second, state);
}

template <int N>
float* ApplyRampSegmentsB(float* dst, const float* first, const float* second, CrossfadeState* state) {
  return ApplyRampSegments<N, 2>(dst, first, second, state);
}

}  // namespace brelvox
