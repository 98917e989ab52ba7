// Frequency response of FIR tables, for tests of designed filters.
#pragma once

#include <cmath>
#include <complex>

namespace brelvox::test {

// |sum h[n] e^(-i w n)| in dB at frequency hz for the sample rate.
inline double FirResponseDb(const float* h, int taps, double hz, double rate) {
  std::complex<double> sum = 0.0;
  const double w = 2.0 * M_PI * hz / rate;
  for (int n = 0; n < taps; ++n) sum += double(h[n]) * std::polar(1.0, -w * n);
  return 20.0 * std::log10(std::abs(sum) + 1e-300);
}

// Largest response in dB over [from, to] in steps of step Hz.
inline double FirPeakDb(const float* h, int taps, double from, double to, double step, double rate) {
  double peak = -1e300;
  for (double f = from; f <= to; f += step) peak = std::fmax(peak, FirResponseDb(h, taps, f, rate));
  return peak;
}

inline double FirMinDb(const float* h, int taps, double from, double to, double step, double rate) {
  double low = 1e300;
  for (double f = from; f <= to; f += step) low = std::fmin(low, FirResponseDb(h, taps, f, rate));
  return low;
}

}  // namespace brelvox::test
