// The analyser's transform: a mixed-radix decimation-in-time FFT of 512
// points (radices 4, 4, 4, 4 and 2), in float with the tables of the state,
// then the split step to the 513 bins of the 1024-point real transform. The
// recursion of the decimation is unrolled into the input order of the
// tables and the stages run from the smallest transforms up.
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "dsp/block_math_isa.h"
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

typedef float F4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));

inline F4 Load4(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Four (re, im) pairs from p into their real and imaginary parts (the split
// step has its own of the build's width).
inline void Deinterleave(const float* p, F4& re, F4& im) {
  const F4 a = Load4(p), b = Load4(p + 4);
  re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
  im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
}

// sqrt(re^2 + im^2) in double of four bins, rounded to float; a NaN re^2
// is the sum (see Sum).
inline F4 Magnitudes(F4 re, F4 im) {
#if defined(__AVX__)
  const D4 r = __builtin_convertvector(re, D4), i = __builtin_convertvector(im, D4);
  const D4 r2 = r * r;
  const D4 sum = r2 == r2 ? r2 + i * i : r2;
  return __builtin_convertvector((D4)_mm256_sqrt_pd((__m256d)sum), F4);
#else
  typedef double D2 __attribute__((vector_size(16)));
  typedef float F2 __attribute__((vector_size(8)));
  F2 reHalf[2], imHalf[2], half[2];
  std::memcpy(reHalf, &re, sizeof re);
  std::memcpy(imHalf, &im, sizeof im);
  for (int h = 0; h < 2; ++h) {
    const D2 r = __builtin_convertvector(reHalf[h], D2), i = __builtin_convertvector(imHalf[h], D2);
    const D2 r2 = r * r;
    const D2 sum = r2 == r2 ? r2 + i * i : r2;
    half[h] = __builtin_convertvector((D2)_mm_sqrt_pd((__m128d)sum), F2);
  }
  F4 m;
  std::memcpy(&m, half, sizeof m);
  return m;
#endif
}

// z[m] = input[2m] + i input[2m + 1] in the order of the first stage, and
// that stage: pairs of adjacent single points combined with the twiddle t,
// four pairs at a time as they are read.
void GatherButterfly2(Split z, const float* input, const int16_t* order, const float* t) {
  typedef float F2 __attribute__((vector_size(8)));
  auto points = [&](int g) {
    F2 p[4];
    for (int j = 0; j < 4; ++j) std::memcpy(&p[j], input + 2 * order[g + 2 * j], sizeof p[j]);
    const F4 lo = __builtin_shufflevector(p[0], p[1], 0, 1, 2, 3), hi = __builtin_shufflevector(p[2], p[3], 0, 1, 2, 3);
    return std::pair<F4, F4>{__builtin_shufflevector(lo, hi, 0, 2, 4, 6), __builtin_shufflevector(lo, hi, 1, 3, 5, 7)};
  };
  const float t0 = t[0], t1 = t[1];
  for (int g = 0; g < kMpxComplexFftLength; g += 8) {
    const auto [ar, ai] = points(g);
    const auto [br, bi] = points(g + 1);
    const F4 tr = br * t0 - bi * t1;
    const F4 ti = br * t1 + bi * t0;
    const F4 sr = ar + tr, si = ai + ti, dr = ar - tr, di = ai - ti;
    // Four floats a store: the compiler otherwise joins the halves on the
    // stack and reloads them as one wide vector, a forwarding stall.
    const F4 re0 = __builtin_shufflevector(sr, dr, 0, 4, 1, 5), re1 = __builtin_shufflevector(sr, dr, 2, 6, 3, 7);
    const F4 im0 = __builtin_shufflevector(si, di, 0, 4, 1, 5), im1 = __builtin_shufflevector(si, di, 2, 6, 3, 7);
    std::memcpy(z.re + g, &re0, sizeof re0);
    std::memcpy(z.re + g + 4, &re1, sizeof re1);
    std::memcpy(z.im + g, &im0, sizeof im0);
    std::memcpy(z.im + g + 4, &im1, sizeof im1);
  }
}

// Combines 4 transforms of length M (at out, out + M, ...), the rotation by
// -i for the forward sign; tw holds the stage's twiddles (see radix4).
template <int M>
void FftButterfly4(Split out, const float* tw) {
  const float *t1r = tw, *t1i = tw + M, *t2r = tw + 2 * M, *t2i = tw + 3 * M, *t3r = tw + 4 * M,
              *t3i = tw + 5 * M;
  for (int k = 0; k < M; ++k) {
    const float r1 = out.re[k + M], i1 = out.im[k + M];
    const float r2 = out.re[k + 2 * M], i2 = out.im[k + 2 * M];
    const float r3 = out.re[k + 3 * M], i3 = out.im[k + 3 * M];
    const float s0r = r1 * t1r[k] - i1 * t1i[k], s0i = r1 * t1i[k] + i1 * t1r[k];
    const float s1r = r2 * t2r[k] - i2 * t2i[k], s1i = r2 * t2i[k] + i2 * t2r[k];
    const float s2r = r3 * t3r[k] - i3 * t3i[k], s2i = r3 * t3i[k] + i3 * t3r[k];
    const float r0 = out.re[k], i0 = out.im[k];
    const float s5r = r0 - s1r, s5i = i0 - s1i;
    const float f0r = r0 + s1r, f0i = i0 + s1i;
    const float s3r = s0r + s2r, s3i = s0i + s2i;
    const float s4r = s0r - s2r, s4i = s0i - s2i;
    out.re[k + 2 * M] = f0r - s3r;
    out.im[k + 2 * M] = f0i - s3i;
    out.re[k] = f0r + s3r;
    out.im[k] = f0i + s3i;
    out.re[k + M] = s5r + s4i;
    out.im[k + M] = s5i - s4r;
    out.re[k + 3 * M] = s5r - s4i;
    out.im[k + 3 * M] = s5i + s4r;
  }
}

// The radix-4 stage of transforms of 4 M points, each combining 4 transforms
// of M points that lie side by side; tw at the stage's twiddles.
template <int M>
void FftStage4(Split z, const float* tw) {
  for (int g = 0; g < kMpxComplexFftLength; g += 4 * M) FftButterfly4<M>(z.At(g), tw);
}

// The stages of the decimation in time from the smallest transforms up, the
// first one on the input as it is read:
// transforms of n points (2, 8, 32, 128, 512) each combine `radix` transforms
// of n / radix points that lie side by side.
void FftStages(Split z, const float* input, const SpectrumFftTables& tables) {
  GatherButterfly2(z, input, tables.order, tables.twiddle[0]);
  const float* tw = tables.radix4;
  FftStage4<2>(z, tw);
  tw += 6 * 2;
  FftStage4<8>(z, tw);
  tw += 6 * 8;
  FftStage4<32>(z, tw);
  tw += 6 * 32;
  FftStage4<128>(z, tw);
}

// The split step's vectors: the build's width, four floats in the SSE builds.
constexpr int kSplitWidth = fir::kVectorFloats;
using SL = FloatLanes<kSplitWidth>;
using SV = SL::V;
template <std::size_t... I>
inline SV Reverse(SV v, std::index_sequence<I...>) {
  return __builtin_shufflevector(v, v, int(kSplitWidth - 1 - I)...);
}
inline SV Reverse(SV v) { return Reverse(v, std::make_index_sequence<kSplitWidth>{}); }
// a + b, and a when a is NaN: the first operand's NaN whatever order the
// compiler gives the operands of the add (addss keeps the first one's).
inline SV Sum(SV a, SV b) {
  const SV s = a + b;
  return a == a ? s : a;
}
template <std::size_t... I>
inline void Deinterleave(const float* p, SV& re, SV& im, std::index_sequence<I...>) {
  const SV a = SL::Load(p), b = SL::Load(p + kSplitWidth);
  re = __builtin_shufflevector(a, b, int(2 * I)...);
  im = __builtin_shufflevector(a, b, int(2 * I + 1)...);
}
template <std::size_t... I>
inline void Interleave(float* p, SV re, SV im, std::index_sequence<I...>) {
  const SV a = __builtin_shufflevector(re, im, int(I % 2 * kSplitWidth + I / 2)...);
  const SV b = __builtin_shufflevector(re, im, int(I % 2 * kSplitWidth + kSplitWidth / 2 + I / 2)...);
  SL::Store(p, a);
  SL::Store(p + kSplitWidth, b);
}

void RealFft1024(const float* input, float (*out)[2], const SpectrumFftTables& tables) {
  constexpr int kHalf = kMpxComplexFftLength;
  alignas(64) float zRe[kHalf], zIm[kHalf];
  FftStages({zRe, zIm}, input, tables);
  out[0][0] = zRe[0] + zIm[0];
  out[0][1] = 0.0f;
  out[kHalf][0] = zRe[0] - zIm[0];
  out[kHalf][1] = 0.0f;
  // k = 1 .. 256 kSplitWidth at a time: A = z[k], B = conj(z[512 - k]),
  // t = (A - B) e^(-i pi (k/512 + 1/2)); the mirrored bins are stored after
  // the direct ones (bin 256 is both and keeps the mirrored value). Sums
  // whose operands may both be NaN keep the first one's (Sum).
  constexpr int kW = kSplitWidth;
  static_assert((kHalf / 2) % kW == 0);
  constexpr auto kLanes = std::make_index_sequence<kW>{};
  for (int k = 1; k <= kHalf / 2; k += kW) {
    const SV ar = SL::Load(zRe + k), ai = SL::Load(zIm + k);
    // B's imaginary part is -m: ai - bi is m + ai, ai + bi is ai - m.
    const SV br = Reverse(SL::Load(zRe + kHalf - k - (kW - 1)));
    const SV m = Reverse(SL::Load(zIm + kHalf - k - (kW - 1)));
    SV w0, w1;
    Deinterleave(tables.split[k], w0, w1, kLanes);
    const SV dr = ar - br, di = Sum(m, ai);
    const SV tr = w0 * dr - w1 * di;
    const SV ti = Sum(w1 * dr, w0 * di);
    const SV sr = Sum(ar, br), si = ai - m;
    Interleave(out[k], Sum(tr, sr) * 0.5f, Sum(si, ti) * 0.5f, kLanes);
    // The sign flipped as its own step (a NaN's too), then the halving.
    Interleave(out[kHalf - k - (kW - 1)], Reverse((sr - tr) * 0.5f),
               Reverse((SV)((SL::U)(si - ti) ^ 0x80000000u) * 0.5f), kLanes);
  }
}

constexpr float kPeakDecay = 0.99540544f;    // 20 dB/s at 500 updates per second
constexpr float kHeldRelease = 0.990832f;    // 40 dB/s
constexpr float kHoldStep = 0.002f;          // one update in seconds
constexpr float kHoldSeconds = 2.0f;
constexpr float kAverageCoeff = 0.009210341f;  // ln 100 / 500

// Bins per display vector: eight in the builds with 256-bit vectors.
#if defined(__AVX__)
constexpr int kSmoothBins = 8;
#else
constexpr int kSmoothBins = 4;
#endif
using LS = FloatLanes<kSmoothBins>;
using FS = LS::V;

// One display update of the bins at m: peak, held, timer and average, and
// the display's copies of the first three.
inline void SmoothBins(const float* m, float* peak, float* held, float* timer, float* average, float* shownPeak,
                       float* shownHeld, float* shownAverage) {
  const FS zero = FS{};
  const FS v = LS::Load(m), timerBefore = LS::Load(timer), averageBefore = LS::Load(average);
  const FS a = LS::Abs(v);
  // The comparisons let a NaN magnitude pass the maxima by.
  const FS decayed = kPeakDecay * LS::Load(peak);
  const FS p = a > decayed ? a : decayed;
  FS h = LS::Load(held) * (timerBefore != zero ? zero + 1.0f : zero + kHeldRelease);
  h = p > h ? p : h;
  const FS left = timerBefore - kHoldStep;
  const FS t = p >= h ? zero + kHoldSeconds : (left > zero ? left : zero);
  // The first operand's NaN whatever order the compiler gives the add (see Sum).
  const FS change = kAverageCoeff * (v * v - averageBefore);
  const FS sum = change + averageBefore;
  const FS avg = change == change ? sum : change;
  LS::Store(peak, p);
  LS::Store(held, h);
  LS::Store(timer, t);
  LS::Store(average, avg);
  LS::Store(shownPeak, p);
  LS::Store(shownHeld, h);
  LS::Store(shownAverage, avg);
}

void SpectrumBinsSmooth(const float* magnitudes, SpectrumDisplayState& state, SpectrumDisplay& display) {
  constexpr int kVectorBins = kMpxSpectrumBins - kMpxSpectrumBins % kSmoothBins;
  for (int k = 0; k < kVectorBins; k += kSmoothBins)
    SmoothBins(magnitudes + k, state.peak + k, state.held + k, state.holdTimer + k, state.average + k,
               display.peak + k, display.held + k, display.average + k);
  // The last bins in lane order, the other lanes zero.
  constexpr int kLeft = kMpxSpectrumBins - kVectorBins;
  float tail[8][kSmoothBins] = {};
  const float* from[5] = {magnitudes, state.peak, state.held, state.holdTimer, state.average};
  for (int j = 0; j < 5; ++j) std::memcpy(tail[j], from[j] + kVectorBins, sizeof(float) * kLeft);
  SmoothBins(tail[0], tail[1], tail[2], tail[3], tail[4], tail[5], tail[6], tail[7]);
  float* to[7] = {state.peak, state.held, state.holdTimer, state.average, display.peak, display.held, display.average};
  for (int j = 0; j < 7; ++j) std::memcpy(to[j] + kVectorBins, tail[j + 1], sizeof(float) * kLeft);
}

void Analyse(SpectrumAnalyzerState& state, const float* window, SpectrumDisplay& display) {
  // The frame ends hopCounter samples before the newest one.
  int start = state.writeIndex - state.hopCounter - kMpxFftLength;
  if (start < 0) start += kMpxSpectrumRing;
  const int first = kMpxSpectrumRing - start < kMpxFftLength ? kMpxSpectrumRing - start : kMpxFftLength;
  for (int n = 0; n < first; ++n) state.work[n] = state.ring[start + n] * window[n];
  for (int n = first; n < kMpxFftLength; ++n) state.work[n] = state.ring[n - first] * window[n];
  RealFft1024(state.work, state.spectrum, state.tables);
  // |X[k]| in double, four bins at a time, then the last bin alone.
  alignas(64) float magnitudes[kMpxSpectrumBins];
  constexpr int kVectorBins = kMpxSpectrumBins & ~3;
  for (int k = 0; k < kVectorBins; k += 4) {
    F4 re, im;
    Deinterleave(state.spectrum[k], re, im);
    const F4 m = Magnitudes(re, im);
    std::memcpy(magnitudes + k, &m, sizeof m);
  }
  for (int k = kVectorBins; k < kMpxSpectrumBins; ++k) {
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
