// The stereo encoder's processing for one build: the RDS modulator, the
// composite clipper and the stage itself, on blocks of 4N samples at 192 kHz.
// Included only by the chain (per-build code).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <immintrin.h>

#include "chain/chain_records.h"
#include "chain/owner.h"
#include "chain/stages/mpx_power.h"
#include "chain/stages/stereo_encoder.h"
#include "dsp/final_gain_kernels.h"
#include "dsp/fir_kernels.h"
#include "dsp/history_fir_isa.h"
#include "dsp/meter_kernels.h"
#include "dsp/partitioned_mono_isa.h"
#include "dsp/rds_bit_shape.h"
#include "metadata/metadata_module.h"
#include "rds/rds_block.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace encoder {

// The block D samples late through a ring of the last D inputs, the oldest
// at position; RingDelayStep gives the next block's position. A block no
// longer than the ring trades places with its oldest L inputs; a longer one
// leaves the ring holding its last D in order.
template <int D, int L>
void RingDelay(float* block, float* ring, int32_t position) {
  if constexpr (L <= D) {
    const int first = std::min(L, D - position);
    auto trade = [](float* a, float* b, int n) {
      for (int i = 0; i < n; ++i) {
        const float t = a[i];
        a[i] = b[i];
        b[i] = t;
      }
    };
    trade(block, ring + position, first);
    trade(block + first, ring, L - first);
  } else {
    float oldest[D];
    std::memcpy(oldest, ring + position, sizeof(float) * (D - position));
    std::memcpy(oldest + D - position, ring, sizeof(float) * position);
    std::memcpy(ring, block + L - D, sizeof(float) * D);
    std::memmove(block + D, block, sizeof(float) * (L - D));
    std::memcpy(block, oldest, sizeof(float) * D);
  }
}
template <int D, int L>
constexpr int32_t RingDelayStep(int32_t position) {
  return L <= D ? (position + L) % D : 0;
}

typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
// Four lanes, native in every build, for the tests of whole blocks.
typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

inline bool AnyLane(I4 mask) { return _mm_movemask_ps((__m128)mask) != 0; }

// Whether any bit of the vector of the build's width is set.
template <class IV>
bool AnyBit(const IV& v) {
#if defined(__AVX512F__)
  if constexpr (sizeof(IV) == 64) return _mm512_test_epi32_mask((__m512i)v, (__m512i)v) != 0;
#endif
#if defined(__AVX__)
  if constexpr (sizeof(IV) == 32) return !_mm256_testz_si256((__m256i)v, (__m256i)v);
#endif
  static_assert(sizeof(IV) >= 16 && sizeof(IV) <= 64);
  if constexpr (sizeof(IV) == 16) return _mm_movemask_epi8(_mm_cmpeq_epi32((__m128i)v, __m128i{})) != 0xFFFF;
  return false;
}

// Whether any of the Count values (a multiple of 4) is not +0 or -0.
template <int Count>
bool AnyNonZero(const float* v) {
  static_assert(Count % 4 == 0);
  I4 any{};
  for (int i = 0; i < Count; i += 4) {
    F4 x;
    std::memcpy(&x, v + i, sizeof x);
    any |= x != 0.0f;
  }
  return AnyLane(any);
}

// One bit per lane of the vector of the build's width (four or more floats):
// set where the value is other than +0 or -0 (NaN included).
template <class V>
uint32_t NonZeroLanes(const V& x) {
#if defined(__AVX512F__)
  if constexpr (sizeof(V) == 64) return _mm512_cmp_ps_mask((__m512)x, __m512{}, _CMP_NEQ_UQ);
#endif
#if defined(__AVX__)
  if constexpr (sizeof(V) == 32) return uint32_t(_mm256_movemask_ps(_mm256_cmp_ps((__m256)x, __m256{}, _CMP_NEQ_UQ)));
#endif
  static_assert(sizeof(V) >= 16 && sizeof(V) <= 64);
  if constexpr (sizeof(V) == 16) return uint32_t(_mm_movemask_ps(_mm_cmpneq_ps((__m128)x, __m128{})));
  return 0;
}

// How many of the Count values (a multiple of 4) at the end are +0 or -0:
// vectors of the build's width from the end, then the last set lane of the
// first vector that has one.
template <int Count>
int32_t TrailingZeros(const float* v) {
  static_assert(Count % 4 == 0);
  using V = std::conditional_t<Count % fir::kVectorFloats == 0, fir::Vector, F4>;
  constexpr int kW = sizeof(V) / sizeof(float);
  for (int i = Count; i > 0; i -= kW) {
    V x;
    std::memcpy(&x, v + i - kW, sizeof x);
    const uint32_t lanes = NonZeroLanes(x);
    if (lanes != 0) return Count - (i - kW + 32 - __builtin_clz(lanes));
  }
  return Count;
}

// The four phases of the clipper's 4x interpolation and their overshoot
// beyond plus or minus bound. Phase P has T = (32 - P) / 4 + 1 terms: u[n]
// sums interpolate[32 - P - 4 j] x[8 + n - j] over j from T - 1 down to 0,
// from +0; out[P][8 + n] = u[n] - clamp(u[n]), out[P][0..8) the phase's
// history, which then takes the newest 8 values. The phases run side by
// side, each input vector loaded once for all four. active[w] tells whether
// any out[P][W w .. W w + W + 8), the values that output vector w of
// CombinePhases meets (W the build's vector floats), may be other than zero
// (it is never false for a value other than zero). Returns whether any
// overshoot of out may be other than zero: a value of u beyond the bound or
// NaN, or a history value other than zero.
template <int L>
bool InterpolationPhases(float (*out)[8 + L], bool* active, const float* x, float (*history)[8],
                         const float* interpolate, float bound) {
  constexpr int kTaps = chain::kInterpolationTaps;
  static_assert(kTaps == 33, "phase 0 has 9 terms, the others 8");
  constexpr int kW = fir::kVectorFloats;
  constexpr int kGroup = 2 * kW;  // outputs per step: two vectors per phase
  static_assert(L % kGroup == 0);
  using V = fir::Vector;
  typedef int32_t IV __attribute__((vector_size(sizeof(V))));
  // h[P][o]: the coefficient that meets x[o + n] (o from 0 for phase 0, from
  // 1 for the others), in the order of the terms.
  float h[4][9];
  for (int p = 0; p < 4; ++p) {
    const int terms = (kTaps - 1 - p) / 4 + 1;
    for (int i = 0; i < terms; ++i) h[p][i] = interpolate[kTaps - 1 - (p + 4 * (terms - 1 - i))];
  }
  const V hi = V{} + bound;
  const V lo = V{} + -bound;
  // With bound >= 0 (or NaN) the upper value is never below lo unless u is,
  // and max(lo, upper) is the clamp.
  const bool ordered = !(bound < 0.0f);
  // nonZero[2 + b]: whether any out[P][8 + kW b .. 8 + kW b + kW) may be
  // other than zero; the first two stand for the history.
  bool nonZero[2 + L / kW];
  bool over = false;
  for (int n = 0; n < L; n += kGroup) {
    V acc[4][2] = {};
    for (int g = 0; g < 2; ++g) acc[0][g] += h[0][0] * fir::Load(x + n + kW * g);
    for (int o = 1; o <= 8; ++o) {
      for (int g = 0; g < 2; ++g) {
        const V v = fir::Load(x + o + n + kW * g);
        acc[0][g] += h[0][o] * v;
        acc[1][g] += h[1][o - 1] * v;
        acc[2][g] += h[2][o - 1] * v;
        acc[3][g] += h[3][o - 1] * v;
      }
      // The sums step by step side by side, not each one's whole chain in
      // turn as the compiler orders them otherwise.
      for (auto& phase : acc)
        for (V& a : phase) fir::Hold(a);
    }
    // The bits of the group's values but their signs: other than zero
    // exactly where a d is other than +0 or -0, that is where u lies beyond
    // the bound or is NaN (then d is NaN).
    IV bits[2] = {};
    for (int p = 0; p < 4; ++p) {
      for (int g = 0; g < 2; ++g) {
        const V u = acc[p][g];
        const V upper = hi < u ? hi : u;
        V clamped;
        if (ordered) {
          clamped = lo > upper ? lo : upper;
        } else {
          clamped = u < lo ? lo : upper;
        }
        const V d = u - clamped;
        fir::Store(out[p] + 8 + n + kW * g, d);
        bits[g] |= (IV)d;
      }
    }
    for (int g = 0; g < 2; ++g) {
      const bool here = AnyBit(IV(bits[g] & 0x7FFFFFFF));
      nonZero[2 + n / kW + g] = here;
      over |= here;
    }
  }
  bool any = false;
  for (int p = 0; p < 4; ++p) {
    std::memcpy(out[p], history[p], sizeof(float) * 8);
    std::memcpy(history[p], out[p] + L, sizeof(float) * 8);
    any |= AnyNonZero<8>(out[p]);
  }
  nonZero[0] = nonZero[1] = any;
  // Output vector w meets the value vectors b from w - ceil(8 / kW) to w.
  constexpr int kBack = (8 + kW - 1) / kW;
  for (int w = 0; w < L / kW; ++w) {
    bool a = false;
    for (int b = w - kBack; b <= w; ++b) a |= nonZero[2 + b];
    active[w] = a;
  }
  return any || over;
}

// The four values of each sample back into one (4.3 of MpxClip): output n
// sums h[t] * overshoot[-t mod 4][8 + n - ceil(t / 4)] over t ascending,
// from +0. An output vector whose values are all zero (active, as
// InterpolationPhases gives it) sums to +0 and is not formed; the others run
// eight vectors at a time, a rest of at most four in one batch of four, two
// or one (the last of them repeated to fill a batch), the taps in groups of
// four, one per phase, at fixed offsets from each vector's values. Returns
// whether any output is other than +0 or -0.
template <int L>
bool CombinePhases(float* out, const float (*overshoot)[8 + L], const bool* active, const float* h) {
  static_assert(chain::kInterpolationTaps == 33, "eight groups of four and a last tap");
  constexpr int kW = fir::kVectorFloats;
  constexpr int kVectors = 8;
  using V = fir::Vector;
  typedef int32_t IV __attribute__((vector_size(sizeof(V))));
  IV nonZero{};
  int32_t formed[L / kW];
  int count = 0;
  for (int w = 0; w < L / kW; ++w) {
    fir::Store(out + kW * w, V{});
    formed[count] = kW * w;
    count += active[w];
  }
  // A rest of at most four vectors after the batches of eight runs in a
  // narrower batch.
  const int rest = count % kVectors;
  const int full = rest > 0 && rest <= 4 ? count - rest : count;
  for (int first = 0; first < full; first += kVectors) {
    int32_t at[kVectors];
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) at[v] = formed[std::min(first + v, count - 1)];
    V acc[kVectors] = {};
    auto tap = [&](float ht, const float* row, int offset) {
#pragma GCC unroll 8
      for (int v = 0; v < kVectors; ++v) acc[v] += ht * fir::Load(row + at[v] + offset);
    };
    for (int q = 0; q < 8; ++q) {
      tap(h[4 * q], overshoot[0], 8 - q);
      tap(h[4 * q + 1], overshoot[3], 7 - q);
      tap(h[4 * q + 2], overshoot[2], 7 - q);
      tap(h[4 * q + 3], overshoot[1], 7 - q);
    }
    tap(h[32], overshoot[0], 0);
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) {
      fir::Store(out + at[v], acc[v]);
      nonZero |= acc[v] != 0.0f;
    }
  }
  if (full < count) {
    auto batch = [&]<int kBatch>() {
      int32_t at[kBatch];
      for (int v = 0; v < kBatch; ++v) at[v] = formed[std::min(full + v, count - 1)];
      V acc[kBatch] = {};
      auto tap = [&](float ht, const float* row, int offset) {
        for (int v = 0; v < kBatch; ++v) acc[v] += ht * fir::Load(row + at[v] + offset);
      };
      for (int q = 0; q < 8; ++q) {
        tap(h[4 * q], overshoot[0], 8 - q);
        tap(h[4 * q + 1], overshoot[3], 7 - q);
        tap(h[4 * q + 2], overshoot[2], 7 - q);
        tap(h[4 * q + 3], overshoot[1], 7 - q);
      }
      tap(h[32], overshoot[0], 0);
      for (int v = 0; v < kBatch; ++v) {
        fir::Store(out + at[v], acc[v]);
        nonZero |= acc[v] != 0.0f;
      }
    };
    if (rest > 2) {
      batch.template operator()<4>();
    } else if (rest == 2) {
      batch.template operator()<2>();
    } else {
      batch.template operator()<1>();
    }
  }
  return AnyBit(nonZero);
}

// The smallest bound / max(bound, |c + p|) over the block, p the pilot or
// zero, as the chain m = min(m, value) from m = 1 gives it. The values are
// taken four side by side and their minimum is the chain's whenever none is
// NaN (which the chain forgets at its next value) or zero (whose sign the
// chain's order picks); otherwise the chain itself runs.
template <int L>
float ClipperBlockGain(const float* composite, const float* pilot, float bound) {
  static_assert(L % 4 == 0);
  const F4 b = F4{} + bound;
  F4 low = F4{} + 1.0f;
  I4 odd{};
  for (int i = 0; i < L; i += 4) {
    F4 c, p{};
    std::memcpy(&c, composite + i, sizeof c);
    if (pilot != nullptr) std::memcpy(&p, pilot + i, sizeof p);
    const F4 a = (F4)((I4)(c + p) & 0x7FFFFFFF);  // fabs: the sign bit cleared
    const F4 r = b / (b > a ? b : a);
    odd |= (r != r) | (r == 0.0f);
    low = low < r ? low : r;
  }
  float m = 1.0f;
  if (AnyLane(odd)) {
    for (int i = 0; i < L; ++i) {
      const float x = composite[i] + (pilot != nullptr ? pilot[i] : 0.0f);
      m = MinPs(m, bound / MaxPs(bound, std::fabs(x)));
    }
  } else {
    for (int i = 0; i < 4; ++i) m = MinPs(m, low[i]);
  }
  return m;
}

// The stereo matrix over L interleaved frames: op(left, right, mid, diff)
// on four frames at a time.
template <int L, class Op>
void Matrix(float* mid, float* diff, const float* in, Op&& op) {
  static_assert(L % 4 == 0);
  for (int i = 0; i < L; i += 4) {
    F4 a, b, m, d;
    std::memcpy(&a, in + 2 * i, sizeof a);
    std::memcpy(&b, in + 2 * i + 4, sizeof b);
    const F4 left = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    const F4 right = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    op(left, right, m, d);
    std::memcpy(mid + i, &m, sizeof m);
    std::memcpy(diff + i, &d, sizeof d);
  }
}

// position in [0, kPilotRing); the run wraps at most once.
inline void RingWrite(float* ring, int32_t position, const float* in, int count) {
  const int first = std::min(count, chain::kPilotRing - position);
  std::memcpy(ring + position, in, sizeof(float) * first);
  std::memcpy(ring, in + first, sizeof(float) * (count - first));
}
inline void RingRead(const float* ring, int32_t position, float* out, int count) {
  const int first = std::min(count, chain::kPilotRing - position);
  std::memcpy(out, ring + position, sizeof(float) * first);
  std::memcpy(out + first, ring, sizeof(float) * (count - first));
}
// out = in + the count ring values from position.
inline void RingAdd(float* out, const float* in, const float* ring, int32_t position, int count) {
  const int first = std::min(count, chain::kPilotRing - position);
  for (int i = 0; i < first; ++i) out[i] = in[i] + ring[position + i];
  for (int i = first; i < count; ++i) out[i] = in[i] + ring[i - first];
}

// Count floats (a multiple of 4) in vectors of 4, not through a string move.
template <int Count>
void Copy(float* out, const float* in) {
  static_assert(Count % 4 == 0);
  for (int i = 0; i < Count; i += 4) {
    F4 v;
    std::memcpy(&v, in + i, sizeof v);
    std::memcpy(out + i, &v, sizeof v);
  }
}

// Count floats (any count) in vectors of 4 and the rest one by one.
template <int Count>
void CopyFloats(float* out, const float* in) {
  Copy<Count / 4 * 4>(out, in);
  for (int i = Count / 4 * 4; i < Count; ++i) out[i] = in[i];
}

// Count zeros (a multiple of 4) in vectors of 4.
template <int Count>
void Zero(float* out) {
  static_assert(Count % 4 == 0);
  const F4 zero{};
  for (int i = 0; i < Count; i += 4) std::memcpy(out + i, &zero, sizeof zero);
}

// out = in D samples late, as RingDelay<D, L> (L > D) gives it, less g times
// the filtered value (f(n) of sample n), without moving in: the first D from
// the ring (the oldest at position), the rest from in; the ring then holds the
// last D inputs in order. out must not overlap in or the ring.
template <int D, int L, class Filtered>
void DelayedLess(float* __restrict out, const float* __restrict in, float* __restrict ring, int32_t position,
                 float g, Filtered&& f) {
  static_assert(L > D);
  const int first = D - position;
  for (int n = 0; n < first; ++n) out[n] = ring[position + n] - g * f(n);
  for (int n = first; n < D; ++n) out[n] = ring[n - first] - g * f(n);
  for (int n = D; n < L; ++n) out[n] = in[n - D] - g * f(n);
  CopyFloats<D>(ring, in + L - D);
}

}  // namespace encoder

// The next 26-bit block shifted left by 6; a new group after block D.
inline uint32_t RdsNextBlock(chain::RdsBlockSource& source, MetadataModule* groups) {
  if (++source.blockIndex <= 3) return source.blocks[source.blockIndex] << 6;
  source.blockIndex = 0;
  const RdsGroup g = groups != nullptr ? groups->NextGroup() : RdsGroup{};
  const uint16_t words[4] = {g.a, g.b, g.c, g.d};
  RdsEncodeGroup(words, source.blocks);
  return source.blocks[0] << 6;
}

inline uint8_t RdsNextBit(chain::RdsBlockSource& source, MetadataModule* groups) {
  if (++source.bitCount > 25) {
    source.shiftReg = RdsNextBlock(source, groups);
    source.bitCount = 0;
  }
  const uint8_t bit = static_cast<uint8_t>(source.shiftReg >> 31);
  source.shiftReg <<= 1;
  return bit;
}

inline void RdsSetEnabled(chain::RdsShaperState& shaper, uint8_t on) {
  if (shaper.enabled == on) return;
  shaper.enabled = on;
  for (float& s : shaper.symbols) s = 0.0f;
}

// 4N samples of the shaped biphase signal; the bit clock runs whether or not
// the output is enabled.
template <int N>
void RdsModulate(float* out, chain::RdsShaperState& sh, chain::RdsBlockSource& source, MetadataModule* groups) {
  constexpr int kSamples = 4 * N;
  const RdsBitShape* shape = kRdsBitShape;
  const bool shaping = sh.enabled && shape->table != nullptr;
  int position = 0;
  while (position < kSamples) {
    const RdsBitPeriod& period = shape->periods[sh.slot];
    const int32_t d = shape->table != nullptr ? period.samples : kRdsBitPattern[sh.slot];
    const int n = std::min(kSamples - position, d - sh.samplePos);
    if (shaping) {
      // The four symbols' shapes summed from +0 in order, k = 0 to 3.
      const float* w[4];
      float f[4], symbol[4];
      for (int k = 0; k < 4; ++k) {
        w[k] = shape->table + (sh.samplePos + period.delays[k]) % shape->length;
        f[k] = period.fractions[k];
        symbol[k] = sh.symbols[k];
      }
      float* o = out + position;
      for (int i = 0; i < n; ++i) {
        float v = 0.0f;
        for (int k = 0; k < 4; ++k) v += ((w[k][i + 1] - w[k][i]) * f[k] + w[k][i]) * symbol[k];
        o[i] = v;
      }
    } else {
      for (int i = 0; i < n; ++i) out[position + i] = 0.0f;
    }
    if (sh.samplePos + n < d) {
      sh.samplePos += n;
    } else {
      sh.samplePos = 0;
      sh.slot = (sh.slot + 1) % kRdsBitPeriods;
      const uint8_t b = RdsNextBit(source, groups);
      for (int k = 3; k > 0; --k) sh.symbols[k] = sh.symbols[k - 1];
      sh.symbols[0] = b != sh.lastBit ? 1.0f : -1.0f;
      sh.lastBit = static_cast<uint8_t>(b ^ sh.lastBit);
    }
    position += n;
  }
}

// The composite clipper: five passes that subtract the filtered overshoot
// from a delayed copy; the pilot, the 38 kHz carrier and the RDS block come
// out as late as the composite.
template <int N>
void MpxClip(float* composite, float* pilot, float* carrier, float* rds, chain::MpxClipperState& st,
             const chain::MpxClipperSettings& s) {
  constexpr int L = 4 * N;
  using chain::kClipperPassDelay;
  using chain::kCompositeTaps;
  const bool embed = s.embedPilot != 0;
  const float bound = s.bound;
  // 1, 2. Judged signal and gain-reduction meter.
  const float m = encoder::ClipperBlockGain<L>(composite, embed ? pilot : nullptr, bound);
  float meterOut[2];
  ClipGainMeterStep<N>(m, st.meter, meterOut);
  // 3. The pilot into its ring.
  const int32_t written = st.pilotWrite;
  encoder::RingWrite(st.pilotRing, written, pilot, L);
  st.pilotWrite = (written + L) % chain::kPilotRing;
  // 4. The passes.
  // The 4x-rate overshoot by phase: overshoot[p][8 + n] is value 4 n + p of
  // the block, the first 8 of each phase the history.
  float overshoot[4][8 + L];
  float combined[L];
  float filtered[L];
  // Where the block is longer than a pass's delay, each pass writes its
  // delayed output into the other of two buffers instead of moving its input
  // in place; input is the pass input.
  constexpr bool kAlternate = L > kClipperPassDelay;
  alignas(32) float passes[kAlternate ? 2 : 1][L];
  float* input = composite;
  for (int k = 0; k < chain::kClipperPasses; ++k) {
    // The judged signal (the pass input with the pilot as late when it
    // counts) after its last 8 samples of the previous block.
    alignas(32) float x[8 + L];
    std::memcpy(x, st.interpHistory[k], sizeof(float) * 8);
    if (embed) {
      encoder::RingAdd(x + 8, input, st.pilotRing,
                       (written + chain::kPilotRing - kClipperPassDelay * k) % chain::kPilotRing, L);
    } else {
      encoder::Copy<L>(x + 8, input);
    }
    std::memcpy(st.interpHistory[k], x + L, sizeof(float) * 8);
    // 4.1 Four values per sample: the 4x interpolation (33 taps at the 4x rate).
    bool active[L / fir::kVectorFloats];
    const bool over =
        encoder::InterpolationPhases<L>(overshoot, active, x, st.overshootHistory[k], s.interpolate, bound);
    // 4.4 The composite filter keeps the correction out of 19 and 57 kHz.
    // Without overshoot in the block and in the filter's reach the
    // correction is exactly zero, and the filter is skipped (its memory is
    // all zero then and stays so); without any overshoot value other than
    // zero the combination (4.3) is zero too and is not formed.
    constexpr int32_t kReach = chain::CompositeFirState::kReach;
    const bool firQuiet = st.firQuiet[k] >= kReach;
    bool quiet = !over;
    if (!quiet || !firQuiet) {
      // 4.3 The four values of each sample back into one (33 taps at the 4x
      // rate, ascending): tap t meets 4x value 4 n - t, phase -t mod 4 of
      // sample n - ceil(t / 4).
      quiet = !encoder::CombinePhases<L>(combined, overshoot, active, s.combine);
    }
    // Quiet: the filtered overshoot is +0 throughout.
    quiet = quiet && firQuiet;
    if (!quiet) {
      PartitionedFirMono<L, kCompositeTaps>(filtered, combined, st.fir[k], *s.compositeSpectra);
      const int32_t trailing = encoder::TrailingZeros<L>(combined);
      const int32_t run = st.firQuiet[k] + L;
      st.firQuiet[k] = trailing < L ? trailing : run < kReach ? run : kReach;
    }
    // 4.5 The delayed pass input minus the scaled, filtered overshoot.
    const float g = s.passGain[k];
    auto pass = [&](auto&& filteredAt) {
      if constexpr (kAlternate) {
        float* const output = passes[k % 2];
        encoder::DelayedLess<kClipperPassDelay, L>(output, input, st.delayHistory[k], st.delayPosition, g,
                                                   filteredAt);
        input = output;
      } else {
        encoder::RingDelay<kClipperPassDelay, L>(composite, st.delayHistory[k], st.delayPosition);
        for (int n = 0; n < L; ++n) composite[n] -= g * filteredAt(n);
      }
    };
    if (quiet) {
      pass([](int) { return 0.0f; });
    } else {
      pass([&filtered](int n) { return filtered[n]; });
    }
  }
  // 5. The companions, 670 samples late.
  encoder::RingRead(st.pilotRing, (written + chain::kPilotRing - chain::kClipperDelay) % chain::kPilotRing, pilot, L);
  // The passes' correction is band-limited, so some overshoot remains: with
  // loud programme (embedded pilot, RDS on) the MPX reaches 1.0006 of full
  // scale without the last step, which holds the composite (with the pilot
  // when it counts) inside the bound. Its cost is the spectrum of the clipped
  // tips: the MPX energy above 60 kHz rises from -85.6 dB to -81.6 dB of the
  // total.
  for (int n = 0; n < L; ++n) {
    const float p = embed ? pilot[n] : 0.0f;
    composite[n] = std::clamp(input[n] + p, -bound, bound) - p;
  }
  st.delayPosition = encoder::RingDelayStep<kClipperPassDelay, L>(st.delayPosition);
  encoder::RingDelay<chain::kClipperDelay, L>(carrier, st.carrierHistory, st.companionPosition);
  encoder::RingDelay<chain::kClipperDelay, L>(rds, st.rdsHistory, st.companionPosition);
  st.companionPosition = encoder::RingDelayStep<chain::kClipperDelay, L>(st.companionPosition);
}

template <int N>
struct StereoEncoderState {
  int32_t phase;
  float pilotLevel;  // NaN: takes the target on first use
  float audioGain;   // NaN likewise
  LinearGainRampState rds;
  float midGain;
  float diffGain;
  HilbertState hilbert;
  DelayState150 delayMid;
  DelayState150 delayDiff;
  uint8_t ssbRunning;  // the single-sideband branch ran in the last block
  MirroredHistory<1, chain::kDecoderTaps - 1, kMaxBlockFrames192> decoderHistory[2];
  OutputLowpassState decoderLowpass;
  uint8_t decoderRunning;
  chain::RdsBlockSource rdsSource;
  chain::RdsShaperState rdsShaper;
  chain::MpxClipperState clipper;
  // The embedded pilot switched off: the clipper goes on judging with it, at
  // heldBound, until the programme gain has fallen to make room for it.
  uint8_t embedHeld;
  float heldBound;
  // The programme gain's target of each sample as late as the clipper
  // delays the pilot and the RDS: the gain takes room from the programme
  // at once, and gives it back where the pilot and the RDS fall in the output.
  float gainTargetHistory[chain::kClipperDelay];
  int32_t gainHistoryPosition;
};

template <int N>
void StereoEncoderStart(StereoEncoderState<N>& st) {
  std::memset(static_cast<void*>(&st), 0, sizeof st);
  st.pilotLevel = st.audioGain = NAN;
  st.rds = LinearGainRampState{0.0f, NAN};
  st.rdsSource = chain::RdsBlockSourceInit();
  st.clipper.meter = ClipGainMeterState{0.0f, 1.0f, 1.0f};
}

// What the stage reads and feeds besides its own records.
template <int N>
struct StereoEncoderLinks {
  const MonoDetectReport* mono;
  MetadataModule* groups;
  chain::MpxPowerState* power;
  const chain::MpxPowerStageSettings* powerSettings;
  const MpxPowerInput<N>* powerFeed;
  GainSchedule36* powerSchedule;
  const GateMask* gate;
  bool gated;
  bool decode;  // the decoded block is wanted
};

// One level per sample towards the sample's target (before and from the
// switch sample on), at most step per sample; returns the final level.
template <int L>
float LevelRamp(float* out, const float* in, float level, float before, float after, int switchAt, float step,
                float stepDown) {
  if (std::isnan(level)) level = before;
  if (level == before && level == after) {
    for (int i = 0; i < L; ++i) out[i] = in[i] * level;
    return level;
  }
  for (int i = 0; i < L; ++i) {
    const float target = i < switchAt ? before : after;
    if (level < target) level = MinPs(target, level + step);
    else if (level > target) level = MaxPs(target, level - stepDown);
    out[i] = in[i] * level;
  }
  return level;
}

// The same with a target per sample.
template <int L>
float LevelRampPerSample(float* out, const float* in, float level, const float* targets, float step,
                         float stepDown) {
  if (std::isnan(level)) level = targets[0];
  static_assert(L % 4 == 0);
  encoder::I4 differs{};
  for (int i = 0; i < L; i += 4) {
    encoder::F4 t;
    std::memcpy(&t, targets + i, sizeof t);
    differs |= t != level;
  }
  if (!encoder::AnyLane(differs)) {
    for (int i = 0; i < L; ++i) out[i] = in[i] * level;
    return level;
  }
  for (int i = 0; i < L; ++i) {
    if (level < targets[i]) level = MinPs(targets[i], level + step);
    else if (level > targets[i]) level = MaxPs(targets[i], level - stepDown);
    out[i] = in[i] * level;
  }
  return level;
}

// in: 4N stereo frames at 192 kHz; mpx: 4N samples; decoded: 2N frames at 96 kHz.
template <int N>
void StereoEncoderProcess(float* mpx, StereoBlock<N>& decoded, StereoEncoderState<N>& st, const float* in,
                          const chain::StereoEncoderSettings& s, chain::StereoEncoderMeters& meters,
                          const StereoEncoderLinks<N>& links) {
  constexpr int L = 4 * N;
  if (s.tables == nullptr) {
    for (int i = 0; i < L; ++i) mpx[i] = 0.0f;
    std::memset(decoded.s, 0, sizeof decoded.s);
    return;
  }
  // 1. Carriers: runs of the table from the phase on; the clipper delays its
  // own copy of the 38 kHz carrier, the pilot is formed at its level (3).
  static_assert(L <= kMaxBlockFrames192);
  const float* const carrierPilot = s.tables->carriers.v[0] + st.phase;
  const float* const quad = s.tables->carriers.v[2] + st.phase;
  const float* const carrier57 = s.tables->carriers.v[3] + st.phase;
  alignas(32) float pilot[L], sub[L];
  encoder::Copy<L>(sub, s.tables->carriers.v[1] + st.phase);
  st.phase = (st.phase + L) % chain::kCarrierEntries;
  // 2. RDS on the 57 kHz carrier at its level.
  float rds[L];
  RdsSetEnabled(st.rdsShaper, s.rdsOn);
  RdsModulate<N>(rds, st.rdsShaper, st.rdsSource, links.groups);
  for (int i = 0; i < L; ++i) rds[i] *= carrier57[i];
  st.rds.target = s.rdsLevel;
  if (std::isnan(st.rds.current)) st.rds.current = s.rdsLevel;
  const bool rdsRising = st.rds.current < st.rds.target;
  // A higher level rises no faster than the programme gain falls to make room
  // for it; a lower one takes effect at once.
  LinearGainRamp128<N>(rds, rds, st.rds, rdsRising ? s.rdsStep : 1.0f);
  // 3. Pilot level: with autopilot mono takes the pilot away from the switch sample on.
  const MonoDetectReport& mono = *links.mono;
  const int switchAt = std::min<int32_t>(mono.switchIndex, 2 * N) * 2;
  float pilotBefore = s.pilotLevel, pilotAfter = s.pilotLevel;
  float gainBefore = s.audioGain, gainAfter = s.audioGain;
  if (s.autoPilot) {
    pilotBefore = mono.monoAtStart ? s.pilotLevelMono : s.pilotLevel;
    gainBefore = mono.monoAtStart ? s.audioGainMono : s.audioGain;
    pilotAfter = mono.monoAtEnd ? s.pilotLevelMono : s.pilotLevel;
    gainAfter = mono.monoAtEnd ? s.audioGainMono : s.audioGain;
  }
  const bool pilotRising = !(st.pilotLevel >= std::max(pilotBefore, pilotAfter));
  st.pilotLevel =
      LevelRamp<L>(pilot, carrierPilot, st.pilotLevel, pilotBefore, pilotAfter, switchAt, s.pilotStep, s.pilotStep);
  // 4. Matrix.
  alignas(32) float mid[L], diff[L], composite[L];
  const int mode = s.mode >= 0 && s.mode <= 4 ? s.mode : 2;
  const encoder::F4 half = encoder::F4{} + 0.5f;
  if (mode == 0 || mode == 1) {
    encoder::Matrix<L>(mid, diff, in, [half](const encoder::F4& l, const encoder::F4& r, encoder::F4& m, encoder::F4& d) {
      m = (l + r) * half;
      d = (l - r) * half;
    });
  } else if (mode == 3) {
    encoder::Matrix<L>(mid, diff, in, [](const encoder::F4& l, const encoder::F4&, encoder::F4& m, encoder::F4& d) {
      m = l;
      d = encoder::F4{};
    });
  } else if (mode == 4) {
    encoder::Matrix<L>(mid, diff, in, [](const encoder::F4&, const encoder::F4& r, encoder::F4& m, encoder::F4& d) {
      m = r;
      d = encoder::F4{};
    });
  } else {
    encoder::Matrix<L>(mid, diff, in, [half](const encoder::F4& l, const encoder::F4& r, encoder::F4& m, encoder::F4& d) {
      m = (l + r) * half;
      d = encoder::F4{};
    });
  }
  ApplyGainRamp128Mono<N>(mid, mid, &st.midGain, &s.driveGain);
  ApplyGainRamp128Mono<N>(diff, diff, &st.diffGain, &s.stereoGain);
  if (mode == 1) {
    // Entered from another mode: the branch starts from silence, not from
    // the programme of its last run.
    if (!st.ssbRunning) {
      std::memset(&st.hilbert, 0, sizeof st.hilbert);
      std::memset(&st.delayMid, 0, sizeof st.delayMid);
      std::memset(&st.delayDiff, 0, sizeof st.delayDiff);
      st.ssbRunning = 1;
    }
    const EncoderFilterKernels<N>& f = kEncoderFilterKernels.For<N>();
    auto& m = *reinterpret_cast<MonoBlock192<N>*>(mid);
    auto& d = *reinterpret_cast<MonoBlock192<N>*>(diff);
    MonoBlock192<N> hilbert;
    f.hilbertFir301Mono128(hilbert, d, st.hilbert, *s.hilbert);
    f.delay150Mono128(m, m, st.delayMid);
    f.delay150Mono128(d, d, st.delayDiff);
    for (int i = 0; i < L; ++i) composite[i] = mid[i] + diff[i] * sub[i] + hilbert.s[i] * quad[i];
  } else if (mode == 0) {
    st.ssbRunning = 0;
    for (int i = 0; i < L; ++i) composite[i] = mid[i] + diff[i] * sub[i];
  } else {
    st.ssbRunning = 0;
    for (int i = 0; i < L; ++i) composite[i] = mid[i];
  }
  // 5. The programme gain target of every sample; 6. the MPX power estimate
  // on the composite (its terms here, its sums with the control in 11).
  float gainTargets[L];
  for (int i = 0; i < L; ++i) gainTargets[i] = i < switchAt ? gainBefore : gainAfter;
  const bool embed = s.embedPilot != 0;
  const chain::MpxPowerKernels<N>& power = kMpxPowerKernels.For<N>();
  alignas(16) float powerTerms[L];
  power.terms(powerTerms, composite, pilot, rds, mode, gainTargets, embed);
  // 7. Composite clipper; the companions come out as late.
  chain::MpxClipperSettings clip = s.clipper;
  if (clip.embedPilot) {
    st.embedHeld = 1;
    st.heldBound = clip.bound;
  } else if (st.embedHeld) {
    if (!std::isnan(st.audioGain) && st.audioGain > std::min(gainBefore, gainAfter)) {
      clip.embedPilot = 1;
      clip.bound = st.heldBound;
    } else {
      st.embedHeld = 0;
    }
  }
  MpxClip<N>(composite, pilot, sub, rds, st.clipper, clip);
  meters.reduction = st.clipper.meter.trough;
  meters.reductionHeld = st.clipper.meter.held;
  // 8. Decoder: (c, 2 c sin 2x) low-passed at 192 kHz, every second pair, low-passed at 96 kHz.
  if (links.decode) {
    if (!st.decoderRunning) {
      std::memset(st.decoderHistory, 0, sizeof st.decoderHistory);
      std::memset(&st.decoderLowpass, 0, sizeof st.decoderLowpass);
      st.decoderRunning = 1;
    }
    float lane[2][L];
    for (int i = 0; i < L; ++i) {
      lane[0][i] = composite[i];
      lane[1][i] = composite[i] * sub[i] * 2.0f;
    }
    for (int c = 0; c < 2; ++c)
      HistoryFir<L, chain::kDecoderTaps, 1, 0, 1>(lane[c], lane[c], st.decoderHistory[c], s.tables->decoderLowpass);
    StereoBlock<N> pairs;
    for (int j = 0; j < 2 * N; ++j) {
      pairs.s[2 * j] = lane[0][2 * j];
      pairs.s[2 * j + 1] = lane[1][2 * j];
    }
    kEncoderFilterKernels.For<N>().outputLowpassFir111Stereo64(pairs, pairs, st.decoderLowpass, *s.outputLowpass);
    for (int j = 0; j < 2 * N; ++j) {
      const float m = pairs.s[2 * j], d = pairs.s[2 * j + 1];
      decoded.s[2 * j] = m + d;
      decoded.s[2 * j + 1] = m - d;
    }
  } else {
    encoder::Zero<4 * N>(decoded.s);
    st.decoderRunning = 0;
  }
  // 9. Programme gain, 10. the sum.
  // With the pilot outside, a pilot and an RDS level rising together need
  // room at the pace of both.
  const float gainDown = !embed && pilotRising && rdsRising ? s.pilotStep + s.rdsStep : s.audioStep;
  // A rise goes a 64th slower than the pilot and the RDS fall: the two ramps
  // round apart in float by up to half a per cent (0.0011 of full scale over
  // a pilot of 20 kHz).
  float targets[L];
  encoder::Copy<L>(targets, gainTargets);
  if (std::isnan(st.audioGain)) std::fill_n(st.gainTargetHistory, chain::kClipperDelay, gainTargets[0]);
  encoder::RingDelay<chain::kClipperDelay, L>(targets, st.gainTargetHistory, st.gainHistoryPosition);
  st.gainHistoryPosition = encoder::RingDelayStep<chain::kClipperDelay, L>(st.gainHistoryPosition);
  for (int i = 0; i < L; ++i) targets[i] = std::min(targets[i], gainTargets[i]);
  const float gainUp = s.audioStep - s.audioStep / 64.0f;
  st.audioGain = LevelRampPerSample<L>(composite, composite, st.audioGain, targets, gainUp, gainDown);
  for (int i = 0; i < L; ++i) mpx[i] = composite[i] + pilot[i] + rds[i];
  // 11. MPX power measurement and control (with the estimate of 6).
  power.estimateControl(*links.power, *links.powerSettings, powerTerms, mpx, *links.powerFeed, *links.gate,
                        links.gated, *links.powerSchedule);
  // 12. The spectrum and the histogram run off the audio thread (the chain's analysis tap).
  // 13. MPX peak meter.
  const float blockPeak = PeakMaxAbs<N>(mpx);
  meters.peak = MaxPs(meters.peak * meter::PeakDecay<N>(), blockPeak);
  if (meters.holdTimer == 0.0f) meters.held *= meter::HeldRelease<N>();
  if (meters.peak >= meters.held) {
    meters.held = meters.peak;
    meters.holdTimer = meter::kHoldSeconds;
  } else {
    meters.holdTimer = MaxPs(0.0f, meters.holdTimer - meter::HoldDecrement<N>());
  }
}

}  // namespace brelvox::BRELVOX_ISA_NS
