// The block delay, rate-change and meter kernels of one processing build.
#include <cmath>
#include <cstring>

#include "dsp/block_delay.h"
#include "dsp/history_fir_isa.h"
#include "dsp/meter_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
void DelayRing798Write(const float* in, DelayRing798<N>& ring) {
  constexpr int kSize = DelayRing798<N>::kSize;
  constexpr int kBlock = 4 * N;
  const int32_t w = ring.write;
  // Room left before the ring's end, at most one block. With N = 32 (size 798, block 128) and w =
  // 750, 48 samples go to the end and 80 to the front.
  const int32_t first = kSize - w < kBlock ? kSize - w : kBlock;
  std::memcpy(ring.s + w, in, sizeof(float) * first);
  std::memcpy(ring.s, in + first, sizeof(float) * (kBlock - first));
  // Advances modulo kSize: 750 becomes 750 - 670 = 80 and 670 becomes 0, so write stays below
  // kSize.
  ring.write = w >= kSize - kBlock ? w - (kSize - kBlock) : w + kBlock;
}

template <int N>
void DelayRing798Read(float* out, const DelayRing798<N>& ring, int32_t d) {
  constexpr int kSize = DelayRing798<N>::kSize;
  constexpr int kBlock = 4 * N;
  // The block just written began at write - kBlock, which modulo kSize is write + 670. Adding 670
  // also keeps the dividend non-negative for d up to 670: write = 80 and d = 100 give 650, 100
  // before the block's start at 750.
  const int32_t start = (ring.write - d + (kSize - kBlock)) % kSize;
  const int32_t first = kSize - start < kBlock ? kSize - start : kBlock;
  std::memcpy(out, ring.s + start, sizeof(float) * first);
  std::memcpy(out + first, ring.s, sizeof(float) * (kBlock - first));
}

template <int N>
void ShiftHistory128(float* out, const float* in, DelayLine542<N>& line) {
  DelayFrames<4 * N>(out, in, line);
}

template <int N>
void ShiftHistoryBlock32(float* out, const float* in, DelayLine6<N>& line) {
  DelayFrames<4 * N>(out, in, line);
}

template <int N>
void FirConvolveHistory252(float* out, const float* in, FirHistory252& history, const float* c) {
  HistoryFir<4 * N, 253, 1>(out, in, history, c);
}

template <int N>
void Interpolate4Fir36(float* out, const float* in, Interpolate4State& state, const Interpolate4Coefficients& c) {
  constexpr int kIn = 4 * N;
  alignas(64) float x[8 + kIn];
  std::memcpy(x, state.s, sizeof state.s);
  std::memcpy(x + 8, in, sizeof(float) * kIn);
  // Nine taps span x[m] to x[m + 8], the current input sample, so eight samples of history
  // suffice.
  PolyphaseUp<kIn, 1, 4, 9>(out, x, c.c);
  std::memcpy(state.s, x + kIn, sizeof state.s);
}

// The input split into its four phases first, so that each tap runs over
// a contiguous row.
template <int N>
void Decimate4Fir33(float* out, const float* in, Decimate4State& state, const Decimate4Coefficients& c) {
  constexpr int kOut = 4 * N;
  constexpr int kRun = 32 + 4 * kOut;
  alignas(64) float x[kRun];
  std::memcpy(x, state.s, sizeof state.s);
  std::memcpy(x + 32, in, sizeof(float) * 4 * kOut);
  // Tap 32 reads row 0 from position 8, so a row needs kOut + 8 entries, 136 for N = 32.
  constexpr int kRow = kRun / 4;
  alignas(64) float rows[4][kRow];
  for (int i = 0; i < kRow; ++i)
    for (int r = 0; r < 4; ++r) rows[r][i] = x[4 * i + r];
  // The taps accumulate into out, so it has to start at zero.
  for (int n = 0; n < kOut; ++n) out[n] = 0.0f;
  // Tap m meets x[4n + m]: row m mod 4, position n + m / 4.
  for (int m = 0; m <= 32; ++m) {
    const float cm = c.c[m];
    const float* row = rows[m % 4] + m / 4;
    for (int n = 0; n < kOut; ++n) out[n] += cm * row[n];
  }
  std::memcpy(state.s, x + 4 * kOut, sizeof state.s);
}

// Tap k meets run frame n + 1 + 2k (the zero taps are skipped); the table
// is antisymmetric and summed in pairs.
template <int N>
void HilbertFir185Stereo128(float* out, const float* in, HilbertFir185State& state, const HilbertFirTaps185& c) {
  HistoryFir<4 * N, 92, 2, 1, -1>(out, in, state, c.taps);
}

template <int N>
void DelayLine108Stereo128(float* out, const float* in, DelayLine108Stereo& line) {
  DelayFrames<4 * N>(out, in, line);
}

template <int N>
void MeterBallisticsQuad(const float* block, OverLevelMeterState& state, float* record) {
  // Starting at 1 means that samples of magnitude 1 or less leave the peak unchanged.
  float peak[2] = {1.0f, 1.0f};
  for (int i = 0; i < 2 * N * 2; i += 2)
    for (int ch = 0; ch < 2; ++ch) {
      const float a = std::fabs(block[i + ch]);
      peak[ch] = peak[ch] > a ? peak[ch] : a;
    }
  for (int ch = 0; ch < 2; ++ch) {
    const float decayedMeter = state.meter[ch] * meter::PeakDecay<N>();
    const float level = meter::FiniteLevel(peak[ch]);
    const float m = level > decayedMeter ? level : decayedMeter;
    // Tests the time left before this block's decrement, so the block that uses up the hold still
    // keeps the held value and release starts with the next.
    const float f = state.hold[ch] != 0.0f ? 1.0f : meter::HeldRelease<N>();
    const float decayed = state.held[ch] * f;
    // Strictly greater, so a level equal to the held value lets the hold run down instead of
    // restarting it.
    if (m > decayed) {
      state.held[ch] = m;
      state.hold[ch] = meter::kHoldSeconds;
    } else {
      state.held[ch] = decayed;
      const float left = state.hold[ch] - meter::HoldDecrement<N>();
      // The clamp to exactly 0 is what lets release begin, since the factor above treats a
      // non-zero time, even a negative one, as still holding.
      state.hold[ch] = left > 0.0f ? left : 0.0f;
    }
    state.meter[ch] = m;
    record[ch] = m;
    record[2 + ch] = state.held[ch];
  }
}

template <int N>
constexpr BlockDelayKernels<N> MakeBlockDelayKernels() {
  return {&DelayRing798Write<N>,      &DelayRing798Read<N>,     &ShiftHistory128<N>,
          &ShiftHistoryBlock32<N>,    &FirConvolveHistory252<N>, &Interpolate4Fir36<N>,
          &Decimate4Fir33<N>,         &HilbertFir185Stereo128<N>, &DelayLine108Stereo128<N>,
          &MeterBallisticsQuad<N>};
}

}  // namespace

// Constant-initialised, so the table is ready before dynamic static initialisation runs.
constinit const BlockDelayKernelTable kBlockDelayKernels BRELVOX_PER_CHUNK_SIZE(MakeBlockDelayKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
