#include "dsp/hilbert_design.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/log_ring.h"
#include "dsp/cosine_window.h"
#include "dsp/kaiser_design.h"
#include "dsp/stored_filter_tables.h"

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
    // The window is symmetric: the taps above the centre are those below,
    // negated, so the table is exactly antisymmetric (the kernels sum it in pairs).
    if (m > 0) {
      out[n] = -out[L - 1 - n];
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

Fir203Table& Fir203TableAssign(Fir203Table& record, const Fir203Coefficients& lowpass) {
  record.coefficients = lowpass;
  SetFirPartSpectra(record.spectra, lowpass.taps);
  return record;
}

FixedHilbertBandSpectra& HilbertSpectraAssign(FixedHilbertBandSpectra& record, const FixedHilbertTable& table,
                                              const Fir203Coefficients& lowpass) {
  double c[kFixedHilbertLowpassTaps] = {};
  for (int i = 0; i < FixedHilbertTable::kCount; ++i)
    for (int j = 0; j < Fir203Coefficients::kCount; ++j) c[i + j] += double(table.taps[i]) * double(lowpass.taps[j]);
  SetFirPartSpectra(record, c);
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

// The clipper low-passes, 203 symmetric taps at 96 kHz. Each is described by
// its corners: the -0.5 dB edge, the -6 dB point, where -40 dB is reached, the
// level of the largest stop-band lobe and the centre tap.
//
// Design: a Kaiser-windowed sinc with its cut-off at the -6 dB point is the
// starting table; it is then changed as little as possible (least squares on
// the taps, which by Parseval is least squares on the response over the whole
// band) so that the centre tap, the response at the three corners (-40 dB
// is placed 2 Hz below its stated frequency, so that the response is below
// it there) and the stop-band lobes meet the row exactly. With the amplitude
// A(f) = a0 + 2 sum_k a_k cos(2 pi k f / fs), a_k = h[101 + k], every such
// demand is linear in a, and the least change a = s + Q^-1 C^T l with
// (C Q^-1 C^T) l = e - C s, Q = diag(1, 2, ..., 2), solves it in closed form.
// The stop band (from the -40 dB corner to 48 kHz, scanned every 2 Hz) is
// then held by exchange: each round pins every extremum of |A| at or above
// the lobe level (the band's two ends count as extrema), and the largest
// lobe, to exactly that level, and solves
// again from the starting table, until no extremum exceeds the level and the
// largest meets it. The lobe level is 0.03 dB below the row's figure so that
// the rounded figure comes out. Everything is in double; the taps are rounded
// to float at the end.
struct LowpassCorners {
  double halfDbHz, minus6Hz, minus40Hz, lobeDb, centre;
  double beta;  // of the starting Kaiser window
};

constexpr LowpassCorners kLowpassCorners[kClipperLowpassCount] = {
    {960.0, 1270.0, 1630.0, -27.7, 0.026259, 1.9},      // about 1.3 kHz
    {3640.0, 3960.0, 4340.0, -28.0, 0.082344, 1.9},     // about 4 kHz
    {7440.0, 7760.0, 8140.0, -28.2, 0.161496, 1.9},     // about 7.8 kHz
    {14970.0, 15430.0, 16110.0, -40.3, 0.321525, 3.4},  // output limit, bandwidth 0
    {15970.0, 16430.0, 17110.0, -40.2, 0.342355, 3.4},  // output limit, bandwidth 1
};

constexpr int kLowpassHalf = Fir203Coefficients::kCount / 2;
constexpr double kLowpassRate = 96000.0;
using LowpassHalf = Eigen::Matrix<double, kLowpassHalf + 1, 1>;

// The Kaiser-windowed sinc with unit gain at DC as a0..a101; the window spans
// 205 points and drops both ends.
LowpassHalf KaiserLowpassHalf(double cutoffHz, double beta) {
  constexpr int c = kLowpassHalf;
  const double fc = cutoffHz / kLowpassRate;
  LowpassHalf a;
  for (int k = 0; k <= c; ++k) {
    const double v = static_cast<double>(k) / (c + 1);
    const double w = BesselI0(beta * std::sqrt(1.0 - v * v));
    a[k] = w * (k == 0 ? 2.0 * fc : std::sin(2.0 * kPi * fc * k) / (kPi * k));
  }
  double sum = a[0];
  for (int k = 1; k <= c; ++k) sum += 2.0 * a[k];
  return a / sum;
}

// The row r with A(hz) = r . a.
LowpassHalf AmplitudeRow(double hz) {
  LowpassHalf r;
  r[0] = 1.0;
  for (int k = 1; k <= kLowpassHalf; ++k) r[k] = 2.0 * std::cos(2.0 * kPi * k * hz / kLowpassRate);
  return r;
}

// A(f) at f = from + i step, i = 0..count-1, by Clenshaw's recurrence, eight
// frequencies side by side.
void Amplitudes(const LowpassHalf& a, double from, double step, int count, double* out) {
  constexpr int kLanes = 8;
  for (int i0 = 0; i0 < count; i0 += kLanes) {
    double x[kLanes], b1[kLanes] = {}, b2[kLanes] = {};
    for (int j = 0; j < kLanes; ++j) x[j] = 2.0 * std::cos(2.0 * kPi * (from + (i0 + j) * step) / kLowpassRate);
    for (int k = kLowpassHalf; k >= 1; --k) {
      const double c = 2.0 * a[k];
      for (int j = 0; j < kLanes; ++j) {
        const double b0 = c + x[j] * b1[j] - b2[j];
        b2[j] = b1[j];
        b1[j] = b0;
      }
    }
    for (int j = 0; j < kLanes && i0 + j < count; ++j) out[i0 + j] = a[0] + 0.5 * x[j] * b1[j] - b2[j];
  }
}

struct LinearDemand {
  LowpassHalf row;
  double value;
};

// The least change of start (in the taps' energy) that meets every demand.
LowpassHalf LeastChange(const LowpassHalf& start, const std::vector<LinearDemand>& demands) {
  const auto m = static_cast<Eigen::Index>(demands.size());
  LowpassHalf qInverse = LowpassHalf::Constant(0.5);
  qInverse[0] = 1.0;
  Eigen::MatrixXd c(m, kLowpassHalf + 1);
  Eigen::VectorXd e(m);
  for (Eigen::Index i = 0; i < m; ++i) {
    c.row(i) = demands[static_cast<size_t>(i)].row.transpose();
    e[i] = demands[static_cast<size_t>(i)].value;
  }
  const Eigen::MatrixXd cq = c * qInverse.asDiagonal();
  const Eigen::VectorXd l = (cq * c.transpose()).ldlt().solve(e - c * start);
  return start + cq.transpose() * l;
}

Fir203Coefficients DesignClipperLowpass(const LowpassCorners& row) {
  constexpr double kStep = 2.0;
  constexpr int kRounds = 40;
  constexpr double kTolerance = 1e-4;
  const LowpassHalf start = KaiserLowpassHalf(row.minus6Hz, row.beta);
  std::vector<LinearDemand> fixed = {{LowpassHalf::Unit(0), row.centre},
                                     {AmplitudeRow(row.halfDbHz), std::pow(10.0, -0.5 / 20.0)},
                                     {AmplitudeRow(row.minus6Hz), std::pow(10.0, -6.0 / 20.0)},
                                     {AmplitudeRow(row.minus40Hz - 2.0), 0.01}};
  const double level = std::pow(10.0, (row.lobeDb - 0.03) / 20.0);
  const int count = static_cast<int>((kLowpassRate / 2.0 - row.minus40Hz) / kStep) + 1;
  std::vector<double> stop(static_cast<size_t>(count));
  std::vector<LinearDemand> demands = fixed;
  LowpassHalf a;
  for (int round = 0; round < kRounds; ++round) {
    a = LeastChange(start, demands);
    Amplitudes(a, row.minus40Hz, kStep, count, stop.data());
    // Candidates: both ends of the stop band and every interior maximum of |A|.
    std::vector<int> candidates = {0, count - 1};
    int largest = -1;
    for (int i = 1; i + 1 < count; ++i) {
      const double m = std::fabs(stop[i]);
      if (m <= std::fabs(stop[i - 1]) || m < std::fabs(stop[i + 1])) continue;
      candidates.push_back(i);
      if (largest < 0 || m > std::fabs(stop[largest])) largest = i;
    }
    double worst = 0.0;
    for (int i : candidates) worst = std::max(worst, std::fabs(stop[i]));
    const double top = largest < 0 ? 0.0 : std::fabs(stop[largest]);
    if (worst <= level * (1.0 + kTolerance) && top >= level * (1.0 - kTolerance)) break;
    demands = fixed;
    for (int i : candidates)
      if (i == largest || std::fabs(stop[i]) >= level * (1.0 - kTolerance))
        demands.push_back({AmplitudeRow(row.minus40Hz + i * kStep), std::copysign(level, stop[i])});
  }
  Fir203Coefficients table;
  for (int k = 0; k <= kLowpassHalf; ++k)
    table.taps[kLowpassHalf + k] = table.taps[kLowpassHalf - k] = static_cast<float>(a[k]);
  return table;
}

}  // namespace

const FixedHilbertTable& StoredFixedHilbertTable() {
  static const FixedHilbertTable table = MakeFixedHilbertTable();
  return table;
}

const Fir203Coefficients& ClipperLowpassTable(ClipperLowpass role) {
  return kStoredClipperLowpass[static_cast<int>(role)];
}

Fir203Coefficients DesignClipperLowpassTable(ClipperLowpass role) {
  return DesignClipperLowpass(kLowpassCorners[static_cast<int>(role)]);
}

}  // namespace brelvox
