// The FIR kernels of fir.h for the processing builds. Each output sums its
// taps in a fixed order in its own accumulator, so the compiler vectorises
// across outputs and every vector width gives the same bits.
#pragma once

#include "dsp/fir.h"

namespace brelvox {

namespace fir {
// Outputs per pass: eight vectors of the build's width, enough independent
// sums to hide the latency of the additions. The width does not change the
// order of any output's sum.
#if defined(__AVX512F__)
constexpr int kPassFloats = 128;
#elif defined(__AVX__)
constexpr int kPassFloats = 64;
#else
constexpr int kPassFloats = 32;
#endif
}  // namespace fir

// Writes Outputs floats; output n sums h[k] * x[n + Stride * k] over k ascending.
template <int Outputs, int Taps, int Stride>
void FirAscending(float* out, const float* x, const float* h) {
  // The widest pass that divides the outputs; the pass does not change any sum.
  constexpr int kPass = Outputs % fir::kPassFloats == 0 ? fir::kPassFloats : Outputs % 64 == 0 ? 64 : 32;
  static_assert(Outputs % kPass == 0);
  for (int n = 0; n < Outputs; n += kPass) {
    float acc[kPass] = {};
    for (int k = 0; k < Taps; ++k) {
      const float hk = h[k];
      const float* xk = x + n + Stride * k;
      for (int j = 0; j < kPass; ++j) acc[j] += hk * xk[j];
    }
    for (int j = 0; j < kPass; ++j) out[n + j] = acc[j];
  }
}

inline void FirConvolve128(float* out, const float* x, const float* h) { FirAscending<128, kFir128Taps, 1>(out, x, h); }

// Interleaved stereo: a tap steps two floats, one frame.
inline void FirConvolveBank(float* out, const float* x, const float* h) { FirAscending<256, kFirBankTaps, 2>(out, x, h); }

// Passes of 8 outputs. Each output keeps one partial sum per tap residue
// (k mod 4), taps ascending within it; tap 76 joins residue 0, and the four
// partial sums are added in residue order.
inline void FirConvolveCount(float* out, const float* x, int count, const float* h) {
  constexpr int kPass = 8;
  for (int n = 0; n < count; n += kPass) {
    float acc[4][kPass] = {};
    for (int k = 0; k < kFirCountTaps - 1; k += 4) {
      for (int r = 0; r < 4; ++r) {
        const float hk = h[k + r];
        const float* xk = x + n + k + r;
        for (int j = 0; j < kPass; ++j) acc[r][j] += hk * xk[j];
      }
    }
    const float last = h[kFirCountTaps - 1];
    for (int j = 0; j < kPass; ++j) acc[0][j] += last * x[n + kFirCountTaps - 1 + j];
    for (int j = 0; j < kPass; ++j) out[n + j] = ((acc[0][j] + acc[1][j]) + acc[2][j]) + acc[3][j];
  }
}

}  // namespace brelvox
