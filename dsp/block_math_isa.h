// Building blocks of the per-build kernels. Included only by processing
// sources (compiled once per build, inside the build's namespace).
#pragma once

#ifndef BRELVOX_ISA_NS
#error "processing code: include only from sources listed with brelvox_isa_sources()"
#endif

#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstring>

#include "dsp/fir_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

// Sum of count floats (a multiple of 4) in four lanes, lane j taking the
// values j, j + 4, ...; the lanes are added as (lane1 + lane3) + (lane0 + lane2).
template <class Term>
inline float FourLaneSum(const float* x, int count, Term term) {
  float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int i = 0; i < count; i += 4)
    for (int j = 0; j < 4; ++j) lane[j] += term(x[i + j]);
  return (lane[1] + lane[3]) + (lane[0] + lane[2]);
}
inline float FourLaneSum(const float* x, int count) {
  return FourLaneSum(x, count, [](float v) { return v; });
}

// Runs group.template operator()<First, Width>() over the lanes [First,
// Lanes) in groups of a power of two no wider than the build's float vector,
// widest first (12 = 8 + 4 with 8 floats a vector, 4 + 4 + 4 with 4).
template <int Lanes, int First = 0, class Group>
inline void ForLaneGroups(Group&& group) {
  constexpr int kLeft = Lanes - First;
  constexpr int kFloor = int(std::bit_floor(unsigned(kLeft)));
  constexpr int kWidth = kFloor < fir::kVectorFloats ? kFloor : fir::kVectorFloats;
  group.template operator()<First, kWidth>();
  if constexpr (First + kWidth < Lanes) ForLaneGroups<Lanes, First + kWidth>(group);
}

// Calls run(make.template operator()<First, Width>()...) with one value for
// every lane group of ForLaneGroups, so that the groups' frame loops run
// together and their recursions overlap.
template <int Lanes, int First = 0, class Make, class Run, class... Groups>
inline void WithLaneGroups(Make&& make, Run&& run, Groups... groups) {
  if constexpr (First == Lanes) {
    run(groups...);
  } else {
    constexpr int kFloor = int(std::bit_floor(unsigned(Lanes - First)));
    constexpr int kWidth = kFloor < fir::kVectorFloats ? kFloor : fir::kVectorFloats;
    WithLaneGroups<Lanes, First + kWidth>(make, run, groups..., make.template operator()<First, kWidth>());
  }
}

// Width floats side by side; element-wise operations give the same bits as
// the scalar ones in every build.
template <int Width>
struct FloatLanes {
  typedef float V __attribute__((vector_size(sizeof(float) * Width)));
  typedef uint32_t U __attribute__((vector_size(sizeof(float) * Width)));
  static V Load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void Store(float* p, V v) { std::memcpy(p, &v, sizeof v); }
  static V Abs(V v) { return (V)((U)v & 0x7FFFFFFFu); }
  // The second operand when either is NaN (the SSE maxps / minps rule).
  static V MaxOrSecond(V a, V b) { return a > b ? a : b; }
  static V MinOrSecond(V a, V b) { return a < b ? a : b; }
  // nearbyint(v) in the round-to-nearest mode: below 2^23 the sum with 2^23
  // drops the fraction, ties to even, and the sign is put back; from 2^23 on
  // (and for NaN) v is its own value.
  static V RoundToNearestInteger(V v) {
    const V shift = V{} + 8388608.0f;  // 2^23
    const V a = Abs(v);
    const V r = (V)((U)((a + shift) - shift) | ((U)v & 0x80000000u));
    return a < shift ? r : v;
  }
};

// The float nearest v within the float range; NaN becomes 0.
inline float SaturateToFloat(double v) {
  constexpr double kMax = FLT_MAX;
  double c = v > kMax ? kMax : v;
  c = c < -kMax ? -kMax : c;
  return v == v ? static_cast<float>(c) : 0.0f;
}
// out[i] = SaturateToFloat(in[i]) for count values (a multiple of 4).
inline void SaturateToFloats(float* out, const double* in, int count) {
  typedef double D4 __attribute__((vector_size(32)));
  typedef float F4 __attribute__((vector_size(16)));
  const D4 max = D4{} + static_cast<double>(FLT_MAX);
  for (int i = 0; i < count; i += 4) {
    D4 v;
    std::memcpy(&v, in + i, sizeof v);
    D4 c = v > max ? max : v;
    c = c < -max ? -max : c;
    c = v == v ? c : D4{};
    const F4 f = __builtin_convertvector(c, F4);
    std::memcpy(out + i, &f, sizeof f);
  }
}
inline float SaturateToFloat(float v) {
  constexpr float kMax = FLT_MAX;
  float c = v > kMax ? kMax : v;
  c = c < -kMax ? -kMax : c;
  return v == v ? c : 0.0f;
}

// A fixed delay of Delay floats over blocks of Floats: out is the state
// followed by the input, cut to Floats; the state keeps the last Delay floats.
template <int Floats, int Delay>
inline void DelayBlock(float* out, const float* in, float* state) {
  alignas(64) float b[Delay + Floats];
  std::memcpy(b, state, sizeof(float) * Delay);
  std::memcpy(b + Delay, in, sizeof(float) * Floats);
  std::memcpy(out, b, sizeof(float) * Floats);
  std::memcpy(state, b + Floats, sizeof(float) * Delay);
}

// Two-times interpolation of Frames interleaved stereo frames with a
// polyphase table of 2 * Taps floats (entry 2k even phase, 2k + 1 odd phase,
// both multiplying history frame q + k). state holds the last Taps - 1 input
// frames, oldest first. Every output sums its taps from k = 0 upwards.
template <int Taps, int Frames>
inline void PolyphaseInterpolate2x(float* out, const float* in, float* state, const float* table) {
  constexpr int kHistory = Taps - 1;
  alignas(64) float x[2 * (kHistory + Frames)];
  std::memcpy(x, state, sizeof(float) * 2 * kHistory);
  std::memcpy(x + 2 * kHistory, in, sizeof(float) * 2 * Frames);
  PolyphaseUp<Frames, 2, 2, Taps>(out, x, table);
  std::memcpy(state, x + 2 * Frames, sizeof(float) * 2 * kHistory);
}

}  // namespace brelvox::BRELVOX_ISA_NS
