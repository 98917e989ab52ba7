// Kaiser-windowed designs, run when settings are applied or a chain is built,
// never per block.
#pragma once

namespace brelvox {

// I0(x) by its power series in doubles, summed until a term is no larger
// than the running sum times 2^-52.
double BesselI0(double x);

inline constexpr int kSineTableTaps = 261;
// The 261-tap linear-phase low-pass (Kaiser window, beta 6) centred on tap
// 130 with cutoff a (a fraction of the sample rate, 0 < a < 0.5); not
// normalised, its DC gain is about 1. Returns out.
float* DesignSineTables(float* out, float a);

inline constexpr int kHalfSampleTaps = 8;
// The 8-tap filter that estimates a signal half-way between samples: the
// half-integer sinc values under a ten-point Kaiser window (beta 4), scaled
// to unit gain at 0 Hz.
void DesignHalfSampleInterpolator(float* taps);

}  // namespace brelvox
