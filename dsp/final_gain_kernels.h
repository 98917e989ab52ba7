// The final-section gain ramps and meters of dsp/final_gain.h for the
// processing builds.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/agc_blocks_isa.h"
#include "dsp/final_gain.h"
#include "dsp/gain_ramp_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

template <int N>
void ApplyGainRamp128(float* out, const float* in, float* current, const float* target) {
  ApplyTableGainRamp<8 * N>(out, in, current, target, &GainRampTables128<N>);
}

template <int N>
void ApplyGainRamp128Mono(float* out, const float* in, float* current, const float* target) {
  ApplyTableGainRamp<4 * N>(out, in, current, target, &GainRampTables128Mono<N>);
}

template <int N>
void LinearGainRamp128(float* out, const float* in, LinearGainRampState& state, float step) {
  constexpr int kSamples = 4 * N;
  const float c = state.current;
  const float t = state.target;
  if (c == t) {
    for (int i = 0; i < kSamples; ++i) out[i] = in[i] * c;
    return;
  }
  const bool rising = c < t;
  const float s = rising ? step : -step;
  // The line through c + s and c + kSamples s.
  using Samples = Eigen::Array<float, kSamples, 1>;
  const Samples line = Samples::LinSpaced(kSamples, c + s, c + float(kSamples) * s);
  float g = c;
  for (int i = 0; i < kSamples; ++i) {
    g = rising ? MinPs(t, line[i]) : MaxPs(t, line[i]);
    out[i] = in[i] * g;
  }
  state.current = g;
}

template <int N>
void ApplySlotGain64(const ScheduledGainRing& ring, float* block) {
  // One look-up per run of frames that share a gain.
  for (int b = 0; b < 2 * N;) {
    const int64_t n = ring.counter + b;
    float gain = 1.0f;
    int64_t run = kScheduledGainOffset - n;
    if (n >= kScheduledGainOffset) {
      const int64_t late = n - kScheduledGainOffset;
      gain = ring.slot[(late / kScheduledGainPeriod) % kScheduledGainSlots];
      run = kScheduledGainPeriod - late % kScheduledGainPeriod;
    }
    const int end = run < 2 * N - b ? b + int(run) : 2 * N;
    for (; b < end; ++b) {
      block[2 * b] *= gain;
      block[2 * b + 1] *= gain;
    }
  }
}

// One block of the clip gain meter for the block's smallest gain m.
template <int N>
void ClipGainMeterStep(float m, ClipGainMeterState& state, float* out) {
  state.trough = MinPs(meter::NonZeroLevel(m), agc::GainFastRise<N>() * state.trough);
  const float candidate = state.held * (state.timer != 0.0f ? 1.0f : agc::GainHeldRise<N>());
  state.held = MinPs(state.trough, candidate);
  state.timer = state.trough <= candidate ? meter::kHoldSeconds : MaxPs(0.0f, state.timer - meter::HoldDecrement<N>());
  out[0] = state.trough;
  out[1] = state.held;
}

// The chain m = op(m, |v[i]|) over Count values (a multiple of 8) from m =
// start, op(a, b) = a > b ? a : b (Max) or a < b ? a : b: a NaN value is
// taken and forgotten at the next one. Eight chains side by side give the
// chain's result when no value is NaN (a min or max of numbers in any order,
// and |x| is never -0); otherwise the chain itself runs.
template <int Count, bool Max>
float AbsExtreme(const float* v, float start) {
  typedef float F8 __attribute__((vector_size(32)));
  typedef int32_t I8 __attribute__((vector_size(32)));
  static_assert(Count % 8 == 0);
  F8 m = F8{} + start;
  I8 nan{};
  for (int i = 0; i < Count; i += 8) {
    F8 x;
    std::memcpy(&x, v + i, sizeof x);
    x = (F8)((I8)x & 0x7FFFFFFF);  // fabs: the sign bit cleared
    nan |= x != x;
    if constexpr (Max) m = m > x ? m : x;
    else m = m < x ? m : x;
  }
  bool any = false;
  for (int l = 0; l < 8; ++l) any |= nan[l] != 0;
  float r = start;
  for (int i = 0; i < (any ? Count : 8); ++i) {
    const float x = any ? std::fabs(v[i]) : m[i];
    r = Max ? MaxPs(r, x) : MinPs(r, x);
  }
  return r;
}

template <int N>
void MeterBallisticsGainB12(const float* gains, ClipGainMeterState& state, float* out) {
  // From +inf: its first step takes |gains[0]|.
  ClipGainMeterStep<N>(AbsExtreme<2 * N, false>(gains, INFINITY), state, out);
}

template <int N>
float PeakMaxAbs(const float* block) {
  return AbsExtreme<4 * N, true>(block, 0.0f);
}

}  // namespace brelvox::BRELVOX_ISA_NS
