// Building blocks of the per-build kernels. Included only by processing
// sources (compiled once per build, inside the build's namespace).
#pragma once

#ifndef BRELVOX_ISA_NS
#error "processing code: include only from sources listed with brelvox_isa_sources()"
#endif

#include <cfloat>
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

// The float nearest v within the float range; NaN becomes 0.
inline float SaturateToFloat(double v) {
  constexpr double kMax = FLT_MAX;
  double c = v > kMax ? kMax : v;
  c = c < -kMax ? -kMax : c;
  return v == v ? static_cast<float>(c) : 0.0f;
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
  float evenTaps[Taps], oddTaps[Taps];
  for (int k = 0; k < Taps; ++k) {
    evenTaps[k] = table[2 * k];
    oddTaps[k] = table[2 * k + 1];
  }
  alignas(64) float even[2 * Frames];
  alignas(64) float odd[2 * Frames];
  FirAscending<2 * Frames, Taps, 2>(even, x, evenTaps);
  FirAscending<2 * Frames, Taps, 2>(odd, x, oddTaps);
  for (int q = 0; q < Frames; ++q) {
    out[4 * q] = even[2 * q];
    out[4 * q + 1] = even[2 * q + 1];
    out[4 * q + 2] = odd[2 * q];
    out[4 * q + 3] = odd[2 * q + 1];
  }
  std::memcpy(state, x + 2 * Frames, sizeof(float) * 2 * kHistory);
}

}  // namespace brelvox::BRELVOX_ISA_NS
