// AGC building blocks of one processing build (see dsp/agc_blocks.h); the
// detectors and the gain computer are in dsp/agc_gain_isa.h. Maxima and
// minima follow the vector rule: the second operand wins when either is NaN.
#pragma once

#include <cmath>
#include <numeric>

#include "dsp/agc_blocks.h"
#include "dsp/block_math_isa.h"
#include "dsp/fast_math.h"
#include "dsp/fast_math_kernels.h"
#include "dsp/gain_ramp_kernels.h"
#include "dsp/meter_kernels.h"
#include "params/param_tree.h"

namespace brelvox::BRELVOX_ISA_NS {

inline float MaxPs(float a, float b) { return a > b ? a : b; }
inline float MinPs(float a, float b) { return a < b ? a : b; }

namespace agc {

constexpr float kEnvelopeFloor = 1e-7f;

template <int N>
constexpr float GainFastRise() {  // 10^(10/B): +200 dB per second
  return static_cast<float>(__builtin_pow(10.0, 10.0 / meter::BlocksPerSecond<N>()));
}
template <int N>
constexpr float GainHeldRise() {  // 10^(20/B): +400 dB per second
  return static_cast<float>(__builtin_pow(10.0, 20.0 / meter::BlocksPerSecond<N>()));
}

// Frames of the block at which a control period ends, for the phase p at the
// block's start: 95 - p, then every 96 frames. Returns the count.
template <int N>
inline int ControlFrames(int32_t phase, int (&frames)[2 * N / kAgcControlPeriod + 1]) {
  int count = 0;
  for (int k = kAgcControlPeriod - 1 - phase; k < 2 * N; k += kAgcControlPeriod) frames[count++] = k;
  return count;
}

template <int N>
inline int32_t AdvancePhase(int32_t phase) {
  return (phase + 2 * N) % kAgcControlPeriod;
}

}  // namespace agc

// --- meter ballistics ----------------------------------------------------------------

namespace meter_detail {

// a = the smaller (kMin) or larger of a and b by the vector rule.
template <bool kMin, class T>
inline void Pick(T& a, const T& b) {
  if constexpr (kMin) a = a < b ? a : b;
  else a = a > b ? a : b;
}

// m[l] = the smallest (kMin) or largest |value| over the frames of lane l,
// vectors of the build's width (at most eight) in four running folds. Taken
// in frame order, a minimum or maximum by the vector rule depends on the order
// only through NaN (the values are at least +0, no -0): a block with a NaN
// returns false and leaves m to the caller's frame-order loop.
template <int Lanes, int Frames, bool kMin>
bool FoldAbsLanes(const float* block, float* m) {
  constexpr int kWidth = fir::kVectorFloats < 8 ? fir::kVectorFloats : 8;
  constexpr int kValues = Lanes * Frames;
  if constexpr (kWidth % Lanes != 0 || kValues % (4 * kWidth) != 0) {
    return false;
  } else {
    using L = FloatLanes<kWidth>;
    using V = typename L::V;
    using U = typename L::U;
    V fold[4];
    U nan = {};
    for (int i = 0; i < kValues; i += 4 * kWidth)
      for (int k = 0; k < 4; ++k) {
        const V a = L::Abs(L::Load(block + i + kWidth * k));
        nan |= (U)(a != a);
        if (i == 0) fold[k] = a;
        else Pick<kMin>(fold[k], a);
      }
    uint32_t any = 0;
    for (int j = 0; j < kWidth; ++j) any |= nan[j];
    if (any) return false;
    Pick<kMin>(fold[0], fold[1]);
    Pick<kMin>(fold[2], fold[3]);
    Pick<kMin>(fold[0], fold[2]);
    for (int l = 0; l < Lanes; ++l) {
      m[l] = fold[0][l];
      for (int j = l + Lanes; j < kWidth; j += Lanes) Pick<kMin>(m[l], fold[0][j]);
    }
    return true;
  }
}

}  // namespace meter_detail

template <int Lanes, int Frames>
void MeterBallisticsGainLanes(const float* block, LaneMeterState<Lanes>& state, float* out, float fastRise,
                              float heldRise, float step) {
  float m[Lanes];
  if (!meter_detail::FoldAbsLanes<Lanes, Frames, true>(block, m)) {
    for (int l = 0; l < Lanes; ++l) m[l] = std::fabs(block[l]);
    for (int i = 1; i < Frames; ++i)
      for (int l = 0; l < Lanes; ++l) m[l] = MinPs(m[l], std::fabs(block[Lanes * i + l]));
  }
  for (int l = 0; l < Lanes; ++l) {
    const float fast = MinPs(meter::NonZeroLevel(m[l]), state.fast[l] * fastRise);
    const float f = state.counter[l] == 0.0f ? heldRise : 1.0f;
    const float candidate = state.held[l] * f;
    if (fast < candidate) {
      state.held[l] = fast;
      state.counter[l] = meter::kHoldSeconds;
    } else {
      state.held[l] = candidate;
      state.counter[l] = fast == candidate ? meter::kHoldSeconds : MaxPs(state.counter[l] - step, 0.0f);
    }
    state.fast[l] = fast;
    out[l] = fast;
    out[Lanes + l] = state.held[l];
  }
}

template <int Lanes, int Frames>
void MeterBallisticsPeakLanes(const float* block, LaneMeterState<Lanes>& state, float* out, float decay,
                              float heldDecay, float step) {
  float m[Lanes];
  // Over values of at least +0 the fold equals the maximum started from +0.
  if (!meter_detail::FoldAbsLanes<Lanes, Frames, false>(block, m)) {
    for (int l = 0; l < Lanes; ++l) m[l] = 0.0f;
    for (int i = 0; i < Frames; ++i)
      for (int l = 0; l < Lanes; ++l) m[l] = MaxPs(m[l], std::fabs(block[Lanes * i + l]));
  }
  for (int l = 0; l < Lanes; ++l) {
    const float fast = MaxPs(meter::FiniteLevel(m[l]), state.fast[l] * decay);
    const float f = state.counter[l] == 0.0f ? heldDecay : 1.0f;
    const float held = MaxPs(fast, state.held[l] * f);
    state.counter[l] = held <= fast ? meter::kHoldSeconds : MaxPs(state.counter[l] - step, 0.0f);
    state.fast[l] = fast;
    state.held[l] = held;
    out[l] = fast;
    out[Lanes + l] = held;
  }
}

template <int N>
void MeterBallisticsGain(const float* block, LaneMeterState<2>& state, float* out) {
  MeterBallisticsGainLanes<2, 2 * N>(block, state, out, agc::GainFastRise<N>(), agc::GainHeldRise<N>(),
                                     meter::HoldDecrement<N>());
}
template <int N>
void MeterBallisticsGain4(const float* block, LaneMeterState<4>& state, float* out) {
  MeterBallisticsGainLanes<4, 2 * N>(block, state, out, agc::GainFastRise<N>(), agc::GainHeldRise<N>(),
                                     meter::HoldDecrement<N>());
}
template <int N>
void MeterBallisticsPeakGain(const float* block, LaneMeterState<1>& state, float* out) {
  MeterBallisticsPeakLanes<1, 2 * N>(block, state, out, meter::PeakDecay<N>(), meter::HeldRelease<N>(),
                                     meter::HoldDecrement<N>());
}
template <int N>
void MeterBallisticsPeak4(const float* block, LaneMeterState<4>& state, float* out) {
  MeterBallisticsPeakLanes<4, 2 * N>(block, state, out, meter::PeakDecay<N>(), meter::HeldRelease<N>(),
                                     meter::HoldDecrement<N>());
}

// --- gain ramps ---------------------------------------------------------------------------

// One ramp value per band of two lanes, 2N frames of 2 * Bands lanes, along
// the 1/480 dB-per-frame tables. A NaN value takes the target at once. out
// may be in.
template <int Bands, int N>
void GainRampBands(float* out, const float* in, float* current, const float* target) {
  constexpr int kLanes = 2 * Bands;
  // While every band stands at its target (or is NaN), the block is the
  // targets times the input, whole vectors at a time.
  bool steady = true;
  for (int b = 0; b < Bands; ++b) steady = steady && (current[b] == target[b] || std::isnan(current[b]));
  if (steady) {
    constexpr int kWidth = fir::kVectorFloats < 8 ? fir::kVectorFloats : 8;
    using L = FloatLanes<kWidth>;
    constexpr int kPattern = std::lcm(kLanes, kWidth);  // lanes repeat every kPattern values
    constexpr int kValues = 2 * N * kLanes;
    static_assert(kValues % kPattern == 0);
    typename L::V pattern[kPattern / kWidth];
    for (int j = 0; j < kPattern; ++j) pattern[j / kWidth][j % kWidth] = target[j % kLanes / 2];
    for (int i = 0; i < kValues; i += kPattern)
      for (int v = 0; v < kPattern / kWidth; ++v)
        L::Store(out + i + kWidth * v, pattern[v] * L::Load(in + i + kWidth * v));
    for (int b = 0; b < Bands; ++b) current[b] = target[b];
    return;
  }
  for (int b = 0; b < Bands; ++b) {
    float c = current[b];
    const float t = target[b];
    if (c == t || std::isnan(c)) {
      for (int i = 0; i < 2 * N; ++i)
        for (int ch = 0; ch < 2; ++ch) out[kLanes * i + 2 * b + ch] = t * in[kLanes * i + 2 * b + ch];
      current[b] = t;
      continue;
    }
    if (c < kGainRampFloor && t > kGainRampFloor) c = kGainRampFloor;
    const bool rising = t > c;
    const float* factors = GainRampTables<N>(rising);
    float g = c;
    for (int i = 0; i < 2 * N; ++i) {
      const float r = c * factors[2 * i];
      g = rising ? MinPs(t, r) : MaxPs(t, r);
      for (int ch = 0; ch < 2; ++ch) out[kLanes * i + 2 * b + ch] = g * in[kLanes * i + 2 * b + ch];
    }
    current[b] = g;
  }
}

template <int N>
void GainRamp4(float* out, const float* in, float* current, const float* target) {
  GainRampBands<2, N>(out, in, current, target);
}

// --- mono step --------------------------------------------------------------------------

// One step of a mono-dependent gain g at a 1 ms boundary: a new target t is
// adopted with its steps when it is lower than the current one, or once g has
// reached the current one (or when either is not a number); then g moves by
// one step toward the target while mono, toward 1 otherwise, never past it.
inline void MonoStepMove(float& g, float& target, float& up, float& down, float t, float tUp, float tDown,
                         bool mono) {
  if (t != t || target != target || (t != target && (t < target || g == target))) {
    target = t;
    up = tUp;
    down = tDown;
  }
  const float goal = mono ? target : 1.0f;
  if (g < goal)
    g = MinPs(g * up, goal);
  else if (g > goal)
    g = MaxPs(g * down, goal);
}

}  // namespace brelvox::BRELVOX_ISA_NS
