#include "dsp/hilbert_design.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/log_ring.h"
#include "dsp/cosine_window.h"
#include "dsp/kaiser_design.h"

namespace brelvox {

namespace {

constexpr double kPi = 3.14159265358979323846;

// x^p for an integral p in -3..7 by repeated multiplication (a negative p
// through the reciprocal), any other p through pow; p = 1 is the identity.
double PowerOf(double x, float p) {
  if (p == 1.0f) return x;
  if (p == std::floor(p) && p >= -3.0f && p <= 7.0f) {
    const int count = static_cast<int>(std::fabs(p));
    const double base = p < 0.0f ? 1.0 / x : x;
    double result = 1.0;
    for (int i = 0; i < count; ++i) result *= base;
    return result;
  }
  return std::pow(x, static_cast<double>(p));
}

// The window of kind on L points, in doubles. SincPower and Kaiser span
// L + 2 points from -1 to +1 and drop both ends; the others span L points.
template <int L>
void HilbertWindow(double* w, int32_t kind, double parameter) {
  const float p = static_cast<float>(parameter);
  switch (kind) {
    case kHilbertRectangular: {
      const double c[] = {1.0};
      CosineSumWindow(w, L, c, 1);
      return;
    }
    case kHilbertHann: {
      const double c[] = {0.5, -0.5};
      CosineSumWindow(w, L, c, 2);
      return;
    }
    case kHilbertHamming: {
      const double c[] = {0.53836, -0.46164};
      CosineSumWindow(w, L, c, 2);
      return;
    }
    case kHilbertBlackman: {
      const double c[] = {0.42, -0.5, 0.08};
      CosineSumWindow(w, L, c, 3);
      return;
    }
    case kHilbertBlackmanHarris: {
      const double c[] = {0.35875, -0.48829, 0.14128, -0.01168};
      CosineSumWindow(w, L, c, 4);
      return;
    }
    case kHilbertBlackmanNuttall: {
      const double c[] = {0.3635819, -0.4891775, 0.1365995, -0.0106411};
      CosineSumWindow(w, L, c, 4);
      return;
    }
    case kHilbertCosineSum5: {
      const double c[] = {0.3232153788877343, -0.471492143957626, 0.1755341299601972, -0.02849699010614994,
                          0.001261357088292677};
      CosineSumWindow(w, L, c, 5);
      return;
    }
    case kHilbertSincPower:
      for (int n = 0; n < L; ++n) {
        const int j = n + 1;
        const double x = 2.0 * kPi * j / (L + 1) - kPi;
        // The centre value is never used (its tap is zero); it only has to be finite.
        const double r = x == 0.0 ? 1.0 : std::sin(x) / x;
        w[n] = PowerOf(r, p);
      }
      return;
    case kHilbertKaiser: {
      const double beta = p;
      const double norm = 1.0 / BesselI0(beta);
      for (int n = 0; n < L; ++n) {
        const double v = -1.0 + 2.0 * (n + 1) / (L + 1);
        w[n] = BesselI0(beta * std::sqrt(std::max(1.0 - v * v, 0.0))) * norm;
      }
      return;
    }
    case kHilbertGaussian: {
      const float g = -2.0f * p * p;
      for (int n = 0; n < L; ++n) {
        const double u = n == L - 1 ? 1.0 : static_cast<double>(n) / (L - 1);
        w[n] = std::exp(static_cast<double>(g) * (u * u - u + 0.25));
      }
      return;
    }
    default:
      HilbertFatal("Hilbert coefficients unsupported window");
  }
}

template <int L>
float* WindowedTaps(float* out, int32_t kind, double parameter) {
  constexpr int c = (L - 1) / 2;
  double w[L];
  HilbertWindow<L>(w, kind, parameter);
  for (int n = 0; n < L; ++n) {
    const int m = n - c;
    if (m % 2 == 0) {
      out[n] = static_cast<float>(w[n] * 0.0);
      continue;
    }
    const double x = m * kPi / 2.0;
    const double s = std::sin(x);
    out[n] = static_cast<float>(w[n] * (-s * s / x));
  }
  return out;
}

// The centre must compare equal to 0 (NaN does not); then the odd taps.
template <int L>
void CheckAndPack(float* record, const float* taps) {
  constexpr int c = (L - 1) / 2;
  if (!(taps[c] == 0.0f)) HilbertFatal("Hilbert coefficients bad configuration");
  for (int k = 0; k < c; ++k) record[k] = taps[2 * k + 1];
}

}  // namespace

void HilbertFatal(const char* text) {
  // Records the audio thread left in the ring go out first.
  log::CLogCallbackRing::Flush();
  BVX_LOG(kFatal) << text;
  std::fflush(nullptr);
  std::abort();
}

float* HilbertFirDesign(float* out, int32_t kind, double parameter) {
  return WindowedTaps<kHilbertTaps1001>(out, kind, parameter);
}

float* HilbertFirDesign185(float* out, int32_t kind, double parameter) {
  return WindowedTaps<kHilbertTaps185>(out, kind, parameter);
}

HilbertFirTaps1001& HilbertCheckConfiguration(HilbertFirTaps1001& record, const float* taps) {
  CheckAndPack<kHilbertTaps1001>(record.taps, taps);
  return record;
}

void HilbertFirTaps1001::SetHilbertCoefficients(int32_t kind, double parameter) {
  float full[kHilbertTaps1001];
  HilbertFirDesign(full, kind, parameter);
  HilbertCheckConfiguration(*this, full);
}

void HilbertFirTaps185::SetHilbertCoefficients185(int32_t kind, double parameter) {
  float full[kHilbertTaps185];
  HilbertFirDesign185(full, kind, parameter);
  CheckAndPack<kHilbertTaps185>(taps, full);
}

HilbertBandCoefficients& HilbertDesignAndCheck(HilbertBandCoefficients& record, int32_t kind, double parameter,
                                               const Fir203Coefficients& lowpass) {
  float full[kHilbertTaps1001];
  HilbertFirDesign(full, kind, parameter);
  HilbertCheckConfiguration(record.hilbert, full);
  record.lowpass = lowpass;
  return record;
}

FixedHilbertBandCoefficients& HilbertCoefficientsAssign(FixedHilbertBandCoefficients& record,
                                                        const FixedHilbertTable& table,
                                                        const Fir203Coefficients& lowpass) {
  record.hilbert = table;
  record.lowpass = lowpass;
  return record;
}

namespace {

// The stored transformer: odd offsets m carry 2 cos(alpha m) / (pi m), the
// ideal taps under a very mild cosine taper; even offsets carry the small
// term -s m cos(gamma m). The response at 96 kHz is 0 at DC and 48 kHz,
// -6.1 dB at 50 Hz, -1.0 dB at 100 Hz, ripples of +1.4 dB (near 195 Hz) and
// -0.8 dB (near 400 Hz), and within 0.3 dB of unity from 1 kHz to 45 kHz.
FixedHilbertTable MakeFixedHilbertTable() {
  constexpr int c = FixedHilbertTable::kCount / 2;
  constexpr double kAlpha = 8.5818e-4;
  constexpr double kS = 2.3554713e-7;
  constexpr double kGamma = 5.253641e-4;
  FixedHilbertTable t{};
  for (int m = 1; m <= c; ++m) {
    const double v = m % 2 ? 2.0 * std::cos(kAlpha * m) / (kPi * m) : -kS * m * std::cos(kGamma * m);
    t.taps[c + m] = static_cast<float>(v);
    t.taps[c - m] = static_cast<float>(-v);
  }
  return t;
}

// A Kaiser-windowed sinc low-pass of 203 taps; the window spans 205 points
// and drops both ends. With centre = 0 the taps are normalised to unit gain
// at DC; otherwise they are scaled (in doubles) so that the centre tap rounds
// to centre exactly, which leaves the DC gain a few hundredths of a dB off
// unity. The (cut-off, beta) pairs below place the -6 dB point, the -0.5 dB
// edge, the -40 dB point and the largest stop-band lobe where each table's
// role needs them; they were found by a least-squares fit of those four
// corners (with the centre tap held) over the two parameters.
Fir203Coefficients KaiserLowpass203(double cutoffHz, double beta, double centre = 0.0) {
  constexpr int c = Fir203Coefficients::kCount / 2;
  const double fc = cutoffHz / 96000.0;
  const double norm = 1.0 / BesselI0(beta);
  double h[Fir203Coefficients::kCount];
  for (int n = 0; n < Fir203Coefficients::kCount; ++n) {
    const double v = static_cast<double>(n - c) / (c + 1);
    const double w = BesselI0(beta * std::sqrt(std::max(1.0 - v * v, 0.0))) * norm;
    const double x = kPi * (n - c);
    h[n] = w * (n == c ? 2.0 * fc : std::sin(2.0 * fc * x) / x);
  }
  double sum = 0.0;
  for (double v : h) sum += v;
  const double scale = centre > 0.0 ? centre / h[c] : 1.0 / sum;
  Fir203Coefficients table;
  for (int n = 0; n < Fir203Coefficients::kCount; ++n) table.taps[n] = static_cast<float>(h[n] * scale);
  return table;
}

struct ClipperLowpassTables {
  Fir203Coefficients tables[kClipperLowpassCount];
  ClipperLowpassTables()
      : tables{KaiserLowpass203(1272.055, 1.8082, 0.026259), KaiserLowpass203(3957.986, 1.94),
               KaiserLowpass203(7760.374, 1.9223, 0.161496), KaiserLowpass203(15430.844, 3.43),
               KaiserLowpass203(16431.072, 3.41)} {}
};

}  // namespace

const FixedHilbertTable& StoredFixedHilbertTable() {
  static const FixedHilbertTable table = MakeFixedHilbertTable();
  return table;
}

const Fir203Coefficients& ClipperLowpassTable(ClipperLowpass role) {
  static const ClipperLowpassTables tables;
  return tables.tables[static_cast<int>(role)];
}

}  // namespace brelvox
