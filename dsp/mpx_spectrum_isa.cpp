// The analyser's transform: a mixed-radix decimation-in-time FFT of 512
// points (radices 4, 4, 4, 4 and 2), in float with the tables of the state,
// then the split step to the 513 bins of the 1024-point real transform. The
// recursion of the decimation is unrolled into the input order of the
// tables and the stages run from the smallest transforms up.
#include <cmath>
#include <cstring>

#include "dsp/mpx_spectrum.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

// Real and imaginary parts in separate arrays: every loop then runs the same
// operation in all lanes (an interleaved layout invites the compiler to fuse
// the alternating additions and subtractions into fused multiply-adds).
struct Split {
  float* re;
  float* im;
  Split At(int offset) const { return {re + offset, im + offset}; }
};

// Combines 2 transforms of length m (at out, out + m).
void FftButterfly2(Split out, int stride, int m, const float (*tw)[2]) {
  for (int k = 0; k < m; ++k) {
    const float* t = tw[k * stride];
    const float br = out.re[m + k], bi = out.im[m + k];
    const float tr = br * t[0] - bi * t[1];
    const float ti = br * t[1] + bi * t[0];
    const float ar = out.re[k], ai = out.im[k];
    out.re[m + k] = ar - tr;
    out.im[m + k] = ai - ti;
    out.re[k] = ar + tr;
    out.im[k] = ai + ti;
  }
}

// Combines 4 transforms of length m, the rotation by -i for the forward sign.
void FftButterfly4(Split out, int stride, int m, const float (*tw)[2]) {
  for (int k = 0; k < m; ++k) {
    const float* t1 = tw[k * stride];
    const float* t2 = tw[2 * k * stride];
    const float* t3 = tw[3 * k * stride];
    const float r1 = out.re[k + m], i1 = out.im[k + m];
    const float r2 = out.re[k + 2 * m], i2 = out.im[k + 2 * m];
    const float r3 = out.re[k + 3 * m], i3 = out.im[k + 3 * m];
    const float s0r = r1 * t1[0] - i1 * t1[1], s0i = r1 * t1[1] + i1 * t1[0];
    const float s1r = r2 * t2[0] - i2 * t2[1], s1i = r2 * t2[1] + i2 * t2[0];
    const float s2r = r3 * t3[0] - i3 * t3[1], s2i = r3 * t3[1] + i3 * t3[0];
    const float r0 = out.re[k], i0 = out.im[k];
    const float s5r = r0 - s1r, s5i = i0 - s1i;
    const float f0r = r0 + s1r, f0i = i0 + s1i;
    const float s3r = s0r + s2r, s3i = s0i + s2i;
    const float s4r = s0r - s2r, s4i = s0i - s2i;
    out.re[k + 2 * m] = f0r - s3r;
    out.im[k + 2 * m] = f0i - s3i;
    out.re[k] = f0r + s3r;
    out.im[k] = f0i + s3i;
    out.re[k + m] = s5r + s4i;
    out.im[k + m] = s5i - s4r;
    out.re[k + 3 * m] = s5r - s4i;
    out.im[k + 3 * m] = s5i + s4r;
  }
}

// The stages of the decimation in time from the smallest transforms up:
// transforms of n points (2, 8, 32, 128, 512) each combine `radix` transforms
// of n / radix points that lie side by side.
void FftStages(Split z, const float (*tw)[2]) {
  for (int n = 2; n <= kMpxComplexFftLength; n *= 4) {
    const int radix = n == 2 ? 2 : 4;
    const int m = n / radix;
    const int stride = kMpxComplexFftLength / n;
    for (int g = 0; g < kMpxComplexFftLength; g += n) {
      if (radix == 4) FftButterfly4(z.At(g), stride, m, tw);
      else FftButterfly2(z.At(g), stride, m, tw);
    }
  }
}

void RealFft1024(const float* input, float (*out)[2], const SpectrumFftTables& tables) {
  constexpr int kHalf = kMpxComplexFftLength;
  // z[m] = input[2m] + i input[2m + 1], in the order of the first stage.
  alignas(64) float zRe[kHalf], zIm[kHalf];
  for (int j = 0; j < kHalf; ++j) {
    zRe[j] = input[2 * tables.order[j]];
    zIm[j] = input[2 * tables.order[j] + 1];
  }
  FftStages({zRe, zIm}, tables.twiddle);
  out[0][0] = zRe[0] + zIm[0];
  out[0][1] = 0.0f;
  out[kHalf][0] = zRe[0] - zIm[0];
  out[kHalf][1] = 0.0f;
  for (int k = 1; k <= kHalf / 2; ++k) {
    // A = z[k], B = conj(z[512 - k]), t = (A - B) e^(-i pi (k/512 + 1/2)).
    const float ar = zRe[k], ai = zIm[k];
    const float br = zRe[kHalf - k], bi = -zIm[kHalf - k];
    const float* w = tables.split[k];
    const float dr = ar - br, di = ai - bi;
    const float tr = dr * w[0] - di * w[1];
    const float ti = dr * w[1] + di * w[0];
    const float sr = ar + br, si = ai + bi;
    out[k][0] = (sr + tr) * 0.5f;
    out[k][1] = (si + ti) * 0.5f;
    out[kHalf - k][0] = (sr - tr) * 0.5f;
    out[kHalf - k][1] = -(si - ti) * 0.5f;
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
