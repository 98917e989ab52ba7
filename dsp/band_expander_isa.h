// Kernels of the band expander that the band processing shares, for the
// processing builds.
#pragma once

#include "dsp/band_expander.h"
#include "dsp/band_meter_kernels.h"
#include "dsp/fast_math.h"
#include "dsp/fast_math_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

// out = clamp(in, 1.5258786e-8, 32.767982) ^ exponent of the lane, as
// 2^(k log2 v), 16 values at a time; count is a multiple of 48 (frames of
// 12 lanes, an even number of frames). NaN clamps to the upper bound.
inline void BandPowerCurveValues(float* out, const float* in, int count, const float* exponent) {
  // The lane exponents repeated over 48 values, the period of the lanes
  // within runs of 16.
  constexpr int kRepeat = 48;
  static_assert(kRepeat % 16 == 0 && kRepeat % kBandRecordFloats == 0);
  float lane[kRepeat];
  for (int j = 0; j < kRepeat; ++j) lane[j] = exponent[j % kBandRecordFloats];
  for (int i = 0; i < count; i += 16) {
    float v[16], e[16];
    for (int j = 0; j < 16; ++j) v[j] = MaxOrSecond(MinOrSecond(in[i + j], kFastPowRatioMax), kFastPowRatioMin);
    FastLog2x16(v, e);
    const float* x = lane + i % kRepeat;
    for (int j = 0; j < 16; ++j) e[j] = x[j] * e[j];
    FastExp2x16(e, out + i);
  }
}

template <int N>
void BandPowerCurve(BandBlock<N>& gains, const BandBlock<N>& values, const LookaheadCurveTable& curve) {
  static_assert(BandBlock<N>::kValues % 48 == 0);
  BandPowerCurveValues(gains.s, values.s, BandBlock<N>::kValues, curve.exponent);
}

// The per-band gain ramp of the six-band stages. out may be in.
template <int N>
void BandRamp(float* out, const float* in, float* current, const float* target) {
  kBandLookaheadKernels.template For<N>().bandGainRampStep(out, in, current, target);
}

// Both lanes of every band take the larger of the two values.
inline void LinkBandPairs(float* frame) {
  for (int b = 0; b < kBandCount; ++b) frame[2 * b] = frame[2 * b + 1] = MaxOrSecond(frame[2 * b], frame[2 * b + 1]);
}

}  // namespace brelvox::BRELVOX_ISA_NS
