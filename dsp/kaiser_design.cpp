/*
 * Builds two windowed-sinc FIR filters by multiplying sinc values with a Kaiser window, I0(beta *
 * sqrt(1 - u * u)) / I0(beta), for u from -1 to 1. Both windows have two points more than there
 * are taps, and the taps skip the end points, hence the index + 1. The designs keep no state and
 * write into the caller's array.
 */
#include "dsp/kaiser_design.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>

namespace brelvox {

double BesselI0(double x) {
  const double x2 = x * x;
  double term = 1.0;
  double sum = 0.0;
  // The sum starts at 0 so that the first pass always runs; x = 0 then gives exactly 1.
  for (int k = 1; term > sum * 0x1p-52; ++k) {
    sum += term;
    term *= x2 / (4.0 * k * k);
  }
  return sum;
}

float* DesignSineTables(float* out, float a) {
  constexpr int kCentre = (kSineTableTaps - 1) / 2;
  // Window points 0..262; the taps use points 1..261.
  const double i0Beta = BesselI0(6.0);
  double window[kSineTableTaps + 2];
  double u = -1.0;
  for (double& w : window) {
    // The max keeps the square root real when the accumulated u rounds past 1.
    w = BesselI0(6.0 * std::sqrt(std::max(0.0, 1.0 - u * u))) / i0Beta;
    u += 0.007633587786259542;  // 1/131
  }
  using Taps = Eigen::Array<float, kSineTableTaps, 1>;
  Taps t;
  for (int k = 0; k < kSineTableTaps; ++k) t[k] = float(k) * 3.1415927f - 408.40704f;
  // Makes the last point the exact negative of the first, t[0].
  t[kSineTableTaps - 1] = 408.40704f;
  // Avoids dividing by about 0 at the centre; the limit of sin(twoA * t) / t, which is twoA, is
  // stored below.
  t[kCentre] = 1.0f;
  const float twoA = 2.0f * a;
  Taps h = (t * twoA).sin() / t;
  h[kCentre] = twoA;
  for (int k = 0; k < kSineTableTaps; ++k) out[k] = h[k] * static_cast<float>(window[k + 1]);
  return out;
}

void DesignHalfSampleInterpolator(float* taps) {
  constexpr double kPi = 3.14159265358979323846;
  const double sinc[kHalfSampleTaps] = {-2 / (7 * kPi), 2 / (5 * kPi), -2 / (3 * kPi), 2 / kPi,
                                        2 / kPi,        -2 / (3 * kPi), 2 / (5 * kPi), -2 / (7 * kPi)};
  const double i0Beta = BesselI0(4.0);
  double t = -1.0;
  double window[kHalfSampleTaps + 2];
  for (double& w : window) {
    w = BesselI0(4.0 * std::sqrt(std::max(0.0, 1.0 - t * t))) / i0Beta;
    t += 0.2222222222222222;  // 2/9
  }
  // Summing the taps after rounding to float makes the division correct the rounded values.
  float sum = 0.0f;
  for (int i = 0; i < kHalfSampleTaps; ++i) {
    taps[i] = static_cast<float>(window[i + 1] * sinc[i]);
    sum += taps[i];
  }
  for (int i = 0; i < kHalfSampleTaps; ++i) taps[i] /= sum;
}

}  // namespace brelvox
