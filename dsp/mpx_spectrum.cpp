/*
 * Builds the constant tables and the window of the spectrum analyser, and converts its linear bin
 * values to decibels for the read-out. A state has to go through InitSpectrumAnalyzerState before
 * a transform reads its tables; the window is separate and filled on its own.
 */
#include "dsp/mpx_spectrum.h"

#include <cmath>
#include <cstring>

#include "dsp/cosine_window.h"

namespace brelvox {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

namespace {

// Where the recursive decimation in time takes its inputs from: a transform
// of n = 512 / stride points splits into `radix` transforms of every
// radix-th input (radix 4 while n is a multiple of 4, then 2).
void FillOrder(int16_t* order, int out, int in, int stride) {
  const int n = kMpxComplexFftLength / stride;
  const int radix = n % 4 == 0 ? 4 : 2;
  const int m = n / radix;
  for (int q = 0; q < radix; ++q) {
    // Slots 0 to 3 get inputs 0, 256, 64 and 320, so the radix-2 stage finds its pairs, 256 apart,
    // in adjacent slots.
    if (m == 1) order[out + q] = static_cast<int16_t>(in + q * stride);
    else FillOrder(order, out + q * m, in + q * stride, stride * radix);
  }
}

}  // namespace

void BuildSpectrumFftTables(SpectrumFftTables& tables) {
  FillOrder(tables.order, 0, 0, 1);
  for (int j = 0; j < kMpxComplexFftLength; ++j) {
    const double phase = -2.0 * kPi * j / kMpxComplexFftLength;
    tables.twiddle[j][0] = static_cast<float>(std::cos(phase));
    tables.twiddle[j][1] = static_cast<float>(std::sin(phase));
  }
  float* radix4 = tables.radix4;
  for (int n = 8; n <= kMpxComplexFftLength; n *= 4) {
    const int m = n / 4;
    const int stride = kMpxComplexFftLength / n;
    for (int q = 1; q < 4; ++q, radix4 += 2 * m)
      for (int k = 0; k < m; ++k) {
        // The index peaks at 3 * 127 * 1 = 381, for n = 512, so it needs no wrap.
        radix4[k] = tables.twiddle[q * k * stride][0];
        radix4[m + k] = tables.twiddle[q * k * stride][1];
      }
  }
  for (int k = 0; k <= kMpxComplexFftLength / 2; ++k) {
    const double phase = -kPi * (k / 512.0 + 0.5);
    tables.split[k][0] = static_cast<float>(std::cos(phase));
    tables.split[k][1] = static_cast<float>(std::sin(phase));
  }
}

void InitSpectrumAnalyzerState(SpectrumAnalyzerState& state) {
  // This clears the tables too, so they are built after it.
  std::memset(&state, 0, sizeof state);
  BuildSpectrumFftTables(state.tables);
}

void FillMpxSpectrumWindow(float (&window)[kMpxFftLength]) {
  constexpr double kA[5] = {0.3232153654, -0.4714921415, 0.1755341291, -0.02849699, 0.0012613571};
  double w[kMpxFftLength];
  CosineSumWindow(w, kMpxFftLength, kA, 5);
  double sum = 0.0;
  for (double v : w) sum += v;
  // A sine of amplitude 1 puts half the window's sum into each of its positive and negative
  // frequency bins, so a sum of 2 reads 1.
  for (int n = 0; n < kMpxFftLength; ++n) window[n] = static_cast<float>(w[n] * (2.0 / sum));
}

namespace {

// 20 log10 as 8.685889638065035 ln, 10 log10 as 4.3429448190325175 ln.
void ToDb(const float* values, std::vector<double>& out, double floor, double factor) {
  out.resize(kMpxSpectrumBins);
  for (int k = 0; k < kMpxSpectrumBins; ++k) {
    const double v = values[k];
    // The floor must be above zero to keep empty bins finite: amplitude 0 with floor 1e-6 gives
    // -120 dB.
    out[static_cast<size_t>(k)] = factor * std::log(floor > v ? floor : v);  // NaN stays NaN
  }
}

}  // namespace

void SpectrumBinsToDb(const SpectrumDisplay& display, std::vector<double>& hold, std::vector<double>& pk,
                      double floor) {
  ToDb(display.held, hold, floor, 8.685889638065035);
  ToDb(display.peak, pk, floor, 8.685889638065035);
}

void SpectrumBinsPowerToDb(const float* averages, std::vector<double>& vu, double floor) {
  // Averages are squared magnitudes, hence half the factor: 0.01 reads -20 dB, like amplitude 0.1.
  ToDb(averages, vu, floor, 4.3429448190325175);
}

}  // namespace brelvox
