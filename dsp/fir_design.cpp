/*
 * Designs low-pass taps by sampling a sinc, applying a cached Blackman window and dividing by the
 * sum; the resampler tables are then filled from those taps, either in order or interleaved by
 * phase.
 */
#include "dsp/fir_design.h"

#include <Eigen/Core>
#include <numbers>

namespace brelvox {

namespace {

template <int L>
using FloatArray = Eigen::Array<float, L, 1>;

template <int L>
std::array<float, L> ToStd(const FloatArray<L>& a) {
  std::array<float, L> out;
  for (int i = 0; i < L; ++i) out[i] = a[i];
  return out;
}

// 0.42 - 0.5 cos(2 pi n / (L - 1)) + 0.08 cos(4 pi n / (L - 1)), in float,
// each term added in turn.
template <int L>
FloatArray<L> MakeBlackmanWindow() {
  // Both end points are included, so for L = 49 the step is 2 pi / 48 and the window peaks at tap
  // 24.
  const FloatArray<L> x1 = FloatArray<L>::LinSpaced(L, 0.0f, static_cast<float>(2.0 * std::numbers::pi));
  const FloatArray<L> x2 = FloatArray<L>::LinSpaced(L, 0.0f, static_cast<float>(4.0 * std::numbers::pi));
  FloatArray<L> w = FloatArray<L>::Constant(0.42f);
  w += -0.5f * x1.cos();
  w += 0.08f * x2.cos();
  return w;
}

template <int L>
const FloatArray<L>& BlackmanWindow() {
  // Built once per length on the first call; later calls share the same array.
  static const FloatArray<L> window = MakeBlackmanWindow<L>();
  return window;
}

template <int L>
std::array<float, L> DesignBlackman(float fc) {
  constexpr int kCentre = (L - 1) / 2;
  const float end = static_cast<float>(kCentre * std::numbers::pi);
  FloatArray<L> t = FloatArray<L>::LinSpaced(L, -end, end);
  // The centre of t is zero; a 1 here avoids 0 / 0 in the division, and h[kCentre] is overwritten
  // below.
  t[kCentre] = 1.0f;
  t[L - 1] = end;
  const float c = 2.0f * fc;
  FloatArray<L> h = (c * t).sin() / t;
  // The limit of sin(c t) / t at t = 0: for fc = 11/48 it is about 0.458. It must be set before
  // the window and the sum.
  h[kCentre] = c;
  h *= BlackmanWindow<L>();
  // Eigen's sum over the fixed-size array: four-lane partial sums in a
  // balanced tree, then the lanes, then the remaining tap.
  const float sum = h.sum();
  h /= sum;
  return ToStd(h);
}

template <size_t L>
std::array<float, L + 1> PackPolyphase(const std::array<float, L>& h) {
  std::array<float, L + 1> out{};
  // Doubled because each phase sees only about half of the taps' sum. For L = 49 this loop fills
  // entries 0 to 48 with the even taps, the next one entries 3 to 49 with the odd taps; entry 1
  // keeps its initial zero.
  for (size_t k = 0; 2 * k < L; ++k) out[2 * k] = 2.0f * h[2 * k];
  for (size_t k = 1; 2 * k - 1 < L; ++k) out[2 * k + 1] = 2.0f * h[2 * k - 1];
  return out;
}

}  // namespace

std::array<float, 49> DesignBlackmanFir48(float fc) { return DesignBlackman<49>(fc); }
std::array<float, 161> DesignBlackmanFir160(float fc) { return DesignBlackman<161>(fc); }

const std::array<float, 49>& BlackmanWindow49() {
  static const std::array<float, 49> window = ToStd(BlackmanWindow<49>());
  return window;
}
const std::array<float, 161>& BlackmanWindow161() {
  static const std::array<float, 161> window = ToStd(BlackmanWindow<161>());
  return window;
}

std::array<float, 50> PackFirCoefficients(const std::array<float, 49>& taps) { return PackPolyphase(taps); }
std::array<float, 40> PackFirCoefficients128(const std::array<float, 39>& taps) { return PackPolyphase(taps); }

void InitSineTable160(UpsamplerCoeffTable& table, float fc) {
  const std::array<float, 162> packed = PackPolyphase(DesignBlackmanFir160(fc));
  for (int i = 0; i < 162; ++i) table.c[i] = packed[i];
}

void InitSineTable128(DownsamplerCoeffTable& table, float fc) {
  const std::array<float, 161> taps = DesignBlackmanFir160(fc);
  // Writes 161 of the 162 entries; the last keeps whatever the caller had there.
  for (int i = 0; i < 161; ++i) table.c[i] = taps[i];
}

}  // namespace brelvox
