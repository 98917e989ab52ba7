/*
 * The FIR kernels lay the saved history ahead of the new block in one buffer, filter across it,
 * and keep its tail as the next history. Each state must therefore see its stream's blocks once
 * and in order. A builder gathers the kernels for one N, and the table at the end holds them per
 * chunk size.
 */
#include <cstring>

#include "dsp/block_math_isa.h"
#include "dsp/encoder_filters.h"
#include "dsp/fir_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
void HilbertFir301Mono128(MonoBlock192<N>& out, const MonoBlock192<N>& in, HilbertState& state,
                          const HilbertTaps301& taps) {
  constexpr int kHistory = kHilbert301Taps - 1;
  alignas(64) float b[kHistory + 4 * N];
  std::memcpy(b, state.x, sizeof state.x);
  std::memcpy(b + kHistory, in.s, sizeof in.s);
  FirFolded<4 * N, kHilbert301Taps, 1, -1>(out.s, b, taps.h);
  // With N = 32, b holds 428 samples and the copy takes 128 to 427, so 172 old ones stay.
  std::memcpy(state.x, b + 4 * N, sizeof state.x);
}

template <int N>
void Delay150Mono128(MonoBlock192<N>& out, const MonoBlock192<N>& in, DelayState150& state) {
  DelayBlock<4 * N, kHilbert301Delay>(out.s, in.s, state.x);
}

template <int N>
void OutputLowpassFir111Stereo64(StereoBlock<N>& out, const StereoBlock<N>& in, OutputLowpassState& state,
                                 const OutputLowpassTaps111& taps) {
  constexpr int kHistory = 2 * (kOutputLowpassTaps - 1);
  alignas(64) float b[kHistory + 4 * N];
  std::memcpy(b, state.x, sizeof state.x);
  std::memcpy(b + kHistory, in.s, sizeof in.s);
  FirFolded<4 * N, kOutputLowpassTaps, 2, 1>(out.s, b, taps.h);
  std::memcpy(state.x, b + 4 * N, sizeof state.x);
}

template <int N>
constexpr EncoderFilterKernels<N> MakeEncoderFilterKernels() {
  return {&HilbertFir301Mono128<N>, &Delay150Mono128<N>, &OutputLowpassFir111Stereo64<N>};
}

}  // namespace

constinit const EncoderFilterKernelTable kEncoderFilterKernels = BRELVOX_PER_CHUNK_SIZE(MakeEncoderFilterKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
