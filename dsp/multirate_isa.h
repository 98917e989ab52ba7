// The multirate kernels of one processing build (see dsp/multirate.h).
// Every output sums its taps from the first upwards in single precision.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "dsp/fir_kernels.h"
#include "dsp/multirate.h"

namespace brelvox::BRELVOX_ISA_NS {


// Output k takes the taps over the frames D k .. D k + T - 1 of the run (the
// History frames before the block, then the block). The run's D phase rows
// live in the state's rings, so that every tap multiplies a contiguous row
// of outputs: the block's frames go into their rows, and the rows' newest
// History / D + 2N / D frames are the run.
template <int N, int D, int T, int History, class State>
void MultirateDecimate(float* out, const float* in, State& state, const float* c) {
  constexpr int kFrames = 2 * N;
  constexpr int kOut = kFrames / D;
  constexpr int kRing = State::kRing;
  constexpr int kRow = (History + kFrames) / D;
  static_assert(History % D == 0 && kFrames % D == 0 && D * (kOut - 1) + T <= History + kFrames);
  static_assert(kRow <= kRing, "the ring holds the run of a row");
  const int32_t p = state.position;
  for (int i = 0; i < kOut; ++i) {
    const int j = p + i < kRing ? p + i : p + i - kRing;
    for (int r = 0; r < D; ++r) {
      fir::CopyFrame(state.rows[r][j], in + 2 * (D * i + r));
      fir::CopyFrame(state.rows[r][j + kRing], in + 2 * (D * i + r));
    }
  }
  const int32_t next = p + kOut < kRing ? p + kOut : p + kOut - kRing;
  state.position = next;
  const int start = next - kRow < 0 ? next - kRow + kRing : next - kRow;
  FirAscendingPhases<2 * kOut, T, D, 2 * 2 * kRing, 2>(out, &state.rows[0][start][0], c);
}

namespace multirate {
// One pass of CarriedDecimate over the vectors V0 .. V0 + Count - 1 of the
// sums. Lane pairs are outputs m (both channels); output m meets frame s at
// tap s + 512 - 16 m, and only where that tap exists. A vector whose
// outputs meet every frame adds unmasked, one whose outputs meet none is
// skipped, the others keep a sum wherever its tap does not exist.
template <int Frames, int V0, int Count>
inline void CarriedPass(float* sums, const float* in, const Decimate16Taps& taps) {
  using V = fir::Vector;
  constexpr int kW = fir::kVectorFloats;
  typedef int32_t I __attribute__((vector_size(sizeof(float) * kW)));
  typedef uint64_t P __attribute__((vector_size(sizeof(float) * kW)));
  constexpr auto output = [](int v, int lane) { return (kW * v + lane) / 2; };
  // 0: no lane meets a frame, 1: every lane meets every frame, 2: some do.
  constexpr auto kinds = [output] {
    std::array<int, Count> k{};
    for (int i = 0; i < Count; ++i) {
      int hits = 0;
      for (int lane = 0; lane < kW; ++lane)
        for (int s = 0; s < Frames; ++s) hits += 16 * output(V0 + i, lane) - 512 <= s && s <= 16 * output(V0 + i, lane);
      k[i] = hits == 0 ? 0 : hits == kW * Frames ? 1 : 2;
    }
    return k;
  }();
  static_assert(Frames % 16 == 0);
  V acc[Count];
  I outputs[Count];
  for (int i = 0; i < Count; ++i) {
    std::memcpy(&acc[i], sums + kW * (V0 + i), sizeof acc[i]);
    for (int lane = 0; lane < kW; ++lane) outputs[i][lane] = output(V0 + i, lane);
  }
  // Frame s = 16 g + r meets output m where 16 m - 512 <= s <= 16 m, that
  // is where m - 32 <= g, and g <= m (r = 0) or g < m (r > 0): one mask for
  // the first frame of a group of 16 and one for the rest. The frames under
  // one mask add to every lane of a copy of the sums, and the mask then
  // takes the lanes that met them.
  auto frame = [&](int g, int r, V (&to)[Count]) {
    uint64_t pair;
    std::memcpy(&pair, in + 2 * (16 * g + r), sizeof pair);
    const P pairs = P{} + pair;
    V x;
    std::memcpy(&x, &pairs, sizeof x);
    const float* row = &taps.rows[r][Decimate16Taps::kRowPad - g][0];
#pragma GCC unroll 16
    for (int i = 0; i < Count; ++i) {
      if (kinds[i] == 0) continue;
      V c;
      std::memcpy(&c, row + kW * (V0 + i), sizeof c);
      to[i] = to[i] + c * x;
    }
  };
  auto take = [&](const V (&from)[Count], const I (&meets)[Count]) {
    for (int i = 0; i < Count; ++i) {
      if (kinds[i] == 1) {
        acc[i] = from[i];
      } else if (kinds[i] == 2) {
        acc[i] = meets[i] ? from[i] : acc[i];
      }
    }
  };
  for (int g = 0; g < Frames / 16; ++g) {
    const I group = I{} + g;
    I first[Count], rest[Count];
    for (int i = 0; i < Count; ++i) {
      const I started = outputs[i] - 32 <= group;
      first[i] = started & (group <= outputs[i]);
      rest[i] = started & (group < outputs[i]);
    }
    V run[Count];
    for (int i = 0; i < Count; ++i) run[i] = acc[i];
    frame(g, 0, run);
    take(run, first);
    for (int i = 0; i < Count; ++i) run[i] = acc[i];
    for (int r = 1; r < 16; ++r) frame(g, r, run);
    take(run, rest);
  }
  for (int i = 0; i < Count; ++i) std::memcpy(sums + kW * (V0 + i), &acc[i], sizeof acc[i]);
}

template <int Frames, int Pass, int... Passes>
inline void CarriedPasses(float* sums, const float* in, const Decimate16Taps& taps,
                          std::integer_sequence<int, Passes...>) {
  (CarriedPass<Frames, Pass * Passes, Pass>(sums, in, taps), ...);
}
}  // namespace multirate

// The 16x decimator with each output's sum carried across blocks: the
// block's frames extend the 32 started sums and start 2N / 16 more, and the
// oldest 2N / 16 are complete. Every sum still runs over its taps from the
// first upwards, and the sums run side by side.
template <int N>
void CarriedDecimate16(float* out, const float* in, Decimate16State& state, const Decimate16Taps& taps) {
  constexpr int kFrames = 2 * N;
  constexpr int kOut = kFrames / 16;
  constexpr int kW = fir::kVectorFloats;
  constexpr int kLanes = 2 * (32 + kOut);
  constexpr int kVectors = (kLanes + kW - 1) / kW;
  // Passes of at most nine vectors (all of them in one pass at N = 32 in the
  // AVX builds), eight in the SSE builds, whose registers hold fewer.
  constexpr int kMostPass = kW > 4 ? 9 : 8;
  constexpr int kPasses = (kVectors + kMostPass - 1) / kMostPass;
  constexpr int kPass = (kVectors + kPasses - 1) / kPasses;
  static_assert(kOut <= Decimate16Taps::kRowPad && kPass * kPasses * kW / 2 + Decimate16Taps::kRowPad <=
                                                       Decimate16Taps::kRowPairs);
  alignas(64) float sums[kPass * kPasses * kW];
  std::memcpy(sums, state.sums, sizeof state.sums);
  for (int i = 64; i < kPass * kPasses * kW; ++i) sums[i] = 0.0f;
  multirate::CarriedPasses<kFrames, kPass>(sums, in, taps, std::make_integer_sequence<int, kPasses>{});
  std::memcpy(out, sums, sizeof(float) * 2 * kOut);
  std::memcpy(state.sums, sums + 2 * kOut, sizeof state.sums);
}

template <int N, int U>
void MultirateInterpolate(float* out, const float* in, InterpolateState& state, const float* c) {
  constexpr int kIn = 2 * N / U;
  constexpr int kRun = 32 + kIn;
  alignas(64) float run[2 * kRun];
  std::memcpy(run, state.frames, sizeof state.frames);
  std::memcpy(run + 64, in, sizeof(float) * 2 * kIn);
  PolyphaseUp<kIn, 2, U, 33>(out, run, c);
  std::memcpy(state.frames, run + 2 * kIn, sizeof state.frames);
}

template <int N>
void DecimateFir16(float* out, const float* in, Decimate16State& state, const Decimate16Taps& taps) {
  if constexpr (2 * N <= 128) {
    CarriedDecimate16<N>(out, in, state, taps);
  } else {
    MultirateDecimate<N, 16, kDecimate16Taps, 512>(out, in, state, taps.c);
  }
}
template <int N>
void DecimateFir4(float* out, const float* in, Decimate4RateState& state, const float* c) {
  MultirateDecimate<N, 4, kDecimate4Taps, 128>(out, in, state, c);
}
template <int N>
void InterpolateFir16(float* out, const float* in, InterpolateState& state, const float* c) {
  MultirateInterpolate<N, 16>(out, in, state, c);
}
template <int N>
void InterpolateFir4(float* out, const float* in, InterpolateState& state, const float* c) {
  MultirateInterpolate<N, 4>(out, in, state, c);
}

}  // namespace brelvox::BRELVOX_ISA_NS
