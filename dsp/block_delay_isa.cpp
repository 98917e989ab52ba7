#include <cstring>

#include "dsp/block_delay.h"
#include "dsp/block_math_isa.h"
#include "dsp/fir_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
void DelayRing798Write(DelayRing<N>& ring, const float* block) {
  constexpr int kBlock = 4 * N;
  constexpr int kSize = DelayRing<N>::kSize;
  const int w = ring.writeIndex;
  const int first = kSize - w < kBlock ? kSize - w : kBlock;
  std::memcpy(ring.samples + w, block, sizeof(float) * static_cast<size_t>(first));
  std::memcpy(ring.samples, block + first, sizeof(float) * static_cast<size_t>(kBlock - first));
  ring.writeIndex = w + kBlock < kSize ? w + kBlock : w + kBlock - kSize;
}

template <int N>
void DelayRing798Read(float* out, const DelayRing<N>& ring, int32_t d) {
  constexpr int kBlock = 4 * N;
  constexpr int kSize = DelayRing<N>::kSize;
  int start = ring.writeIndex + kDelayRingHistory - d;
  start = start >= kSize ? start - kSize : start;
  const int first = kSize - start < kBlock ? kSize - start : kBlock;
  std::memcpy(out, ring.samples + start, sizeof(float) * static_cast<size_t>(first));
  std::memcpy(out + first, ring.samples, sizeof(float) * static_cast<size_t>(kBlock - first));
}

template <int N>
void HilbertFir185Stereo128(float* out, const float* in, HilbertFir185State& state, const HilbertFirTaps185& taps) {
  constexpr int kHistory = 2 * kHilbert185History;
  alignas(64) float b[kHistory + 8 * N];
  std::memcpy(b, state.x, sizeof state.x);
  std::memcpy(b + kHistory, in, sizeof(float) * 8 * N);
  // x[n - 183 + 2k] is frame n + 1 + 2k of b: taps step two frames.
  FirAscending<8 * N, HilbertFirTaps185::kCount, 4>(out, b + 2, taps.taps);
  std::memcpy(state.x, b + 8 * N, sizeof state.x);
}

template <int N>
void DelayLine108Stereo128(float* out, const float* in, DelayLine108Stereo& state) {
  DelayBlock<8 * N, 2 * kDelayLine108Frames>(out, in, state.x);
}

template <int N>
constexpr BlockDelayKernels<N> MakeBlockDelayKernels() {
  return {&DelayRing798Write<N>, &DelayRing798Read<N>, &HilbertFir185Stereo128<N>, &DelayLine108Stereo128<N>};
}

}  // namespace

constinit const BlockDelayKernelTable kBlockDelayKernels = BRELVOX_PER_CHUNK_SIZE(MakeBlockDelayKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
