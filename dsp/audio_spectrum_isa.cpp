#include <cmath>
#include <cstring>

#include "dsp/audio_spectrum.h"
#include "dsp/fir_kernels.h"
#include "dsp/highband.h"
#include "dsp/meter_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

constexpr int kMaxSpan = 2 * kSpectrumCallSamples;
// Hop of each stage in samples of that stage (about 40 ms from stage 4 on).
constexpr int32_t kStageHops[kSpectrumStages] = {141, 141, 141, 141, 120, 60, 30, 15, 7, 3};

typedef float F4 __attribute__((vector_size(16)));

// sum of taps[n] * data[n] for the cosine and the sine taps at once: four
// lanes each (n mod 4), added as (0 + 1) + (2 + 3), then the tail in order.
void FirDotProducts(const float* data, const float* cosineTaps, const float* sineTaps, int count, float& c,
                    float& s) {
  F4 lc = {}, ls = {};
  int n = 0;
  for (; n + 4 <= count; n += 4) {
    F4 x, tc, ts;
    std::memcpy(&x, data + n, sizeof x);
    std::memcpy(&tc, cosineTaps + n, sizeof tc);
    std::memcpy(&ts, sineTaps + n, sizeof ts);
    lc += tc * x;
    ls += ts * x;
  }
  c = (lc[0] + lc[1]) + (lc[2] + lc[3]);
  s = (ls[0] + ls[1]) + (ls[2] + ls[3]);
  for (; n < count; ++n) {
    c += cosineTaps[n] * data[n];
    s += sineTaps[n] * data[n];
  }
}

int SlidingWindow76Append(float* out, const float* samples, int count, SpectrumDecimatorState& state) {
  constexpr int kHistory = kSpectrumDecimatorHistory;
  // The history, the span, and room for the outputs rounded up to eight.
  alignas(64) float b[kHistory + kMaxSpan + 16];
  std::memcpy(b, state.history, sizeof state.history);
  std::memcpy(b + kHistory, samples, sizeof(float) * static_cast<size_t>(count));
  std::memset(b + kHistory + count, 0, sizeof b - sizeof(float) * static_cast<size_t>(kHistory + count));
  // Outputs start at every second position p while the 77-sample window
  // ends within the span.
  const int p = state.position;
  const int outputs = p < count ? (count - p + 1) / 2 : 0;
  if (outputs > 0) {
    // Only the even positions are kept: the run from p split into its even
    // and odd samples, so that tap k of output m meets phase k mod 2 at
    // m + k / 2 (zero past the buffer; those sums are not kept).
    constexpr int kPhase = kMaxSpan / 2 + 8 + kFirCountTaps / 2 + 1;
    alignas(64) float phase[2][kPhase];
    const int need = ((outputs + 7) & ~7) + kFirCountTaps / 2 + 1;  // what the passes read
    const int available = static_cast<int>(sizeof b / sizeof b[0]) - p;
    if (2 * need <= available) {
      const float* from = b + p;
      for (int i = 0; i < need; ++i) {
        phase[0][i] = from[2 * i];
        phase[1][i] = from[2 * i + 1];
      }
    } else {
      for (int i = 0; i < need; ++i)
        for (int j = 0; j < 2; ++j) phase[j][i] = 2 * i + j < available ? b[p + 2 * i + j] : 0.0f;
    }
    alignas(64) float even[kMaxSpan / 2 + 8];
    FirConvolveCountFrom(even, outputs, *kMeterLowpass77, [&](int k) { return phase[k & 1] + k / 2; });
    std::memcpy(out, even, sizeof(float) * static_cast<size_t>(outputs));
  }
  state.position = p + 2 * outputs - count;
  std::memcpy(state.history, b + count, sizeof state.history);
  return outputs;
}

// Appends samples to the end of a stage window, the oldest falling out.
void AppendToWindow(float* window, const float* samples, int count) {
  if (count >= kSpectrumWindow) {
    std::memcpy(window, samples + count - kSpectrumWindow, sizeof(float) * kSpectrumWindow);
    return;
  }
  std::memmove(window, window + count, sizeof(float) * static_cast<size_t>(kSpectrumWindow - count));
  std::memcpy(window + kSpectrumWindow - count, samples, sizeof(float) * static_cast<size_t>(count));
}

// Energies of the stage's 20 bands from the latest N_i samples of its window.
void MeasureStage(SpectrumFilterBankState& state, int stage) {
  const HighBandFilterArray& filters = *kHighBandFilters;
  const float* window = state.windows[stage];
  float* energies = state.energies + 20 * (kSpectrumStages - 1 - stage);
  for (int i = 0; i < kHighBandFilterCount; ++i) {
    const HighBandFilter& f = filters[i];
    const float* x = window + kSpectrumWindow - f.length;
    float c, s;
    FirDotProducts(x, f.cosineTaps, f.sineTaps, f.length, c, s);
    energies[i] = c * c + s * s;
  }
}

// One stage's samples. A measurement that fell due while the budget was
// spent is taken first, on the window as it stands; one that falls due
// inside the span is taken on the window ending with the sample that
// completes the hop, and the rest of the span is appended after it.
void StageStep(SpectrumFilterBankState& state, int stage, const float* samples, int count) {
  const int32_t hop = kStageHops[stage];
  int32_t& due = state.counts[stage];
  auto measure = [&] {
    MeasureStage(state, stage);
    due -= hop;
    state.budget = 0;
  };
  if (state.budget == 1 && due >= hop) measure();
  if (state.budget == 0 || due + count < hop) {
    AppendToWindow(state.windows[stage], samples, count);
    due += count;
    return;
  }
  const int first = hop - due;
  AppendToWindow(state.windows[stage], samples, first);
  due = hop;
  measure();
  AppendToWindow(state.windows[stage], samples + first, count - first);
  due += count - first;
}

// Up to 32 samples with a budget of one measurement, stage 0 first, each
// stage fed by the decimation of the stage above.
void FilterBankPiece(const float* samples, int count, SpectrumFilterBankState& state) {
  state.budget = 1;
  alignas(64) float buffers[2][kSpectrumCallSamples];
  const float* in = samples;
  int n = count;
  for (int stage = 0;; ++stage) {
    StageStep(state, stage, in, n);
    if (stage == kSpectrumStages - 1) return;
    float* out = buffers[stage % 2];
    n = SlidingWindow76Append(out, in, n, state.decimators[stage]);
    in = out;
  }
}

template <int N>
void SpectrumFilterBankStep(const float* samples, SpectrumFilterBankState& state) {
  for (int first = 0; first < N; first += kSpectrumCallSamples) {
    const int count = N - first < kSpectrumCallSamples ? N - first : kSpectrumCallSamples;
    FilterBankPiece(samples + first, count, state);
  }
}

typedef float F8 __attribute__((vector_size(32)));
typedef uint32_t U8 __attribute__((vector_size(32)));
static_assert(kSpectrumBands % 8 == 0);

// Eight bands side by side, each taking the steps of one band alone.
template <int N>
void SpectrumBallistics(const float* amplitudes, SpectrumBallisticsState& state, SpectrumRecord& record) {
  const F8 zero = F8{};
  for (int j = 0; j < kSpectrumBands; j += 8) {
    F8 v, peakBefore, heldBefore, holdTime, meanSquare;
    std::memcpy(&v, amplitudes + j, sizeof v);
    std::memcpy(&peakBefore, state.peak + j, sizeof v);
    std::memcpy(&heldBefore, state.held + j, sizeof v);
    std::memcpy(&holdTime, state.holdTime + j, sizeof v);
    std::memcpy(&meanSquare, state.meanSquare + j, sizeof v);
    const F8 a = (F8)((U8)v & 0x7FFFFFFFu);  // |v|
    const F8 decayed = peakBefore * meter::PeakDecay<N>();
    const F8 peak = a > decayed ? a : decayed;
    F8 held = holdTime == zero ? heldBefore * meter::HeldRelease<N>() : heldBefore;
    held = peak > held ? peak : held;
    const F8 left = holdTime - meter::HoldDecrement<N>();
    holdTime = held <= peak ? zero + meter::kHoldSeconds : (left > zero ? left : zero);
    meanSquare += (v * v - meanSquare) * meter::MeanSquareSmoothing<N>();
    std::memcpy(state.peak + j, &peak, sizeof v);
    std::memcpy(state.held + j, &held, sizeof v);
    std::memcpy(state.holdTime + j, &holdTime, sizeof v);
    std::memcpy(state.meanSquare + j, &meanSquare, sizeof v);
  }
  std::memcpy(record.peak, state.peak, sizeof record.peak);
  std::memcpy(record.held, state.held, sizeof record.held);
  std::memcpy(record.meanSquare, state.meanSquare, sizeof record.meanSquare);
}

void SpectrumBandAmplitudes(const float* energies, float* amplitudes) {
  for (int j = 0; j < kSpectrumBands; ++j) {
    const float e = energies[j];
    amplitudes[j] = std::sqrt(e > 1e-12f ? e : 1e-12f);
  }
}

template <int N>
constexpr AudioSpectrumKernels<N> MakeAudioSpectrumKernels() {
  return {&SpectrumFilterBankStep<N>, &SpectrumBallistics<N>};
}

}  // namespace

constinit const AudioSpectrumKernelTable kAudioSpectrumKernels{BRELVOX_PER_CHUNK_SIZE(MakeAudioSpectrumKernels),
                                                               &SpectrumBandAmplitudes, &SlidingWindow76Append};

}  // namespace brelvox::BRELVOX_ISA_NS
