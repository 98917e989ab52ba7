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

// sum of taps[n] * data[n]: four lanes (n mod 4), added as (0 + 1) + (2 + 3),
// then the tail in order.
float FirDotProduct(const float* data, const float* taps, int count) {
  float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int n = 0;
  for (; n + 4 <= count; n += 4)
    for (int j = 0; j < 4; ++j) lane[j] += taps[n + j] * data[n + j];
  float sum = (lane[0] + lane[1]) + (lane[2] + lane[3]);
  for (; n < count; ++n) sum += taps[n] * data[n];
  return sum;
}

int SlidingWindow76Append(float* out, const float* samples, int count, SpectrumDecimatorState& state) {
  constexpr int kHistory = kSpectrumDecimatorHistory;
  // The history, the span, and room for the outputs rounded up to eight.
  alignas(64) float b[kHistory + kMaxSpan + 16] = {};
  std::memcpy(b, state.history, sizeof state.history);
  std::memcpy(b + kHistory, samples, sizeof(float) * static_cast<size_t>(count));
  // Outputs start at every second position p while the 77-sample window
  // ends within the span.
  const int p = state.position;
  const int outputs = p < count ? (count - p + 1) / 2 : 0;
  if (outputs > 0) {
    alignas(64) float all[kMaxSpan + 8];
    FirConvolveCount(all, b + p, 2 * outputs - 1, *kMeterLowpass77);
    for (int m = 0; m < outputs; ++m) out[m] = all[2 * m];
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
    const float c = FirDotProduct(x, f.cosineTaps, f.length);
    const float s = FirDotProduct(x, f.sineTaps, f.length);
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

template <int N>
void SpectrumBallistics(const float* amplitudes, SpectrumBallisticsState& state, SpectrumRecord& record) {
  for (int j = 0; j < kSpectrumBands; ++j) {
    const float v = amplitudes[j];
    const float a = std::fabs(v);
    const float decayed = state.peak[j] * meter::PeakDecay<N>();
    const float peak = a > decayed ? a : decayed;
    float held = state.holdTime[j] == 0.0f ? state.held[j] * meter::HeldRelease<N>() : state.held[j];
    held = peak > held ? peak : held;
    const float left = state.holdTime[j] - meter::HoldDecrement<N>();
    state.holdTime[j] = held <= peak ? meter::kHoldSeconds : (left > 0.0f ? left : 0.0f);
    state.peak[j] = peak;
    state.held[j] = held;
    state.meanSquare[j] += (v * v - state.meanSquare[j]) * meter::MeanSquareSmoothing<N>();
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
