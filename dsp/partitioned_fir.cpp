/*
 * Computes the partition spectra of an FIR table by a direct DFT in double, rounding to float only
 * on storing. Float taps are widened first, so both transform sizes and tap types share one
 * routine.
 */
#include "dsp/partitioned_fir.h"

#include <cmath>
#include <vector>

namespace brelvox {

namespace {

template <int Points>
void MakeSpectra(FirSpectrum<Points>* part, int parts, const double* taps, int count) {
  constexpr int kN = Points;
  constexpr int kP = Points / 2;
  double c[kN], s[kN];
  const double pi = std::acos(-1.0);
  for (int k = 0; k < kN; ++k) {
    c[k] = std::cos(2.0 * pi * k / kN);
    s[k] = std::sin(2.0 * pi * k / kN);
  }
  for (int q = 0; q < parts; ++q) {
    double h[kP];
    for (int n = 0; n < kP; ++n) {
      const int k = kP * q + n;
      // Reads the table backwards and pads past its end: with count = 40 and kP = 32, partition 1
      // starts at taps[7] and is zero from n = 8.
      h[n] = k < count ? taps[count - 1 - k] : 0.0;
    }
    for (int k = 0; k < kN; ++k) {
      double re = 0.0, im = 0.0;
      for (int n = 0; n < kP; ++n) {
        // The exponential repeats every kN steps, so the wrapped product indexes the one-turn
        // tables.
        const int w = (k * n) % kN;
        re += h[n] * c[w];
        im -= h[n] * s[w];
      }
      // The scale is applied here because the inverse transform is unscaled.
      part[q].re[k] = static_cast<float>(re / kN);
      part[q].im[k] = static_cast<float>(im / kN);
    }
  }
}

}  // namespace

void MakeFirPartSpectra(FirSpectrum64* part, int parts, const float* taps, int count) {
  const std::vector<double> wide(taps, taps + count);
  MakeSpectra(part, parts, wide.data(), count);
}

void MakeFirPartSpectra(FirSpectrum64* part, int parts, const double* taps, int count) {
  MakeSpectra(part, parts, taps, count);
}

void MakeFirPartSpectra(FirSpectrum128* part, int parts, const float* taps, int count) {
  const std::vector<double> wide(taps, taps + count);
  MakeSpectra(part, parts, wide.data(), count);
}

void MakeFirPartSpectra(FirSpectrum128* part, int parts, const double* taps, int count) {
  MakeSpectra(part, parts, taps, count);
}

}  // namespace brelvox
