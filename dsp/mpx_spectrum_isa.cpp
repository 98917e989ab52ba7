// The analyser's transform: a recursive decimation-in-time FFT of 512 points
// in radices 4, 4, 4, 4 and 2, in float with the tables of the state, then
// the split step to the 513 bins of the 1024-point real transform.
#include <cmath>
#include <cstring>

#include "dsp/mpx_spectrum.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

struct Complex {
  float re, im;
};

inline Complex Mul(Complex a, const float (&t)[2]) { return {a.re * t[0] - a.im * t[1], a.re * t[1] + a.im * t[0]}; }
inline Complex Add(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
inline Complex Sub(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }

// Combines 2 transforms of length m (at out, out + m).
void FftButterfly2(Complex* out, int stride, int m, const float (*tw)[2]) {
  for (int k = 0; k < m; ++k) {
    const Complex t = Mul(out[m + k], tw[k * stride]);
    out[m + k] = Sub(out[k], t);
    out[k] = Add(out[k], t);
  }
}

// Combines 4 transforms of length m, the rotation by -i for the forward sign.
void FftButterfly4(Complex* out, int stride, int m, const float (*tw)[2]) {
  for (int k = 0; k < m; ++k) {
    const Complex s0 = Mul(out[k + m], tw[k * stride]);
    const Complex s1 = Mul(out[k + 2 * m], tw[2 * k * stride]);
    const Complex s2 = Mul(out[k + 3 * m], tw[3 * k * stride]);
    const Complex s5 = Sub(out[k], s1);
    const Complex f0 = Add(out[k], s1);
    const Complex s3 = Add(s0, s2);
    const Complex s4 = Sub(s0, s2);
    out[k + 2 * m] = Sub(f0, s3);
    out[k] = Add(f0, s3);
    out[k + m] = {s5.re + s4.im, s5.im - s4.re};
    out[k + 3 * m] = {s5.re - s4.im, s5.im + s4.re};
  }
}

// Transform of the n = 512 / stride inputs in[0], in[stride], ... into out.
void FftRecursive(Complex* out, const Complex* in, int stride, const float (*tw)[2]) {
  const int n = kMpxComplexFftLength / stride;
  const int radix = n % 4 == 0 ? 4 : 2;  // 512 = 4 x 4 x 4 x 4 x 2
  const int m = n / radix;
  if (m == 1) {
    for (int q = 0; q < radix; ++q) out[q] = in[q * stride];
  } else {
    for (int q = 0; q < radix; ++q) FftRecursive(out + q * m, in + q * stride, stride * radix, tw);
  }
  if (radix == 4) FftButterfly4(out, stride, m, tw);
  else FftButterfly2(out, stride, m, tw);
}

void RealFft1024(const float* input, float (*out)[2], const SpectrumFftTables& tables) {
  constexpr int kHalf = kMpxComplexFftLength;
  Complex pairs[kHalf];
  std::memcpy(pairs, input, sizeof pairs);
  Complex z[kHalf];
  FftRecursive(z, pairs, 1, tables.twiddle);
  out[0][0] = z[0].re + z[0].im;
  out[0][1] = 0.0f;
  out[kHalf][0] = z[0].re - z[0].im;
  out[kHalf][1] = 0.0f;
  for (int k = 1; k <= kHalf / 2; ++k) {
    const Complex a = z[k];
    const Complex b = {z[kHalf - k].re, -z[kHalf - k].im};
    const Complex t = Mul(Sub(a, b), tables.split[k]);
    const Complex sum = Add(a, b);
    out[k][0] = (sum.re + t.re) * 0.5f;
    out[k][1] = (sum.im + t.im) * 0.5f;
    out[kHalf - k][0] = (sum.re - t.re) * 0.5f;
    out[kHalf - k][1] = -(sum.im - t.im) * 0.5f;
  }
}

constexpr float kPeakDecay = 0.99540544f;    // 20 dB/s at 500 updates per second
constexpr float kHeldRelease = 0.990832f;    // 40 dB/s
constexpr float kHoldStep = 0.002f;          // one update in seconds
constexpr float kHoldSeconds = 2.0f;
constexpr float kAverageCoeff = 0.009210341f;  // ln 100 / 500

void SpectrumBinsSmooth(const float* magnitudes, SpectrumDisplayState& state, SpectrumDisplay& display) {
  for (int k = 0; k < kMpxSpectrumBins; ++k) {
    const float m = magnitudes[k];
    const float a = std::fabs(m);
    // The comparisons let a NaN magnitude pass the maxima by.
    const float decayed = kPeakDecay * state.peak[k];
    const float peak = a > decayed ? a : decayed;
    float held = state.held[k] * (state.holdTimer[k] != 0.0f ? 1.0f : kHeldRelease);
    held = peak > held ? peak : held;
    const float left = state.holdTimer[k] - kHoldStep;
    state.holdTimer[k] = peak >= held ? kHoldSeconds : (left > 0.0f ? left : 0.0f);
    state.peak[k] = peak;
    state.held[k] = held;
    state.average[k] += kAverageCoeff * (m * m - state.average[k]);
  }
  std::memcpy(display.peak, state.peak, sizeof display.peak);
  std::memcpy(display.held, state.held, sizeof display.held);
  std::memcpy(display.average, state.average, sizeof display.average);
}

void Analyse(SpectrumAnalyzerState& state, const float* window, SpectrumDisplay& display) {
  // The frame ends hopCounter samples before the newest one.
  int start = state.writeIndex - state.hopCounter - kMpxFftLength;
  if (start < 0) start += kMpxSpectrumRing;
  const int first = kMpxSpectrumRing - start < kMpxFftLength ? kMpxSpectrumRing - start : kMpxFftLength;
  for (int n = 0; n < first; ++n) state.work[n] = state.ring[start + n] * window[n];
  for (int n = first; n < kMpxFftLength; ++n) state.work[n] = state.ring[n - first] * window[n];
  RealFft1024(state.work, state.spectrum, state.tables);
  float magnitudes[kMpxSpectrumBins];
  for (int k = 0; k < kMpxSpectrumBins; ++k) {
    const double re = state.spectrum[k][0];
    const double im = state.spectrum[k][1];
    magnitudes[k] = static_cast<float>(std::sqrt(re * re + im * im));
  }
  SpectrumBinsSmooth(magnitudes, state.smoothing, display);
}

template <int N>
void SpectrumFftStage(const float* input, SpectrumAnalyzerState& state, const float* window,
                      SpectrumDisplay& display) {
  constexpr int kSamples = 4 * N;
  const int w = state.writeIndex;
  const int first = kMpxSpectrumRing - w < kSamples ? kMpxSpectrumRing - w : kSamples;
  std::memcpy(state.ring + w, input, sizeof(float) * static_cast<size_t>(first));
  std::memcpy(state.ring, input + first, sizeof(float) * static_cast<size_t>(kSamples - first));
  state.writeIndex = (w + kSamples) % kMpxSpectrumRing;
  state.filled = state.filled + kSamples < kMpxSpectrumRing ? state.filled + kSamples : kMpxSpectrumRing;
  state.hopCounter += kSamples;
  while (state.hopCounter >= kMpxSpectrumHop) {
    state.hopCounter -= kMpxSpectrumHop;
    if (state.filled < kMpxFftLength + state.hopCounter) continue;
    Analyse(state, window, display);
  }
}

template <int N>
constexpr MpxSpectrumKernels<N> MakeMpxSpectrumKernels() {
  return {&SpectrumFftStage<N>};
}

}  // namespace

constinit const MpxSpectrumKernelTable kMpxSpectrumKernels{BRELVOX_PER_CHUNK_SIZE(MakeMpxSpectrumKernels),
                                                           &RealFft1024, &SpectrumBinsSmooth};

}  // namespace brelvox::BRELVOX_ISA_NS
