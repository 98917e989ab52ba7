// Loudness measurement kernels of one processing build (see dsp/loudness.h).
#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <cmath>

#include "dsp/block_math_isa.h"
#include "dsp/iir_isa.h"
#include "dsp/loudness.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace loudness_detail {

// 1/38400: four sub-blocks of 9600 frames; 1/27: 27 momentary values span 3 s.
constexpr double kMomentaryScale = 2.6041666666666668e-05;
constexpr double kShortTermScale = 0.037037037037037035;
constexpr int kShortTermEntries = 27;
constexpr int kPeak400msEntries = 4;
constexpr int kPeak3sEntries = 30;
// Mean squares of -70 LUFS (the absolute gate) and of -99.9 LUFS (the floor).
constexpr double kAbsoluteGate = 1.1724653045822943e-07;
constexpr double kLoudnessFloor = 1.1997755298713795e-10;
// Amplitude of -99.9 dBFS.
constexpr float kPeakFloor = 1.0115795e-05f;

inline float LoudnessOf(double meanSquare) {
  return static_cast<float>(meanSquare < kLoudnessFloor ? -99.9 : 10.0 * std::log10(meanSquare) - 0.691);
}

inline float PeakDb(double peak) {
  const float p = static_cast<float>(peak);
  return 20.0f * std::log10(p > kPeakFloor ? p : kPeakFloor);
}

// Largest of the newest count entries ending at end; 0 for none.
inline double WindowMax(const double* end, int count) {
  if (count <= 0) return 0.0;
  return Eigen::Map<const Eigen::ArrayXd>(end - count, count).maxCoeff();
}

// The largest of peak and |x[i]| over count floats, as the scan in order
// gives it: a NaN never wins a comparison, and the largest of the others
// does not depend on their order, so the vector lanes scan apart.
inline float AbsPeak(const float* x, int count, float peak) {
  constexpr int kW = fir::kVectorFloats;
  using L = FloatLanes<kW>;
  L::V lanes = L::V{} + peak;
  int i = 0;
  for (; i + kW <= count; i += kW) {
    const L::V a = L::Abs(L::Load(x + i));
    lanes = a > lanes ? a : lanes;
  }
  float lane[kW];
  L::Store(lane, lanes);
  for (const float a : lane) peak = a > peak ? a : peak;
  for (; i < count; ++i) {
    const float a = std::fabs(x[i]);
    peak = a > peak ? a : peak;
  }
  return peak;
}

// Adds a piece's float sum of squares to the sub-block's energy; a sum
// beyond the float range is formed again in double.
inline void AddEnergy(LoudnessRunningState& state, const float* piece, int count, float energy) {
  if (std::isfinite(energy)) {
    state.subBlockEnergy += energy;
  } else {
    for (int i = 0; i < count; ++i) state.subBlockEnergy += double(piece[i]) * double(piece[i]);
  }
}

// GuardedIirBiquadCascade4 over a whole block, with its FourLaneSum of
// squares (energy) and AbsPeak of block192 (peak) formed as the frames come
// out, so that they overlap the recursion. Two frames fill the four lanes of
// the sum in the order FourLaneSum takes them. Returns false with nothing
// changed when the last frame leaves the float range (the guarded cascade
// then handles the block).
template <int N>
bool WeighBlock(StereoBlock<N>& weighted, float& energy, float& peak, const StereoBlock<N>& block,
                const StereoBlock192<N>& block192, BiquadCascadeStateFloat<2>& filter,
                const BiquadCascadeCoeffsFloat<2>& coeffs) {
  typedef float F2 __attribute__((vector_size(8)));
  typedef float F4 __attribute__((vector_size(16)));
  using L = FloatLanes<4>;
  iir_detail::LaneGroup<float, 2, 0, 2, 2> group(filter.sections, coeffs.sections);
  alignas(64) float y[4 * N];
  F4 sum{};
  F4 largest = F4{} + peak;
  for (int t = 0; t < 2 * N; t += 2) {
    F2 a, b;
    std::memcpy(&a, block.s + 2 * t, sizeof a);
    group.Run(a);
    std::memcpy(&b, block.s + 2 * t + 2, sizeof b);
    group.Run(b);
    const F4 both = __builtin_shufflevector(a, b, 0, 1, 2, 3);
    L::Store(y + 2 * t, both);
    sum += both * both;
    const F4 p0 = L::Abs(L::Load(block192.s + 4 * t)), p1 = L::Abs(L::Load(block192.s + 4 * t + 4));
    largest = p0 > largest ? p0 : largest;
    largest = p1 > largest ? p1 : largest;
  }
  if (!iir_detail::FloatFinite(y[4 * N - 2]) || !iir_detail::FloatFinite(y[4 * N - 1])) return false;
  group.Store(filter.sections);
  filter.faultLatched = 0;
  std::memcpy(weighted.s, y, sizeof y);
  energy = (sum[1] + sum[3]) + (sum[0] + sum[2]);
  for (int j = 0; j < 4; ++j) peak = largest[j] > peak ? largest[j] : peak;
  return true;
}

}  // namespace loudness_detail

inline double GatedMeanDouble(const double* values, int count, double threshold) {
  double sum = 0.0;
  int passed = 0;
  for (int i = 0; i < count; ++i)
    if (threshold <= values[i]) {
      sum += values[i];
      ++passed;
    }
  return passed ? sum / passed : 0.0;
}

// The gating core shared by the chain's measurement and the loudness meter:
// closes the current sub-block into the rings and computes the readings over
// the newest window entries (0 to kLoudnessRingEntries), then adds the gated
// loudness to the history shown in historyUnit.
inline void LoudnessSubBlockClose(LoudnessRunningState& state, int window, int32_t historyUnit,
                                  LoudnessReadings& readings) {
  using namespace loudness_detail;
  constexpr int kRing = kLoudnessRingEntries;
  int b = state.ringIndex;
  state.peakRing[b] = state.peakRing[b + kRing] = state.subBlockPeak;
  state.subBlockFrames = 0;
  state.subBlockPeak = 0.0f;

  for (int i = 0; i < 3; ++i) state.lastEnergies[i] = state.lastEnergies[i + 1];
  state.lastEnergies[3] = state.subBlockEnergy;
  state.subBlockEnergy = 0.0;

  const double* e = state.lastEnergies;
  const double momentary = (((e[0] + e[1]) + e[2]) + e[3]) * kMomentaryScale;
  state.momentaryRing[b] = state.momentaryRing[b + kRing] = momentary;
  b = (b + 1) % kRing;
  state.ringIndex = b;
  readings.momentary = LoudnessOf(momentary);

  // The newest entries end just before b + 1200.
  const double* momentaryEnd = state.momentaryRing + b + kRing;
  double shortSum = 0.0;
  for (const double* p = momentaryEnd - kShortTermEntries; p < momentaryEnd; ++p) shortSum += *p;
  readings.shortTerm = LoudnessOf(shortSum * kShortTermScale);

  double gated = GatedMeanDouble(momentaryEnd - window, window, kAbsoluteGate);
  const double relativeGate = gated * 0.1;
  if (relativeGate > kAbsoluteGate) gated = GatedMeanDouble(momentaryEnd - window, window, relativeGate);
  readings.gated = LoudnessOf(gated);

  const double* peakEnd = state.peakRing + b + kRing;
  readings.peak400ms = PeakDb(WindowMax(peakEnd, kPeak400msEntries));
  readings.peak3s = PeakDb(WindowMax(peakEnd, kPeak3sEntries));
  readings.peakWindow = PeakDb(WindowMax(peakEnd, window));

  readings.history.SetUnit(historyUnit);
  readings.history.AddValue(readings.gated, 10);
}

inline void LoudnessGateUpdate(LoudnessRunningState& state, const LoudnessFrontEnd& frontEnd,
                               LoudnessReadings& readings) {
  // A window longer than the ring would read outside it.
  LoudnessSubBlockClose(state, std::clamp(frontEnd.gateWindowBlocks, 0, kLoudnessRingEntries), frontEnd.historyUnit,
                        readings);
}

// K-weights the 96 kHz block with the float sections, accumulates energy
// and the 192 kHz peak, and calls close() for every completed sub-block.
template <int N, class Close>
void LoudnessAccumulate(const StereoBlock<N>& block, const StereoBlock192<N>& block192, LoudnessRunningState& state,
                        const BiquadCascadeCoeffsFloat<2>& kWeighting, Close close) {
  StereoBlock<N> weighted;
#if defined(__AVX__)
  // The AVX builds only: the SSE builds keep the cascade and the sums apart.
  if (kLoudnessSubBlockFrames - state.subBlockFrames >= 2 * N) {
    // The whole block is one piece of the open sub-block.
    float energy, peak = state.subBlockPeak;
    if (loudness_detail::WeighBlock<N>(weighted, energy, peak, block, block192, state.kWeighting, kWeighting)) {
      loudness_detail::AddEnergy(state, weighted.s, 4 * N, energy);
      state.subBlockPeak = peak;
      state.subBlockFrames += 2 * N;
      if (state.subBlockFrames == kLoudnessSubBlockFrames) close();
      return;
    }
  }
#endif
  GuardedIirBiquadCascade4<N>(weighted, block, state.kWeighting, kWeighting);
  int remaining = 2 * N;
  int position = 0;
  for (;;) {
    const int room = kLoudnessSubBlockFrames - state.subBlockFrames;
    const int n = remaining < room ? remaining : room;
    const float* piece = weighted.s + 2 * position;
    loudness_detail::AddEnergy(state, piece, 2 * n, FourLaneSum(piece, 2 * n, [](float v) { return v * v; }));
    state.subBlockPeak = loudness_detail::AbsPeak(block192.s + 4 * position, 4 * n, state.subBlockPeak);
    state.subBlockFrames += n;
    if (state.subBlockFrames < kLoudnessSubBlockFrames) return;
    position += n;
    close();
    remaining -= n;
    if (remaining == 0) return;
  }
}

// The same interpolation as Upsample2x with the packed 49-tap filter.
template <int N>
void FilterBlock64(StereoBlock192<N>& out, const StereoBlock<N>& in, PeakOversamplerState& state,
                   const float* packedFir) {
  PolyphaseInterpolate2x<25, 2 * N>(out.s, in.s, &state.frames[0][0], packedFir);
}

// The chain's measurement of one block.
template <int N>
void LoudnessMeasureStep(const StereoBlock<N>& block, const StereoBlock192<N>& block192, LoudnessRunningState& state,
                         const LoudnessFrontEnd& frontEnd, LoudnessReadings& readings) {
  LoudnessAccumulate<N>(block, block192, state, frontEnd.kWeightingFloat,
                        [&] { LoudnessGateUpdate(state, frontEnd, readings); });
}

}  // namespace brelvox::BRELVOX_ISA_NS
