#include <cstring>

#include "dsp/block_math_isa.h"
#include "dsp/final_resampler.h"
#include "dsp/fir_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

// Output 2n is the even phase, halfway between history frames n + 9 and
// n + 10; output 2n + 1 the odd phase, on frame n + 10. Taps summed from
// k = 0 upwards.
template <int N>
void Upsample2x39(float* out, const float* in, Upsampler39State& state, const PackedResamplerTaps& packed) {
  PolyphaseInterpolate2x<20, 2 * N>(out, in, &state.frames[0][0], packed.c);
}

// Output m = sum over i = 0..38 of c[i] B[2m + i], with B the 38 history
// frames followed by the 4N input frames; the symmetric table is summed in
// pairs, c[i] (B[2m + i] + B[2m + 38 - i]) for i = 0..18, then the centre.
template <int N>
void Decimate2x39(float* out, const float* in, Decimator39State& state, const ResamplerTaps39Record& taps) {
  constexpr int kHistory = 38;
  constexpr int kHalf = (kHistory + 4 * N) / 2;
  static_assert(4 * N >= kHistory);
  // The even and the odd frames of B, taken from the state and the input in place.
  alignas(64) float even[2 * kHalf];
  alignas(64) float odd[2 * kHalf];
  auto split = [&even, &odd](int first, int count, const float* frames) {
    for (int j = 0; j < count; ++j) {
      even[2 * (first + j)] = frames[4 * j];
      even[2 * (first + j) + 1] = frames[4 * j + 1];
      odd[2 * (first + j)] = frames[4 * j + 2];
      odd[2 * (first + j) + 1] = frames[4 * j + 3];
    }
  };
  split(0, kHistory / 2, &state.frames[0][0]);
  split(kHistory / 2, 2 * N, in);
  FirFoldedFrom<4 * N, kResampler39Taps, 1>(out, taps.c,
                                             [&](int i) { return ((i & 1) ? odd : even) + 2 * (i / 2); });
  std::memcpy(state.frames, in + 2 * (4 * N - kHistory), sizeof state.frames);
}

template <int N>
constexpr FinalResamplerKernels<N> MakeKernels() {
  return {&Upsample2x39<N>, &Decimate2x39<N>};
}

}  // namespace

constinit const FinalResamplerKernelTable kFinalResamplerKernels BRELVOX_PER_CHUNK_SIZE(MakeKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
