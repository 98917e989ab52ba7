#include <cmath>
#include <cstring>

#include "dsp/audio_spectrum.h"
#include "dsp/block_math_isa.h"
#include "dsp/highband.h"
#include "dsp/history_fir_isa.h"
#include "dsp/meter_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

constexpr int kMaxSpan = 2 * kSpectrumCallSamples;
// Hop of each stage in samples of that stage (about 40 ms from stage 4 on).
constexpr int32_t kStageHops[kSpectrumStages] = {141, 141, 141, 141, 120, 60, 30, 15, 7, 3};
constexpr int kKept = kSpectrumWindow;  // stream samples kept when the buffer runs full
static_assert(kKept >= kMeterLowpassTaps && kKept + kMaxSpan <= kSpectrumStreamLength);

typedef float F4 __attribute__((vector_size(16)));

inline F4 Load4(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The end of the stream with room for count more samples after it.
float* StreamEnd(SpectrumDecimatorState& s, int count) {
  if (kKept + s.appended + count > kSpectrumStreamLength) {
    std::memmove(s.samples, s.samples + s.appended, sizeof(float) * kKept);
    s.appended = 0;
  }
  return s.samples + kKept + s.appended;
}

// Lanes of the vectors here: four (SSE) or eight.
constexpr int kW = fir::kVectorFloats < 8 ? fir::kVectorFloats : 8;
using L = FloatLanes<kW>;
using V = L::V;

// Per group of four lanes j, the four floats from p + step j.
template <int Step, int Width = kW>
inline typename FloatLanes<Width>::V Spread(const float* p) {
  if constexpr (Width == 4) {
    return Load4(p);
  } else {
    return __builtin_shufflevector(Load4(p), Load4(p + Step), 0, 1, 2, 3, 4, 5, 6, 7);
  }
}

// Outputs of the 77-tap half-rate filter, output j over x[2j .. 2j + 76]:
// the products of tap k summed in four chains (k mod 4) in order, tap 76
// last on chain 0, the chains added as ((0 + 1) + 2) + 3 (the order of
// FirConvolveCount). A vector holds the chains of kW / 4 outputs.
template <int Vectors>
inline void Lowpass77(float* out, const float* x, const float* h) {
  constexpr int kOutputs = kW / 4;
  V acc[Vectors] = {};
  for (int k = 0; k < kMeterLowpassTaps - 1; k += 4) {
    const V taps = Spread<0>(h + k);
    for (int q = 0; q < Vectors; ++q) acc[q] += taps * Spread<2>(x + 2 * kOutputs * q + k);
  }
  constexpr int kLast = kMeterLowpassTaps - 1;
  for (int q = 0; q < Vectors; ++q)
    for (int j = 0; j < kOutputs; ++j) {
      const int o = kOutputs * q + j;
      const float chain0 = acc[q][4 * j] + h[kLast] * x[2 * o + kLast];
      out[o] = ((chain0 + acc[q][4 * j + 1]) + acc[q][4 * j + 2]) + acc[q][4 * j + 3];
    }
}

// The same for one output alone.
inline float Lowpass77One(const float* x, const float* h) {
  F4 acc = {};
  for (int k = 0; k < kMeterLowpassTaps - 1; k += 4) acc += Load4(h + k) * Load4(x + k);
  acc[0] += h[kMeterLowpassTaps - 1] * x[kMeterLowpassTaps - 1];
  return ((acc[0] + acc[1]) + acc[2]) + acc[3];
}

// The outputs whose windows end among the stream's last count samples.
int Decimate(float* out, SpectrumDecimatorState& s, int count) {
  const int p = s.position;
  const int outputs = p < count ? (count - p + 1) / 2 : 0;
  const float* x = s.samples + kKept + s.appended - count + p - (kMeterLowpassTaps - 1);
  const float* h = *kMeterLowpass77;
  constexpr int kGroup = kW;  // outputs of four vectors
  int m = 0;
  for (; m + kGroup <= outputs; m += kGroup) Lowpass77<4>(out + m, x + 2 * m, h);
  if (m + kGroup / 2 <= outputs) {
    Lowpass77<2>(out + m, x + 2 * m, h);
    m += kGroup / 2;
  }
  if (m + kGroup / 4 <= outputs) {
    Lowpass77<1>(out + m, x + 2 * m, h);
    m += kGroup / 4;
  }
  for (; m < outputs; ++m) out[m] = Lowpass77One(x + 2 * m, h);
  s.position = p + 2 * outputs - count;
  return outputs;
}

int SlidingWindow76Append(float* out, const float* samples, int count, SpectrumDecimatorState& state) {
  std::memcpy(StreamEnd(state, count), samples, sizeof(float) * static_cast<size_t>(count));
  state.appended += count;
  return Decimate(out, state, count);
}

// Energies of the stage's 20 bands from the latest samples of the window
// ending at end: per band the cosine and sine sums in four lanes each
// (n mod 4), added as (0 + 1) + (2 + 3), then the tail in order. Side bands
// run side by side over their common length; with eight-float vectors the
// products of eight taps are formed at once and their halves added in turn.
void MeasureStage(float* energies, const float* end) {
  const HighBandFilterArray& filters = *kHighBandFilters;
  constexpr int kSide = kW >= 8 ? 4 : 2;
  static_assert(kHighBandFilterCount % kSide == 0);
  for (int i = 0; i < kHighBandFilterCount; i += kSide) {
    const HighBandFilter* f[kSide];
    const float* x[kSide];
    int vectors[kSide];
    for (int j = 0; j < kSide; ++j) {
      f[j] = &filters[i + j];
      x[j] = end - f[j]->length;
      vectors[j] = f[j]->length & ~3;
    }
    F4 lc[kSide] = {}, ls[kSide] = {};
    int common = vectors[0];
    for (int j = 1; j < kSide; ++j) common = vectors[j] < common ? vectors[j] : common;
    int n = 0;
    if constexpr (kW >= 8) {
      using L8 = FloatLanes<8>;
      for (; n + 8 <= common; n += 8)
        for (int j = 0; j < kSide; ++j) {
          const L8::V v = L8::Load(x[j] + n);
          const L8::V pc = L8::Load(f[j]->cosineTaps + n) * v;
          const L8::V ps = L8::Load(f[j]->sineTaps + n) * v;
          lc[j] += __builtin_shufflevector(pc, pc, 0, 1, 2, 3);
          ls[j] += __builtin_shufflevector(ps, ps, 0, 1, 2, 3);
          lc[j] += __builtin_shufflevector(pc, pc, 4, 5, 6, 7);
          ls[j] += __builtin_shufflevector(ps, ps, 4, 5, 6, 7);
        }
    }
    for (; n < common; n += 4)
      for (int j = 0; j < kSide; ++j) {
        const F4 v = Load4(x[j] + n);
        lc[j] += Load4(f[j]->cosineTaps + n) * v;
        ls[j] += Load4(f[j]->sineTaps + n) * v;
      }
    for (int j = 0; j < kSide; ++j) {
      for (int k = n; k < vectors[j]; k += 4) {
        const F4 v = Load4(x[j] + k);
        lc[j] += Load4(f[j]->cosineTaps + k) * v;
        ls[j] += Load4(f[j]->sineTaps + k) * v;
      }
      float c = (lc[j][0] + lc[j][1]) + (lc[j][2] + lc[j][3]);
      float s = (ls[j][0] + ls[j][1]) + (ls[j][2] + ls[j][3]);
      for (int k = vectors[j]; k < f[j]->length; ++k) {
        c += f[j]->cosineTaps[k] * x[j][k];
        s += f[j]->sineTaps[k] * x[j][k];
      }
      energies[i + j] = c * c + s * s;
    }
  }
}

// One stage's count samples, the last of its stream. A measurement that
// fell due while the budget was spent is taken first, on the window before
// them; one that falls due among them is taken on the window ending with
// the sample that completes the hop.
void StageStep(SpectrumFilterBankState& state, int stage, int count) {
  const int32_t hop = kStageHops[stage];
  int32_t& due = state.counts[stage];
  SpectrumDecimatorState& stream = state.streams[stage];
  const float* before = stream.samples + kKept + stream.appended - count;
  float* energies = state.energies + 20 * (kSpectrumStages - 1 - stage);
  if (state.budget == 1 && due >= hop) {
    MeasureStage(energies, before);
    due -= hop;
    state.budget = 0;
  }
  if (state.budget == 0 || due + count < hop) {
    due += count;
    return;
  }
  const int first = hop - due;
  MeasureStage(energies, before + first);
  state.budget = 0;
  due = count - first;
}

// Up to 32 samples with a budget of one measurement, stage 0 first, each
// stage fed by the decimation of the stage above straight into its stream.
void FilterBankPiece(const float* samples, int count, SpectrumFilterBankState& state) {
  state.budget = 1;
  std::memcpy(StreamEnd(state.streams[0], count), samples, sizeof(float) * static_cast<size_t>(count));
  state.streams[0].appended += count;
  int n = count;
  for (int stage = 0;; ++stage) {
    StageStep(state, stage, n);
    if (stage == kSpectrumStages - 1) return;
    SpectrumDecimatorState& next = state.streams[stage + 1];
    n = Decimate(StreamEnd(next, (n + 1) / 2), state.streams[stage], n);
    next.appended += n;
  }
}

template <int N>
void SpectrumFilterBankStep(const float* samples, SpectrumFilterBankState& state) {
  for (int first = 0; first < N; first += kSpectrumCallSamples) {
    const int count = N - first < kSpectrumCallSamples ? N - first : kSpectrumCallSamples;
    FilterBankPiece(samples + first, count, state);
  }
}

// kW bands side by side, each taking the steps of one band alone.
template <int N>
void SpectrumBallistics(const float* amplitudes, SpectrumBallisticsState& state, SpectrumRecord& record) {
  static_assert(kSpectrumBands % kW == 0);
  const V zero = V{};
  for (int j = 0; j < kSpectrumBands; j += kW) {
    const V v = L::Load(amplitudes + j);
    const V peakBefore = L::Load(state.peak + j);
    const V heldBefore = L::Load(state.held + j);
    V holdTime = L::Load(state.holdTime + j);
    V meanSquare = L::Load(state.meanSquare + j);
    const V a = meter::FiniteLevel(L::Abs(v));
    const V decayed = peakBefore * meter::PeakDecay<N>();
    const V peak = a > decayed ? a : decayed;
    V held = holdTime == zero ? heldBefore * meter::HeldRelease<N>() : heldBefore;
    held = peak > held ? peak : held;
    const V left = holdTime - meter::HoldDecrement<N>();
    holdTime = held <= peak ? zero + meter::kHoldSeconds : (left > zero ? left : zero);
    meanSquare += (meter::FiniteLevel(v * v) - meanSquare) * meter::MeanSquareSmoothing<N>();
    L::Store(state.peak + j, peak);
    L::Store(state.held + j, held);
    L::Store(state.holdTime + j, holdTime);
    L::Store(state.meanSquare + j, meanSquare);
    L::Store(record.peak + j, peak);
    L::Store(record.held + j, held);
    L::Store(record.meanSquare + j, meanSquare);
  }
}

// Correctly rounded square roots, as sqrtss gives them.
template <int Width = kW>
inline typename FloatLanes<Width>::V Sqrt(typename FloatLanes<Width>::V v) {
  if constexpr (Width == 8) {
    envelope::Sqrt8(v);
    return v;
  } else {
    return (V)_mm_sqrt_ps((__m128)v);
  }
}

void SpectrumBandAmplitudes(const float* energies, float* amplitudes) {
  const V floor = V{} + 1e-12f;
  for (int j = 0; j < kSpectrumBands; j += kW) {
    const V e = L::Load(energies + j);
    L::Store(amplitudes + j, Sqrt(e > floor ? e : floor));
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
