/*
 * Designs the filters of the Hilbert band limiter and converts its band parameters from decibels
 * and percent to linear settings. The low-pass designs feed the interpolation tables, so taps are
 * computed before they are packed. Settings are derived separately from the parameter tree, and
 * the state initialiser gives processing a silent history with unit gain ramps.
 */
#include "dsp/hilbert_band_limiter.h"

#include <cmath>
#include <cstring>

#include "dsp/hilbert_design.h"
#include "params/param_tree.h"

namespace brelvox {

namespace {

constexpr float kPiF = 3.14159265358979f;

struct DesignTable71 {
  float t[kHilbertTable71];
  DesignTable71() {
    for (int i = 0; i < kHilbertTable71; ++i) {
      const int n = i - 35;
      // Only odd distances from the centre are nonzero, and n % 2 is -1 for negative odd n, which
      // still counts as true. Entries 34 and 36 are about -0.6366 and 0.6366, so the table is
      // antisymmetric.
      t[i] = n % 2 ? static_cast<float>(2.0 / (3.14159265358979323846 * n)) : 0.0f;
    }
  }
};

template <int Taps>
float* SincLowpass(float* out, float fc) {
  constexpr int c = (Taps - 1) / 2;
  constexpr float kSpan = static_cast<float>(Taps - 1);
  for (int k = 0; k < Taps; ++k) {
    const float u = static_cast<float>(k) / kSpan;
    const float w = 0.42f - 0.5f * std::cos(2.0f * kPiF * u) + 0.08f * std::cos(4.0f * kPiF * u);
    // At the centre k - c is 0 and the quotient would be 0/0; x = 1 gives sin(2 fc) there, about
    // 0.04165 for fc = 1/48.
    const float x = k == c ? 1.0f : kPiF * static_cast<float>(k - c);
    out[k] = w * (std::sin(2.0f * fc * x) / x);
  }
  return out;
}

template <int U, int Taps>
void PackInterpolation(float* table, const float* taps) {
  for (int q = 0; q <= 32; ++q)
    for (int p = 0; p < U; ++p) {
      // Row q holds the taps that meet one input sample, with the phases p running backwards
      // through them. For U = 4, row 1 takes taps 4, 3, 2, 1, while row 0 has only tap 0 and three
      // zeros, which pads 129 taps to 132. The factor U makes up for each output using only every
      // U-th tap.
      const int k = U * q - p;
      table[U * q + p] = k >= 0 && k < Taps ? static_cast<float>(U) * taps[k] : 0.0f;
    }
}

}  // namespace

const float (&CHilbertStage::DesignTable())[kHilbertTable71] {
  static const DesignTable71 table;
  return table.t;
}

void CHilbertStage::SetCoefficients(HilbertFirTaps71& record, const float (&table)[kHilbertTable71]) {
  // Only even entries are stored below, so a nonzero centre tap would be lost. The negated
  // comparison also rejects NaN.
  if (!(table[35] == 0.0f)) HilbertFatal("Hilbert coefficients bad configuration");
  for (int k = 0; k < HilbertFirTaps71::kCount; ++k) record.taps[k] = table[2 * k];
}

float* DesignSincLowpass513(float* out, float fc) { return SincLowpass<kDecimate16Taps>(out, fc); }
float* DesignSincLowpass129(float* out, float fc) { return SincLowpass<kDecimate4Taps>(out, fc); }

void PackInterpolationTable129(float* table132, const float* taps129) {
  PackInterpolation<4, kDecimate4Taps>(table132, taps129);
}
void PackInterpolationTable513(float* table528, const float* taps513) {
  PackInterpolation<16, kDecimate16Taps>(table528, taps513);
}

void DesignHilbertBandLimiter(HilbertBandLimiterDesign& d) {
  for (HilbertFirTaps71& record : d.hilbert) CHilbertStage::SetCoefficients(record, CHilbertStage::DesignTable());
  // Both cutoffs are fractions of the higher rate and land at one third of the lower one: 16/48
  // here and 4/12 below.
  DesignSincLowpass513(d.lowpass513.c, 1.0f / 48.0f);
  PrepareDecimate16Taps(d.lowpass513);
  PackInterpolationTable513(d.interpolate16, d.lowpass513.c);
  DesignSincLowpass129(d.lowpass129, 1.0f / 12.0f);
  PackInterpolationTable129(d.interpolate4, d.lowpass129);
}

void HilbertBandLimiterSettingsFrom(const BandlimParams& p, bool ready, HilbertBandLimiterSettings& s) {
  s.enabled = p.on && ready;
  double j = 0.0;
  if (p.mix_on) {
    double mean = 0.0;
    for (int b = 0; b < kBandLimiterBands; ++b) mean += std::pow(10.0, p.mix[b] / 20.0);
    // Makes the mean of the linear mix gains 1, so mix changes the balance between bands; if all
    // bands are at +6 dB, j is -6 dB and cancels them.
    j = -20.0 * std::log10(mean / kBandLimiterBands);
  }
  for (int b = 0; b < kBandLimiterBands; ++b) {
    const double t = p.threshold_on ? p.base_thres[b] + p.threshold[b] : p.base_thres[b];
    const double d = p.drive_on ? p.drive[b] : 0.0;
    const double m = p.mix_on ? p.mix[b] : 0.0;
    // Scales the band so that its threshold sits at 1.0, and the output gain undoes it. With t =
    // -6 dB and no other gains, the input gain is about 1.995 and the output gain about 0.501.
    s.inputGain[b] = static_cast<float>(std::pow(10.0, (d - t) / 20.0));
    s.outputGain[b] = static_cast<float>(std::pow(10.0, (t + p.postgain[b] + m + j) / 20.0));
    s.fidelity[2 * b] = s.fidelity[2 * b + 1] = static_cast<float>(p.fidelity[b] / 100.0);
  }
  s.fidelityOn = p.fidelity_on;
  s.balance = MakeBandBalanceSettings(p.fidelity_speed);
  s.fidelityLimit = 20.0f;
}

void InitHilbertBandLimiterState(HilbertBandLimiterState& state) {
  // The wipe has to come first, because the meter and ramp values below are written over the
  // zeros.
  std::memset(&state, 0, sizeof state);
  for (HilbertBandPath& band : state.band) band.meter = GainMeterIdle<2>();
  for (int b = 0; b < kBandLimiterBands; ++b) state.inputRamp[b] = state.outputRamp[b] = 1.0f;
}

}  // namespace brelvox
