// The AGC detectors and gain computer of one processing build (see
// dsp/agc_blocks.h), the lanes side by side as vector elements. Maxima and
// minima follow the vector rule: the second operand wins when either is NaN.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "dsp/agc_blocks_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

// --- detectors -------------------------------------------------------------------------

namespace agc {

typedef float F2 __attribute__((vector_size(8)));
typedef float F4 __attribute__((vector_size(16)));
typedef float F8 __attribute__((vector_size(32)));
typedef int32_t I2 __attribute__((vector_size(8)));
typedef int32_t I4 __attribute__((vector_size(16)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef float F16 __attribute__((vector_size(64)));
typedef int32_t I16 __attribute__((vector_size(64)));

// G lanes as one vector; Link gives every lane pair the larger of its two.
template <int G>
struct LaneVector;
template <>
struct LaneVector<2> {
  using F = F2;
  using I = I2;
  static void Link(F& y) {
    const F even = __builtin_shufflevector(y, y, 0, 0), odd = __builtin_shufflevector(y, y, 1, 1);
    y = even > odd ? even : odd;
  }
};
template <>
struct LaneVector<4> {
  using F = F4;
  using I = I4;
  static void Link(F& y) {
    const F even = __builtin_shufflevector(y, y, 0, 0, 2, 2), odd = __builtin_shufflevector(y, y, 1, 1, 3, 3);
    y = even > odd ? even : odd;
  }
};
template <>
struct LaneVector<8> {
  using F = F8;
  using I = I8;
  static void Link(F& y) {
    const F even = __builtin_shufflevector(y, y, 0, 0, 2, 2, 4, 4, 6, 6);
    const F odd = __builtin_shufflevector(y, y, 1, 1, 3, 3, 5, 5, 7, 7);
    y = even > odd ? even : odd;
  }
};
template <>
struct LaneVector<16> {
  using F = F16;
  using I = I16;
  static void Link(F& y) {
    const F even = __builtin_shufflevector(y, y, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14);
    const F odd = __builtin_shufflevector(y, y, 1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15);
    y = even > odd ? even : odd;
  }
};

// The first Active of a vector's lanes from and to memory; the others load
// as 0.
template <int Active, class V>
[[gnu::always_inline]] inline void LoadLanes(V& v, const void* p) {
  if constexpr (Active * 4 == sizeof(V)) {
    __builtin_memcpy(&v, p, sizeof v);
  } else {
#ifdef __AVX512F__
    static_assert(sizeof(V) == 64);
    v = reinterpret_cast<V>(_mm512_maskz_loadu_ps(__mmask16((1u << Active) - 1), p));
#else
    static_assert(Active * 4 == sizeof(V), "partial vectors need AVX-512");
#endif
  }
}
template <int Active, class V>
[[gnu::always_inline]] inline void StoreLanes(void* p, const V& v) {
  if constexpr (Active * 4 == sizeof(V)) {
    __builtin_memcpy(p, &v, sizeof v);
  } else {
#ifdef __AVX512F__
    _mm512_mask_storeu_ps(p, __mmask16((1u << Active) - 1), reinterpret_cast<__m512>(v));
#else
    static_assert(Active * 4 == sizeof(V), "partial vectors need AVX-512");
#endif
  }
}

// The detector's history of half-wave values, newest first, as vectors of
// the lanes.
template <class V, class I>
struct LaneHistory {
  V h[kAgcDetectorHistory];
  V At(int j) const { return h[j]; }
  void Put(int j, V v) { h[j] = v; }
  // Where a half-wave ended, the values move one older and newest enters.
  void Shift(I cross, V newest) {
    for (int j = kAgcDetectorHistory - 1; j > 0; --j) h[j] = cross ? h[j - 1] : h[j];
    h[0] = cross ? newest : h[0];
  }
  // The largest of e and the values j0 .. n - 1.
  V Largest(V e, int j0, int n) const {
    for (int j = j0; j < n; ++j) e = e > h[j] ? e : h[j];
    return e;
  }
};

#ifdef __AVX512F__
// The min and max instructions (a < b ? a : b, a > b ? a : b) on 512-bit
// vectors: the masked forms with every lane kept, as GCC 12's unmasked ones
// warn of their undefined source.
inline __m512 Min16(__m512 a, __m512 b) { return _mm512_maskz_min_ps(__mmask16(0xFFFF), a, b); }
inline __m512 Max16(__m512 a, __m512 b) { return _mm512_maskz_max_ps(__mmask16(0xFFFF), a, b); }

// The history of four lanes in 512-bit registers (upper lanes zero): only
// 512-bit operations reach the upper sixteen registers without AVX-512VL, and
// there the ten values stay out of memory. Each lane is blended and maximised
// as in a four-lane vector.
struct WideHistory4 {
  __m512 h[kAgcDetectorHistory];
  static __m512 Wide(F4 v) { return _mm512_zextps128_ps512(reinterpret_cast<__m128>(v)); }
  // The low four lanes (by shuffle: GCC 12 warns of the undefined source
  // inside the cast).
  static F4 Low(__m512 v) {
    const F16 f = reinterpret_cast<F16>(v);
    return __builtin_shufflevector(f, f, 0, 1, 2, 3);
  }
  F4 At(int j) const { return Low(h[j]); }
  void Put(int j, F4 v) { h[j] = Wide(v); }
  void Shift(I4 cross, F4 newest) {
    const __m512i c = _mm512_zextsi128_si512(reinterpret_cast<__m128i>(cross));
    const __mmask16 k = _mm512_test_epi32_mask(c, c);
    for (int j = kAgcDetectorHistory - 1; j > 0; --j) h[j] = _mm512_mask_blend_ps(k, h[j], h[j - 1]);
    h[0] = _mm512_mask_blend_ps(k, h[0], Wide(newest));
  }
  F4 Largest(F4 e, int j0, int n) const {
    __m512 m = Wide(e);
    for (int j = j0; j < n; ++j) m = Max16(m, h[j]);
    return Low(m);
  }
};
#endif

// The half-wave detector on G adjacent lanes of Lanes (from lane `first`),
// every lane side by side: each step is taken by all lanes and selected, so
// the lanes are the vector elements. With Active < G only the first Active
// lanes are read and written; the others run on zeros.
template <int G, int Lanes, int Frames, bool kPeak, int Active = G>
void HalfWaveDetectorLanes(float* out, const float* in, HalfWaveDetectorState<Lanes>& state, bool link,
                           int32_t before, int32_t after, int32_t changeFrame, int first) {
  using V = typename LaneVector<G>::F;
  using I = typename LaneVector<G>::I;
#ifdef __AVX512F__
  // Four lanes keep their history in 512-bit registers.
  using History = std::conditional_t<G == 4, WideHistory4, LaneHistory<V, I>>;
#else
  using History = LaneHistory<V, I>;
#endif
  V sign, running;
  I count;
  History h;
  LoadLanes<Active>(sign, state.sign + first);
  LoadLanes<Active>(running, state.running + first);
  LoadLanes<Active>(count, state.count + first);
  for (int j = 0; j < kAgcDetectorHistory; ++j) {
    V v;
    LoadLanes<Active>(v, state.history[j] + first);
    h.Put(j, v);
  }
  const V floor = V{} + kEnvelopeFloor;
  for (int i = 0; i < Frames; ++i) {
    const int32_t n = i < changeFrame ? before : after;
    V x;
    LoadLanes<Active>(x, in + Lanes * i + first);
    const V a = (V)((I)x & 0x7FFFFFFF);
    const I cross = sign * x < 0.0f;
    V e;
    if constexpr (kPeak) {
      h.Shift(cross, running);
      running = cross ? a : (running > a ? running : a);
      e = h.Largest(running, 0, n);
    } else {
      // A half-wave that ends before its first sample counts as silence.
      const V mean = count > 0 ? running / __builtin_convertvector(count, V) : V{};
      h.Shift(cross, mean);
      // The count saturates: hours of digital silence hold one half-wave.
      count = cross ? I{} + 1 : count - (count < 0x7FFFFFFF);
      running = cross ? a : running + a;
      e = h.Largest(h.At(0), 1, n);
    }
    sign = cross ? -sign : sign;
    // A level that overflowed (a half-wave's sum, a driven sample) counts as
    // the largest float: an infinity would leave the averages and the gate
    // fed by the envelope NaN for good.
    V y = meter::FiniteLevel(e > floor ? e : floor);
    if (link) LaneVector<G>::Link(y);
    StoreLanes<Active>(out + Lanes * i + first, y);
  }
  StoreLanes<Active>(state.sign + first, sign);
  StoreLanes<Active>(state.running + first, running);
  StoreLanes<Active>(state.count + first, count);
  for (int j = 0; j < kAgcDetectorHistory; ++j) StoreLanes<Active>(state.history[j] + first, h.At(j));
}

}  // namespace agc

// Completed half-waves enter the history newest first; the envelope is the
// largest of the newest `memory` completed values (and of the running peak in
// peak mode), floored at 1e-7 and at most the largest float, linked per band
// when asked. The lanes run in groups of eight (four without 256-bit
// vectors), with four or two left; with 512-bit vectors twelve lanes run as
// one.
template <int Lanes, int Frames, bool kPeak>
void HalfWaveDetector(float* out, const float* in, HalfWaveDetectorState<Lanes>& state, const AgcDetectorParams& params,
                      const AgcDetectorMemory& memory) {
  static_assert(Lanes == 2 || Lanes % 4 == 0);
  const int32_t periods = params.periods;
  const int32_t before = periods > memory.before ? periods : memory.before;
  const int32_t after = periods > memory.after ? periods : memory.after;
#ifdef __AVX512F__
  // The twelve band lanes as one 512-bit vector: one chain of steps in place
  // of two after another.
  if constexpr (Lanes == 12) {
    agc::HalfWaveDetectorLanes<16, Lanes, Frames, kPeak, Lanes>(out, in, state, params.link, before, after,
                                                                memory.changeFrame, 0);
    return;
  }
#endif
  // Eight lanes where the build has 256-bit vectors.
#ifdef __AVX__
  constexpr int kGroup = 8;
#else
  constexpr int kGroup = 4;
#endif
  int first = 0;
  for (; first + kGroup <= Lanes; first += kGroup)
    agc::HalfWaveDetectorLanes<kGroup, Lanes, Frames, kPeak>(out, in, state, params.link, before, after, memory.changeFrame,
                                                        first);
  constexpr int kRest = Lanes % kGroup;
  if constexpr (kRest != 0)
    agc::HalfWaveDetectorLanes<kRest, Lanes, Frames, kPeak>(out, in, state, params.link, before, after,
                                                            memory.changeFrame, first);
}

template <int N>
void HalfWavePeakDetector(float* out, const float* in, HalfWaveDetectorState<2>& state, const AgcDetectorParams& params,
                          const AgcDetectorMemory& memory) {
  HalfWaveDetector<2, 2 * N, true>(out, in, state, params, memory);
}
template <int N>
void HalfWaveMeanDetector(float* out, const float* in, HalfWaveDetectorState<2>& state, const AgcDetectorParams& params,
                          const AgcDetectorMemory& memory) {
  HalfWaveDetector<2, 2 * N, false>(out, in, state, params, memory);
}
template <int N>
void HalfWavePeakDetector4(float* out, const float* in, HalfWaveDetectorState<4>& state,
                           const AgcDetectorParams& params, const AgcDetectorMemory& memory) {
  HalfWaveDetector<4, 2 * N, true>(out, in, state, params, memory);
}
template <int N>
void HalfWaveMeanDetector4(float* out, const float* in, HalfWaveDetectorState<4>& state,
                           const AgcDetectorParams& params, const AgcDetectorMemory& memory) {
  HalfWaveDetector<4, 2 * N, false>(out, in, state, params, memory);
}

// The end of a 96-sample control period: the automatic attack from the
// averages and the gate decision from the period maximum.
template <int Bands>
inline void AgcControlPeriodEnd(AgcGainState<Bands>& state, const AgcGainSettings<Bands>& s, float* attackMeter) {
  constexpr int kLanes = 2 * Bands;
  AgcControlState<kLanes>& c = state.control;
  if (s.autoattMode != kAutoattOff) {
    for (int l = 0; l < kLanes; ++l) {
      float w;
      if (s.autoattMode == kAutoattInput) {
        const float divisor = c.inputAverage[l] < 1e-12f ? 1e-12f : c.inputAverage[l];
        w = c.reference[l] / divisor;
      } else {
        w = c.gainAverage[l] / state.gain[l];
      }
      float d = w < 1e-12f ? -240.0f : 20.0f * std::log10(w);
      if (s.autoattSym) d = std::fabs(d);
      const float u = MinPs(MaxPs((d - s.autoattStart[l]) * s.autoattScale[l], 0.0f), 1.0f);
      const float speed = s.attackSpeed[l] + s.autoattRange[l] * u;
      attackMeter[l] = speed;
      c.attackFactor[l] = std::exp(-speed * 1.1992631e-6f);
    }
  }
  if (s.gateOn)
    for (int l = 0; l < kLanes; ++l) {
      state.gated[l] = s.gateLevel[l] > c.periodMax[l];
      c.periodMax[l] = 0.0f;
    }
}

// Moves the voice factor of every band once, at control frame k.
template <int Bands>
inline void AgcVoiceStep(AgcGainState<Bands>& state, const AgcGainSettings<Bands>& s, bool mono) {
  for (int b = 0; b < Bands; ++b)
    MonoStepMove(state.voice[b], state.voiceTarget[b], state.voiceUp[b], state.voiceDown[b], s.voiceTarget[b],
                 s.voiceUp[b], s.voiceDown[b], mono);
}

namespace agc {

// The gain law's targets t = clamp(T / D)^r = 2^(r log2 x) of Frames frames
// of Lanes lanes, in place over the thresholds T, from the envelopes D and
// the lanes' exponents r. The envelope and the threshold hold between
// half-waves and control points, so a frame's ratios often equal the
// previous frame's bit for bit: such a frame takes that frame's targets, and
// the law runs on the frames with new ratios, packed. On four lanes of
// linked bands it runs on each band's first lane alone.
template <int Lanes, int Frames>
void GainLawTargets(float* t, const float* envelope, const float* exponents);

// Whether the two lanes of each band of four lanes hold the same thresholds,
// envelopes and exponents bit for bit (a linked band) on every frame.
template <int Frames>
bool TwinBands(const float* t, const float* envelope, const float* exponents) {
  I4 e, differ = {};
  __builtin_memcpy(&e, exponents, sizeof e);
  differ |= e ^ __builtin_shufflevector(e, e, 0, 0, 2, 2);
  for (int k = 0; k < Frames; ++k) {
    I4 a, b;
    __builtin_memcpy(&a, t + 4 * k, sizeof a);
    __builtin_memcpy(&b, envelope + 4 * k, sizeof b);
    differ |= (a ^ __builtin_shufflevector(a, a, 0, 0, 2, 2)) | (b ^ __builtin_shufflevector(b, b, 0, 0, 2, 2));
  }
  return !(differ[1] | differ[3]);
}

// Four lanes of linked bands: the law runs on each band's first lane, whose
// targets both lanes take.
template <int Frames>
void TwinBandTargets(float* t, const float* envelope, const float* exponents) {
  alignas(64) float t2[2 * Frames], e2[2 * Frames];
  // Two frames at a time, as vectors of four.
  auto firsts = [](const float* p) {
    F4 a, b;
    __builtin_memcpy(&a, p, sizeof a);
    __builtin_memcpy(&b, p + 4, sizeof b);
    return __builtin_shufflevector(a, b, 0, 2, 4, 6);
  };
  for (int k = 0; k < Frames; k += 2) {
    const F4 firstT = firsts(t + 4 * k), firstE = firsts(envelope + 4 * k);
    __builtin_memcpy(t2 + 2 * k, &firstT, sizeof firstT);
    __builtin_memcpy(e2 + 2 * k, &firstE, sizeof firstE);
  }
  const float e[2] = {exponents[0], exponents[2]};
  GainLawTargets<2, Frames>(t2, e2, e);
  for (int k = 0; k < Frames; k += 2) {
    F4 v;
    __builtin_memcpy(&v, t2 + 2 * k, sizeof v);
    const F4 low = __builtin_shufflevector(v, v, 0, 0, 1, 1), high = __builtin_shufflevector(v, v, 2, 2, 3, 3);
    __builtin_memcpy(t + 4 * k, &low, sizeof low);
    __builtin_memcpy(t + 4 * k + 4, &high, sizeof high);
  }
}

#ifdef __AVX512F__
// Bit i of m set: the number of bits set in bits 0..i, as byte i.
constexpr uint64_t MaskPrefixCounts(unsigned m) {
  uint64_t bytes = 0;
  for (int i = 0, n = 0; i < 8; ++i) {
    n += (m >> i) & 1;
    bytes |= uint64_t(n) << (8 * i);
  }
  return bytes;
}
inline constexpr auto kMaskPrefixCounts = [] {
  std::array<uint64_t, 256> table{};
  for (unsigned m = 0; m < 256; ++m) table[m] = MaskPrefixCounts(m);
  return table;
}();

// GainLawTargets on two lanes, eight frames (one 64-bit word each) a
// vector: the new frames are those whose word differs from the previous
// frame's, compressed into the packed ratios; each frame's targets are then
// taken by index from the eight packed words at or after its group's first.
template <int Frames>
void PairLaneTargets(float* t, const float* envelope, const float* exponents) {
  constexpr int kValues = 2 * Frames;
  constexpr int kGroups = Frames / 8;
  alignas(64) float u[kValues];
  alignas(64) uint64_t index[Frames];
  int start[kGroups];
  __m512i previous = _mm512_setzero_si512();
  int packed = 0;
  for (int g = 0; g < kGroups; ++g) {
    F16 r, e;
    __builtin_memcpy(&r, t + 16 * g, sizeof r);
    __builtin_memcpy(&e, envelope + 16 * g, sizeof e);
    r = r / e;
    r = r < kFastPowRatioMax ? r : F16{} + kFastPowRatioMax;
    r = r > kFastPowRatioMin ? r : F16{} + kFastPowRatioMin;
    const __m512i w = reinterpret_cast<__m512i>(r);
    if (g == 0) {  // the first frame is always new
      int64_t first;
      __builtin_memcpy(&first, &r, sizeof first);
      previous = _mm512_set1_epi64(~first);
    }
    const __mmask8 fresh = _mm512_cmpneq_epi64_mask(w, _mm512_maskz_alignr_epi64(0xFF, w, previous, 7));
    previous = w;
    _mm512_storeu_si512(u + 2 * packed, _mm512_maskz_compress_epi64(fresh, w));
    // Frame i of the group takes packed word packed - 1 + (new frames up to
    // i); the window starts at its first frame's word.
    const int skip = fresh & 1;
    start[g] = packed - 1 + skip;
    const __m512i counts = _mm512_maskz_cvtepu8_epi64(0xFF, _mm_cvtsi64_si128(int64_t(kMaskPrefixCounts[fresh])));
    _mm512_store_si512(index + 8 * g, _mm512_sub_epi64(counts, _mm512_set1_epi64(skip)));
    packed += __builtin_popcount(fresh);
  }
  const int count = (packed * 2 + 7) / 8 * 8;
  for (int i = packed * 2; i < count; ++i) u[i] = 1.0f;
  fast_math::BlockLog2<kValues>(u, count);
  const float exponent[8] = {exponents[0], exponents[1], exponents[0], exponents[1],
                             exponents[0], exponents[1], exponents[0], exponents[1]};
  for (int i = 0; i < count; i += 8)
    for (int j = 0; j < 8; ++j) u[i + j] = u[i + j] * exponent[j];
  fast_math::BlockExp2<kValues>(u, u, count);
  for (int g = 0; g < kGroups; ++g) {
    const __m512i words = _mm512_loadu_si512(u + 2 * start[g]);
    _mm512_storeu_si512(t + 16 * g, _mm512_maskz_permutexvar_epi64(0xFF, _mm512_load_si512(index + 8 * g), words));
  }
}
#endif

template <int Lanes, int Frames>
void GainLawTargets(float* t, const float* envelope, const float* exponents) {
  constexpr int kValues = Lanes * Frames;
  static_assert(Lanes % 2 == 0 && kValues % 8 == 0);
  if constexpr (Lanes == 4 && Frames % 2 == 0) {
    if (TwinBands<Frames>(t, envelope, exponents)) {
      TwinBandTargets<Frames>(t, envelope, exponents);
      return;
    }
  }
#ifdef __AVX512F__
  if constexpr (Lanes == 2 && Frames % 8 == 0) {
    PairLaneTargets<Frames>(t, envelope, exponents);
    return;
  }
#endif
  alignas(64) float x[kValues], u[kValues];
  for (int i = 0; i < kValues; ++i) x[i] = MaxPs(MinPs(t[i] / envelope[i], kFastPowRatioMax), kFastPowRatioMin);
  constexpr int kWords = Lanes / 2;  // one frame's ratios as 64-bit words
  uint64_t previous[kWords];
  __builtin_memcpy(previous, x, sizeof previous);
  previous[0] = ~previous[0];  // the first frame is always new
  int from[Frames];
  int packed = 0;
  for (int k = 0; k < Frames; ++k) {
    uint64_t w[kWords];
    __builtin_memcpy(w, x + Lanes * k, sizeof w);
    uint64_t differ = 0;
    for (int j = 0; j < kWords; ++j) {
      differ |= w[j] ^ previous[j];
      previous[j] = w[j];
    }
    packed += differ != 0;
    __builtin_memcpy(u + Lanes * (packed - 1), w, sizeof w);
    from[k] = packed - 1;
  }
  const int count = (packed * Lanes + 7) / 8 * 8;
  for (int i = packed * Lanes; i < count; ++i) u[i] = 1.0f;
  fast_math::BlockLog2<kValues>(u, count);
  float exponent[8];
  for (int j = 0; j < 8; ++j) exponent[j] = exponents[j % Lanes];
  for (int i = 0; i < count; i += 8)
    for (int j = 0; j < 8; ++j) u[i + j] = u[i + j] * exponent[j];
  fast_math::BlockExp2<kValues>(u, u, count);
  for (int k = 0; k < Frames; ++k) __builtin_memcpy(t + Lanes * k, u + Lanes * from[k], Lanes * sizeof(float));
}

}  // namespace agc

template <int N>
void GainLawTargets2(float* t, const float* envelope, const float* exponents) {
  agc::GainLawTargets<2, 2 * N>(t, envelope, exponents);
}
template <int N>
void GainLawTargets4(float* t, const float* envelope, const float* exponents) {
  agc::GainLawTargets<4, 2 * N>(t, envelope, exponents);
}

// The gain computer of one block of 2N frames of 2 * Bands lanes: the side
// chain (after drive) gives the envelope, threshold[k][lane] the threshold
// before the voice factor; writes the applied gains and the gated flags and
// attack speeds of the meter record, runs the gain meter (gainMeter: fast
// lanes, then held lanes) and advances the control phase.
template <int Bands, int N>
void AgcGainBlock(float* gains, const float* side, const float* threshold, AgcGainState<Bands>& state,
                  const AgcGainSettings<Bands>& s, const MonoDetectorState& mono, bool* gatedOut, float* attackMeter,
                  float* gainMeter) {
  constexpr int kLanes = 2 * Bands;
  constexpr int kValues = 2 * N * kLanes;
  static_assert(kValues % 16 == 0);
  alignas(64) float t[kValues];
  alignas(64) float envelope[kValues];

  // Threshold per frame: the voice factor moves once at each control frame,
  // which still uses the old factor.
  int frames[2 * N / kAgcControlPeriod + 1] = {};
  const int controls = agc::ControlFrames<N>(state.phase, frames);
  using V = typename agc::LaneVector<kLanes>::F;
  using I = typename agc::LaneVector<kLanes>::I;
  auto load = [](V& v, const float* p) { __builtin_memcpy(&v, p, sizeof v); };
  for (int next = 0, start = 0; next <= controls; ++next) {
    const int last = next < controls ? frames[next] : 2 * N - 1;
    V voice;
    for (int l = 0; l < kLanes; ++l) voice[l] = state.voice[l / 2];
    for (int k = start; k <= last; ++k) {
      V v;
      load(v, threshold + kLanes * k);
      v = v * voice;
      __builtin_memcpy(t + kLanes * k, &v, sizeof v);
    }
    if (next < controls) AgcVoiceStep(state, s, last < mono.changeFrame ? mono.monoBefore : mono.monoNow);
    start = last + 1;
  }
  state.phase = agc::AdvancePhase<N>(state.phase);

  const AgcDetectorMemory memory{mono.monoBefore ? s.smoothCount : 1, mono.monoNow ? s.smoothCount : 1,
                                 mono.changeFrame};
  if (s.peakMode)
    HalfWaveDetector<kLanes, 2 * N, true>(envelope, side, state.peakDetector, s.detector, memory);
  else
    HalfWaveDetector<kLanes, 2 * N, false>(envelope, side, state.meanDetector, s.detector, memory);

  agc::GainLawTargets<kLanes, 2 * N>(t, envelope, s.exponent);

  if (!s.gateOn)
    for (int l = 0; l < kLanes; ++l) state.gated[l] = false;
  if (s.autoattMode == kAutoattOff) {
    state.control.autoattStarted = false;
    for (int l = 0; l < kLanes; ++l) attackMeter[l] = s.attackSpeed[l];
  } else if (!state.control.autoattStarted) {
    state.control.autoattStarted = true;
    for (int l = 0; l < kLanes; ++l) {
      state.control.attackFactor[l] = s.attackFactor[l];
      attackMeter[l] = s.attackSpeed[l];
    }
  }
  const float* attack = s.autoattMode == kAutoattOff ? s.attackFactor : state.control.attackFactor;
  // The gains and the per-sample control step (averages of the open lanes,
  // the period maximum while the gate is on), all lanes side by side; the
  // period end runs on the state.
  AgcControlState<kLanes>& c = state.control;
  V g, att, deadUp, deadDown, releaseFactor, referenceCoeff, inputCoeff, gainCoeff;
  V reference, inputAverage, gainAverage, periodMax;
  I hold, sustain, open;
  load(g, state.gain);
  load(att, attack);
  load(deadUp, s.deadBandUp);
  load(deadDown, s.deadBandDown);
  load(releaseFactor, s.releaseFactor);
  load(referenceCoeff, s.referenceCoeff);
  load(inputCoeff, s.inputAverageCoeff);
  load(gainCoeff, s.gainAverageCoeff);
  load(reference, c.reference);
  load(inputAverage, c.inputAverage);
  load(gainAverage, c.gainAverage);
  load(periodMax, c.periodMax);
  __builtin_memcpy(&hold, state.hold, sizeof hold);
  __builtin_memcpy(&sustain, s.sustain, sizeof sustain);
  auto loadOpen = [&] {
    for (int l = 0; l < kLanes; ++l) open[l] = state.gated[l] ? 0 : -1;
  };
  loadOpen();
  int32_t counter = c.counter;
#ifdef __AVX512F__
  // Two or four lanes with the tests in mask registers: each test's lanes ANDed in
  // the compare, the selections and the open lanes' averages by mask, the
  // limits as minima (the same operations, fewer steps between one frame's
  // gain and the next).
  if constexpr (kLanes == 2 || kLanes == 4) {
    // The lanes in the low quarter of 512-bit vectors (the build has no
    // 128-bit mask forms), the others zero.
    auto low = [](const __m512& v) {
      const agc::F16 f = reinterpret_cast<agc::F16>(v);
      return reinterpret_cast<__m128>(__builtin_shufflevector(f, f, 0, 1, 2, 3));
    };
    auto loadLow = [](const void* p) {
      if constexpr (kLanes == 4) return _mm512_zextps128_ps512(_mm_loadu_ps(static_cast<const float*>(p)));
      else return _mm512_zextps128_ps512(_mm_castsi128_ps(_mm_loadl_epi64(static_cast<const __m128i*>(p))));
    };
    auto storeLow = [&](void* p, const __m512& v) {
      if constexpr (kLanes == 4) _mm_storeu_ps(static_cast<float*>(p), low(v));
      else _mm_storel_epi64(static_cast<__m128i*>(p), _mm_castps_si128(low(v)));
    };
    auto wide = [&](const auto& v) { return loadLow(&v); };
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512i zero = _mm512_setzero_si512();
    __m512 gm = wide(g), attm = wide(att), refm = wide(reference), inm = wide(inputAverage);
    __m512 gainm = wide(gainAverage), maxm = wide(periodMax);
    __m512i holdm = _mm512_castps_si512(wide(hold));
    const __m512i sustainm = _mm512_castps_si512(wide(sustain));
    const __m512 upm = wide(deadUp), downm = wide(deadDown), relm = wide(releaseFactor);
    const __m512 refc = wide(referenceCoeff), inc = wide(inputCoeff), gainc = wide(gainCoeff);
    auto openMask = [&] {
      __mmask16 m = 0;
      for (int l = 0; l < kLanes; ++l) m |= state.gated[l] ? 0 : 1 << l;
      return m;
    };
    __mmask16 openk = openMask();
    const bool gateOn = s.gateOn;
    for (int k = 0; k < 2 * N; ++k) {
      const __m512 target = loadLow(t + kLanes * k), d = loadLow(envelope + kLanes * k);
      const __mmask16 rising = _mm512_cmp_ps_mask(gm, target, _CMP_LE_OQ);
      const __m512i counted =
          _mm512_maskz_sub_epi32(_mm512_cmpgt_epi32_mask(holdm, zero), holdm, _mm512_set1_epi32(1));
      holdm = _mm512_mask_blend_epi32(rising, sustainm, counted);
      const __mmask16 released =
          _mm512_mask_cmp_ps_mask(_mm512_mask_cmpeq_epi32_mask(openk, counted, zero), target, gm * upm, _CMP_GT_OQ);
      const __mmask16 fallen = _mm512_mask_cmp_ps_mask(openk, target, gm * downm, _CMP_LT_OQ);
      const __m512 up = gm * relm, down = gm * attm;
      const __m512 riseTo = _mm512_mask_blend_ps(released, agc::Min16(agc::Min16(target, gm), one),
                                                 agc::Min16(agc::Min16(target, up), one));
      const __m512 fallTo = _mm512_mask_blend_ps(fallen, agc::Min16(agc::Max16(target, gm), one),
                                                 agc::Min16(agc::Max16(target, down), one));
      gm = _mm512_mask_blend_ps(rising, fallTo, riseTo);
      storeLow(gains + kLanes * k, gm);
      refm = _mm512_mask_add_ps(refm, openk, refm, refc * (d - refm));
      inm = _mm512_mask_add_ps(inm, openk, inm, inc * (d - inm));
      gainm = _mm512_mask_add_ps(gainm, openk, gainm, gainc * (gm - gainm));
      if (gateOn) maxm = agc::Max16(maxm, d);
      if (++counter < kAgcControlPeriod) continue;
      counter = 0;
      storeLow(state.gain, gm);
      storeLow(c.reference, refm);
      storeLow(c.inputAverage, inm);
      storeLow(c.gainAverage, gainm);
      storeLow(c.periodMax, maxm);
      AgcControlPeriodEnd(state, s, attackMeter);
      attm = loadLow(attack);
      maxm = loadLow(c.periodMax);
      openk = openMask();
    }
    storeLow(&g, gm);
    storeLow(&hold, _mm512_castsi512_ps(holdm));
    storeLow(&reference, refm);
    storeLow(&inputAverage, inm);
    storeLow(&gainAverage, gainm);
    storeLow(&periodMax, maxm);
  } else
#endif
  for (int k = 0; k < 2 * N; ++k) {
    V target, d;
    load(target, t + kLanes * k);
    load(d, envelope + kLanes * k);
    const I rising = g <= target;
    // The release is taken only on a rising lane, whose hold is the counted
    // one: its test needs no wait for the comparison with the gain.
    const I counted = hold > 0 ? hold - 1 : I{};
    hold = rising ? counted : sustain;
    const I released = open & (target > g * deadUp) & (counted == 0);
    const I fallen = open & (target < g * deadDown);
    // Each of the four candidates limited to 1 before the selections, which
    // pick per lane what selecting first would give, so the limits overlap
    // the tests.
    auto limit = [](const V& v) { return v < 1.0f ? v : V{} + 1.0f; };
    const V up = g * releaseFactor, down = g * att;
    const V riseTo = released ? limit(target < up ? target : up) : limit(target < g ? target : g);
    const V fallTo = fallen ? limit(target > down ? target : down) : limit(target > g ? target : g);
    g = rising ? riseTo : fallTo;
    __builtin_memcpy(gains + kLanes * k, &g, sizeof g);
    reference = open ? reference + referenceCoeff * (d - reference) : reference;
    inputAverage = open ? inputAverage + inputCoeff * (d - inputAverage) : inputAverage;
    gainAverage = open ? gainAverage + gainCoeff * (g - gainAverage) : gainAverage;
    if (s.gateOn) periodMax = periodMax > d ? periodMax : d;
    if (++counter < kAgcControlPeriod) continue;
    counter = 0;
    __builtin_memcpy(state.gain, &g, sizeof g);
    __builtin_memcpy(c.reference, &reference, sizeof reference);
    __builtin_memcpy(c.inputAverage, &inputAverage, sizeof inputAverage);
    __builtin_memcpy(c.gainAverage, &gainAverage, sizeof gainAverage);
    __builtin_memcpy(c.periodMax, &periodMax, sizeof periodMax);
    AgcControlPeriodEnd(state, s, attackMeter);
    load(att, attack);
    load(periodMax, c.periodMax);
    loadOpen();
  }
  c.counter = counter;
  __builtin_memcpy(state.gain, &g, sizeof g);
  __builtin_memcpy(state.hold, &hold, sizeof hold);
  __builtin_memcpy(c.reference, &reference, sizeof reference);
  __builtin_memcpy(c.inputAverage, &inputAverage, sizeof inputAverage);
  __builtin_memcpy(c.gainAverage, &gainAverage, sizeof gainAverage);
  __builtin_memcpy(c.periodMax, &periodMax, sizeof periodMax);
  for (int l = 0; l < kLanes; ++l) gatedOut[l] = state.gated[l];
  MeterBallisticsGainLanes<kLanes, 2 * N>(gains, state.gainMeter, gainMeter, agc::GainFastRise<N>(),
                                          agc::GainHeldRise<N>(), meter::HoldDecrement<N>());
}

}  // namespace brelvox::BRELVOX_ISA_NS
