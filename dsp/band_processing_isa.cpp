#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "dsp/agc_gain_isa.h"
#include "dsp/band_expander_isa.h"
#include "dsp/band_processing.h"
#include "dsp/lane_select_isa.h"
#include "dsp/stage_multiplier_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

constexpr int kLanes = kBandRecordFloats;

// Per-block factors of the level meter at 1500 blocks per second.
constexpr float kLevelMeterFall = 0.98476666f;
constexpr float kLevelMeterHeldFall = 0.9697654f;

// The values of one stretch of frames between period boundaries.
struct PeriodValues {
  int32_t start;
  float threshold[kLanes];  // effective threshold times the voice multiplier
  float attack[kBandCount];
  float voiceOutput[kBandCount];
};

// A block of 2N frames holds at most this many period boundaries.
template <int N>
constexpr int kMaxBoundaries = 2 * N / kAgcControlPeriod + 1;

const float* AnalysisValues(const BandAnalysisTable& table, int first, int frames) {
  if (first >= frames) return table.final;
  if (table.count < 2) return table.values[0];
  int k = 0;
  while (k + 1 < table.count && table.start[k + 1] <= first) ++k;
  return table.values[k];
}

// The effective threshold moves at most 0.2 dB per period toward the target,
// the threshold offset by the weighted band balance (within the fidelity
// limit); the first time it is set to the target.
void BandThresholdPeriodStep(BandProcessState& state, const BandProcessRecord& s, const BandAnalysisTable& table,
                             int first, int frames) {
  const float* analysis = AnalysisValues(table, first, frames);
  for (int l = 0; l < kLanes; ++l) {
    float target = s.threshold[l];
    if (s.fidelityOn) {
      float q = analysis[l] * s.fidelityWeight[l];
      q = MinOrSecond(q, s.fidelityLimit);
      q = MaxOrSecond(q, -s.fidelityLimit);
      target = target * std::pow(10.0f, q / 20.0f);
    }
    const float old = state.threshold[l];
    state.threshold[l] =
        state.thresholdSet ? MaxOrSecond(old * s.thresholdDown, MinOrSecond(old * s.thresholdUp, target)) : target;
  }
  state.thresholdSet = 1;
}

// The attack factor of each band one step toward the voice or the normal
// factor, kept between the two.
void AttackPeriodStep(float* attack, const BandAttackRecord& r, bool voice) {
  for (int b = 0; b < kBandCount; ++b) {
    const float goal = voice ? r.voice[b] : r.normal[b];
    float a = attack[b];
    if (a < goal) a = MinOrSecond(a * r.up[b], goal);
    else if (a > goal) a = MaxOrSecond(a * r.down[b], goal);
    const float low = MinOrSecond(r.normal[b], r.voice[b]);
    const float high = MaxOrSecond(r.normal[b], r.voice[b]);
    attack[b] = MinOrSecond(MaxOrSecond(a, low), high);
  }
}

void Snapshot(PeriodValues& v, int start, const BandProcessState& state) {
  v.start = start;
  for (int l = 0; l < kLanes; ++l) v.threshold[l] = state.threshold[l] * state.voiceThreshold.current[l / 2];
  std::memcpy(v.attack, state.attack, sizeof v.attack);
  std::memcpy(v.voiceOutput, state.voiceOutput.current, sizeof v.voiceOutput);
}

template <int N>
void BandLevelMeterMaxHold(const BandBlock<N>& level, BandPeakMeterState& m, BandMeterRecord& record) {
  BandHoldMeter<N, true>(level.s, m.peak, m.held, m.hold, kLevelMeterFall, kLevelMeterHeldFall, record);
}

void Disable(BandProcessState& state, BandProcessMeters& meters) {
  for (int l = 0; l < kLanes; ++l) meters.gated[l] = 1;
  state.levelMeter = BandPeakMeterState{};
  meters.level = BandMeterRecord{};
  for (int l = 0; l < kLanes; ++l) {
    state.gainMeter.hold[l] = 0.0f;
    state.gainMeter.trough[l] = state.gainMeter.held[l] = 1.0f;
    meters.gain.value[l] = meters.gain.held[l] = 1.0f;
  }
  state.thresholdSet = 0;
}

template <int N>
struct BandGainFrames {
  const int32_t* boundary;
  int boundaries;
  int periods;
  const PeriodValues* period;
  const float (*attack)[kLanes];  // per period and lane
};

// The gate and the gain of G adjacent lanes (from lane `first`), the lanes
// side by side: every lane takes both roads and selects. The lanes of a band
// stay in one group. With Active < G only the first Active lanes are read
// and written; the others run on zeros.
template <int G, int Active = G>
struct BandGainGroup {
  using V = typename agc::LaneVector<G>::F;
  using I = typename agc::LaneVector<G>::I;
  int first;
  V g, average, gateMax, gateAverage, gateThreshold, deadBandUp, deadBandDown, release, sustainRelease;
  V averageSample, attack;
  // The average as the gate last changed: a gated lane's average stands
  // still, so its target reads this copy instead of waiting on the average
  // of the frame before.
  V heldAverage;
  I sustain, hold, gated;

  void Load(V& v, const float* p) const { agc::LoadLanes<Active>(v, p + first); }
  void Store(float* p, const V& v) const { agc::StoreLanes<Active>(p + first, v); }

  BandGainGroup(int firstLane, const BandProcessState& state, const BandProcessRecord& s, const float* attack0)
      : first(firstLane), gated{} {
    Load(g, state.gain);
    Load(average, state.averageGain);
    Load(gateMax, state.gateMax);
    Load(gateAverage, state.gateAverage);
    Load(gateThreshold, s.gateThreshold);
    Load(deadBandUp, s.deadBandUp);
    Load(deadBandDown, s.deadBandDown);
    Load(release, s.release);
    Load(sustainRelease, s.sustainRelease);
    Load(averageSample, s.averageSample);
    Load(attack, attack0);
    agc::LoadLanes<Active>(sustain, state.sustain + first);
    agc::LoadLanes<Active>(hold, s.sustainHold + first);
    heldAverage = average;
  }
  void GatePeriodEnd(float gateStep) {
    gateAverage = gateAverage + (gateMax - gateAverage) * gateStep;
    gateMax = V{};
    heldAverage = average;
  }
  void Gate(const float* levelFrame) {
    V linked;
    Load(linked, levelFrame);
    agc::LaneVector<G>::Link(linked);
    gateMax = gateMax > linked ? gateMax : linked;
    gated = gateAverage < gateThreshold;
  }
  void Step(const float* curveFrame, float* gainFrame, bool gateToAverage) {
    const V one = V{} + 1.0f;
    V c;
    Load(c, curveFrame);
    const V t = gated ? (gateToAverage ? heldAverage : g) : c;
#ifdef __AVX512F__
    if constexpr (G == 16) {
      StepMasks(t, one);
      Store(gainFrame, g);
      return;
    }
#endif
    const I rising = t >= g;
    const I left = sustain - 1 > 0 ? sustain - 1 : I{};
    const I counted = left < hold ? left : hold;
    sustain = rising ? counted : hold;
    // The release counts only on a rising lane, whose sustain is the counted
    // one: the choice of factor needs no wait for the comparison with the
    // gain. Both products ahead of it, off the recursion's path.
    const V released = counted > 0 ? g * sustainRelease : g * release;
    const V attacked = g * attack;
    const V up = (gated | (t > g * deadBandUp)) ? released : g;
    const V down = (gated | (t < g * deadBandDown)) ? attacked : g;
    const V next = rising ? (t < up ? t : up) : (t > down ? t : down);
    g = MinOrSecondLanes(one, next);
    const V moved = average + (g - average) * averageSample;
    average = gated ? average : moved;
    Store(gainFrame, g);
  }
#ifdef __AVX512F__
  // Step's gain as the selection among its four possible values, each
  // taken ahead of the comparisons of the gain (the same values: a min or
  // max of a selection is the selection of the mins or maxes), so the
  // recursion waits only on a product, a compare and two blends.
  void StepMasks(const V& t, const V& one) {
    const __m512 gz = reinterpret_cast<__m512>(g), tz = reinterpret_cast<__m512>(t);
    const __m512 onez = reinterpret_cast<__m512>(one);
    const __mmask16 gatedMask = _mm512_test_epi32_mask(reinterpret_cast<__m512i>(gated), reinterpret_cast<__m512i>(gated));
    const __mmask16 rising = _mm512_cmp_ps_mask(tz, gz, _CMP_GE_OS);
    const I left = sustain - 1 > 0 ? sustain - 1 : I{};
    const I counted = left < hold ? left : hold;
    sustain = reinterpret_cast<I>(_mm512_mask_blend_epi32(rising, reinterpret_cast<__m512i>(hold),
                                                          reinterpret_cast<__m512i>(counted)));
    const __mmask16 sustained = _mm512_cmpgt_epi32_mask(reinterpret_cast<__m512i>(counted), _mm512_setzero_si512());
    const __m512 released = _mm512_mask_blend_ps(sustained, _mm512_mul_ps(gz, reinterpret_cast<__m512>(release)),
                                                 _mm512_mul_ps(gz, reinterpret_cast<__m512>(sustainRelease)));
    const __m512 attacked = _mm512_mul_ps(gz, reinterpret_cast<__m512>(attack));
    const __mmask16 upMoves =
        gatedMask | _mm512_cmp_ps_mask(tz, _mm512_mul_ps(gz, reinterpret_cast<__m512>(deadBandUp)), _CMP_GT_OS);
    const __mmask16 downMoves =
        gatedMask | _mm512_cmp_ps_mask(tz, _mm512_mul_ps(gz, reinterpret_cast<__m512>(deadBandDown)), _CMP_LT_OS);
    const __m512 upHeld = agc::Min16(onez, agc::Min16(tz, gz));
    const __m512 upMoved = agc::Min16(onez, agc::Min16(tz, released));
    const __m512 downHeld = agc::Min16(onez, agc::Max16(tz, gz));
    const __m512 downMoved = agc::Min16(onez, agc::Max16(tz, attacked));
    const __m512 up = _mm512_mask_blend_ps(upMoves, upHeld, upMoved);
    const __m512 down = _mm512_mask_blend_ps(downMoves, downHeld, downMoved);
    g = reinterpret_cast<V>(_mm512_mask_blend_ps(rising, down, up));
    const V moved = average + (g - average) * averageSample;
    average = gated ? average : moved;
  }
#endif
  void Save(BandProcessState& state, bool* gatedOut) const {
    Store(state.gain, g);
    Store(state.averageGain, average);
    Store(state.gateMax, gateMax);
    Store(state.gateAverage, gateAverage);
    agc::StoreLanes<Active>(state.sustain + first, sustain);
    for (int l = 0; l < Active; ++l) gatedOut[first + l] = gated[l] != 0;
  }
};

// Steps 7 and 8 for every lane group, the groups' recursions interleaved
// frame by frame so that their latencies overlap.
template <int N, class... Groups>
void BandGainLanes(float* gains, const float* curve, const float* level, BandProcessState& state,
                   const BandProcessRecord& s, const BandGainFrames<N>& frames, bool* gatedOut, Groups... groups) {
  const float gateStep = s.gateAverage;
  const bool gateToAverage = s.gateToAverage != 0;
  for (int n = 0, p = 0, k = 0; n < 2 * N; ++n) {
    if (p + 1 < frames.periods && frames.period[p + 1].start <= n) {
      ++p;
      (groups.Load(groups.attack, frames.attack[p]), ...);
    }
    if (s.gateOn) {
      if (frames.boundary[k] == n) {
        (groups.GatePeriodEnd(gateStep), ...);
        ++k;
      }
      (groups.Gate(level + kLanes * n), ...);
    }
    (groups.Step(curve + kLanes * n, gains + kLanes * n, gateToAverage), ...);
  }
  if (s.gateOn && frames.boundaries > 0 && frames.boundary[frames.boundaries - 1] == 2 * N)
    (groups.GatePeriodEnd(gateStep), ...);
  (groups.Save(state, gatedOut), ...);
}

// Four lanes of a frame as one vector; a frame's 12 lanes are three.
using fast_math::F4;
using fast_math::I4;
typedef uint32_t U4 __attribute__((vector_size(16)));
constexpr int kQuads = kLanes / 4;

F4 Load4(const float* p) {
  F4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

void Store4(float* p, const F4& v) { __builtin_memcpy(p, &v, sizeof v); }

// While every band's ramp stands at its target, the ramp is the target on
// both lanes of the band for the whole block: lanes receives it and the
// result is true. Otherwise the ramp must run frame by frame.
bool SteadyRamp(float* lanes, float* current, const float* target) {
  for (int b = 0; b < kBandCount; ++b)
    if (!(current[b] == target[b])) return false;
  for (int b = 0; b < kBandCount; ++b) {
    current[b] = target[b];
    lanes[2 * b] = lanes[2 * b + 1] = target[b];
  }
  return true;
}

// The power curve 2^(k log2 v) of kValues values v (clamped ratios) with
// exponents k, in place, with the block forms of the fast log2 and exp2
// (the steps of BandPowerCurve, element for element), so that the steps of
// many values overlap instead of waiting on one another. The values left
// after the whole tiles run in short tiles, so that the last pads fewer.
// Out of line: both tile forms inlined slowed the 256-bit builds.
constexpr int kPowerTile = 96;
constexpr int kShortPowerTile = 32;

template <int kValues>
__attribute__((noinline)) void PowerCurveTile(float* v, const float* k) {
  fast_math::BlockLog2<kValues>(v);
  for (int j = 0; j < kValues; ++j) v[j] = k[j] * v[j];
  fast_math::BlockExp2<kValues>(v, v);
}

// The ratio of threshold t to level l, the level at least 1e-7, clamped to
// the power curve's range (a limit of 100 before the upper clamp would change
// no value, NaN included).
template <class V>
void ClampedRatio(V& r, const V& t, const V& l) {
  const V levelMin = V{} + 1e-7f, powMax = V{} + kFastPowRatioMax, powMin = V{} + kFastPowRatioMin;
  r = t / (l > levelMin ? l : levelMin);
  r = r < powMax ? r : powMax;
  r = r > powMin ? r : powMin;
}

// The clamped ratios of `frames` frames under one threshold per lane, two
// frames as vectors of the build's width (at most eight).
void ClampedRatios(float* ratio, const float* level, const float* threshold, int frames) {
  constexpr int kWidth = fir::kVectorFloats < 8 ? fir::kVectorFloats : 8;
  using L = FloatLanes<kWidth>;
  constexpr int kPairVectors = 2 * kLanes / kWidth;
  typename L::V pair[kPairVectors];
  for (int v = 0; v < kPairVectors; ++v)
    for (int j = 0; j < kWidth; ++j) pair[v][j] = threshold[(kWidth * v + j) % kLanes];
  int n = 0;
  for (; n + 2 <= frames; n += 2)
    for (int v = 0; v < kPairVectors; ++v) {
      typename L::V r;
      ClampedRatio(r, pair[v], L::Load(level + kLanes * n + kWidth * v));
      L::Store(ratio + kLanes * n + kWidth * v, r);
    }
  if (n < frames)
    for (int q = 0; q < kQuads; ++q) {
      F4 r;
      ClampedRatio(r, Load4(threshold + 4 * q), Load4(level + kLanes * n + 4 * q));
      Store4(ratio + kLanes * n + 4 * q, r);
    }
}

#ifndef __AVX512F__
// The lanes of a four-lane mask m: the lane of its p-th set bit at place p
// (packing), the number of its set bits below lane j at lane j (unpacking),
// lane j's bit as a lane mask, and the number of set bits.
struct LaneMaskTables {
  int32_t pack[16][4];
  int32_t unpack[16][4];
  int32_t select[16][4];
  int32_t count[16];
};
constexpr LaneMaskTables MakeLaneMaskTables() {
  LaneMaskTables t{};
  for (int m = 0; m < 16; ++m) {
    int set = 0;
    for (int j = 0; j < 4; ++j) {
      t.unpack[m][j] = set;
      t.select[m][j] = (m >> j & 1) ? -1 : 0;
      if (m >> j & 1) t.pack[m][set++] = j;
    }
    t.count[m] = set;
  }
  return t;
}
alignas(64) constexpr LaneMaskTables kLaneMasks = MakeLaneMaskTables();

I4 LoadI4(const int32_t* p) {
  I4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// The lanes of v in the order of the lane numbers 0-3 in index.
F4 PermuteLanes(F4 v, I4 index) {
#if defined(__clang__)
  // Clang's shuffle builtin takes constant indices only.
  F4 out;
  for (int j = 0; j < 4; ++j) out[j] = v[index[j] & 3];
  return out;
#else
  return __builtin_shuffle(v, index);
#endif
}

// Each pair's first lane in both of its lanes.
F4 FirstOfPairs(F4 v) { return __builtin_shufflevector(v, v, 0, 0, 2, 2); }

// The mask of the second lanes of the pairs in `pairs` whose bits equal
// their first lane's.
int TwinLanes(F4 v, int pairs) {
  U4 bits, first;
  __builtin_memcpy(&bits, &v, sizeof bits);
  const F4 firsts = FirstOfPairs(v);
  __builtin_memcpy(&first, &firsts, sizeof first);
  return _mm_movemask_ps(reinterpret_cast<__m128>(bits == first)) & pairs & 0xA;
}
#endif

#ifdef __AVX512F__
// Each pair's first lane in both of its lanes, over sixteen lanes (the
// masked form with every lane kept: GCC 12's unmasked one warns of its
// undefined source).
inline __m512 FirstOfPairs16(__m512 v) { return _mm512_maskz_moveldup_ps(__mmask16(0xFFFF), v); }
#endif

#ifdef __AVX2__
// The packing and unpacking lanes of an eight-lane mask as eight lane
// numbers in the nibbles of a word, and the number of set bits.
struct LaneMaskTables8 {
  uint32_t pack[256];
  uint32_t unpack[256];
  uint8_t count[256];
};
constexpr LaneMaskTables8 MakeLaneMaskTables8() {
  LaneMaskTables8 t{};
  for (int m = 0; m < 256; ++m) {
    int set = 0;
    for (int j = 0; j < 8; ++j) {
      t.unpack[m] |= uint32_t(set) << (4 * j);
      if (m >> j & 1) t.pack[m] |= uint32_t(j) << (4 * set++);
    }
    t.count[m] = uint8_t(set);
  }
  return t;
}
alignas(64) constexpr LaneMaskTables8 kLaneMasks8 = MakeLaneMaskTables8();

// The eight lane numbers of a table word.
inline __m256i LaneNumbers8(uint32_t word) {
  const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
  return _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(int(word)), shifts), _mm256_set1_epi32(7));
}

// TwinLanes over eight lanes.
inline int TwinLanes8(__m256 v, int pairs) {
  const __m256i same = _mm256_cmpeq_epi32(_mm256_castps_si256(v), _mm256_castps_si256(_mm256_moveldup_ps(v)));
  return _mm256_movemask_ps(_mm256_castsi256_ps(same)) & pairs & 0xAA;
}
#endif

// The target gain of every lane and frame: the ratio of the period's
// threshold to the level, clamped and raised to the lane's exponent. The
// curve is a function of the clamped ratio alone, and a lane's ratio often
// equals its own one frame before (the level moves only while a half-wave
// rises or at its end): such a lane keeps its curve from the frame before.
// The second lane of a band whose ratio and exponent are the first lane's
// (a linked band) takes the first lane's curve of the same frame. Only the
// other new ratios run through the power curve, packed four lanes at a time
// (eight and four with AVX2, all twelve with AVX-512) into whole tiles and
// unpacked after.
template <int N>
void BandTargetGains(float* curve, const float* level, const PeriodValues* period, int periods,
                     const LookaheadCurveTable& table) {
  constexpr int kVectors = 2 * N * kQuads;
  constexpr int kValues = BandBlock<N>::kValues;
  // Room for the short tiles' padding and the values after it (a vector's
  // worth), which packing writes and unpacking reads on lanes it leaves.
#ifdef __AVX512F__
  constexpr int kAfter = 16;
#else
  constexpr int kAfter = 8;
#endif
  constexpr int kPacked = (kValues + kShortPowerTile - 1) / kShortPowerTile * kShortPowerTile + kAfter;
  alignas(64) float ratio[kValues];
  for (int p = 0; p < periods; ++p) {
    const int start = period[p].start, end = p + 1 < periods ? period[p + 1].start : 2 * N;
    ClampedRatios(ratio + kLanes * start, level + kLanes * start, period[p].threshold, end - start);
  }
  alignas(64) float packed[kPacked], packedExponent[kPacked];
  int32_t at[kVectors];     // where each frame's lanes' new ratios start
  int32_t fresh[kVectors];  // and which lanes are new
  int32_t twin[kVectors];   // and which take the band's first lane
  int count = 0;
#if defined(__AVX512F__)
  // A frame's 12 lanes as one vector: compressed into the packed values and
  // expanded back under the mask of the new lanes.
  constexpr __mmask16 kFrameLanes = (1u << kLanes) - 1;
  const auto twinLanes = [](__m512 v, __mmask16 pairs) {
    const __m512i bits = _mm512_castps_si512(v);
    return _mm512_mask_cmpeq_epi32_mask(pairs & 0xAAA, bits, _mm512_castps_si512(FirstOfPairs16(v)));
  };
  const __m512 exponent16 = _mm512_maskz_loadu_ps(kFrameLanes, table.exponent);
  const __mmask16 pairs16 = twinLanes(exponent16, kFrameLanes);
  __m512i previous16 =
      _mm512_xor_si512(_mm512_castps_si512(_mm512_maskz_loadu_ps(kFrameLanes, ratio)), _mm512_set1_epi32(-1));
  for (int n = 0; n < 2 * N; ++n) {
    const __m512 r = _mm512_maskz_loadu_ps(kFrameLanes, ratio + kLanes * n);
    const __m512i bits = _mm512_castps_si512(r);
    const __mmask16 t = twinLanes(r, pairs16);
    const __mmask16 m = _mm512_mask_cmpneq_epi32_mask(kFrameLanes & ~t, bits, previous16);
    previous16 = bits;
    _mm512_storeu_ps(packed + count, _mm512_maskz_compress_ps(m, r));
    _mm512_storeu_ps(packedExponent + count, _mm512_maskz_compress_ps(m, exponent16));
    at[n] = count;
    fresh[n] = m;
    twin[n] = t;
    count += __builtin_popcount(m);
  }
#elif defined(__AVX2__)
  // Lanes 0-7 as one vector, lanes 8-11 as another.
  const __m256 exponent8 = _mm256_loadu_ps(table.exponent);
  const F4 exponent4 = Load4(table.exponent + 8);
  // The second lanes of the bands whose two exponents are equal.
  const int pairs8 = TwinLanes8(exponent8, 0xFF);
  const int pairs4 = TwinLanes(exponent4, 0xF);
  // The first frame's ratios are compared with their own complements, so
  // they are all new.
  __m256i previous8 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ratio)),
                                       _mm256_set1_epi32(-1));
  U4 previous4;
  __builtin_memcpy(&previous4, ratio + 8, sizeof previous4);
  previous4 = ~previous4;
  for (int n = 0; n < 2 * N; ++n) {
    const float* r = ratio + kLanes * n;
    const __m256 r8 = _mm256_loadu_ps(r);
    const __m256i bits8 = _mm256_castps_si256(r8);
    const int t8 = TwinLanes8(r8, pairs8);
    const int m8 = (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(bits8, previous8))) ^ 0xFF) & ~t8;
    previous8 = bits8;
    const __m256i pack8 = LaneNumbers8(kLaneMasks8.pack[m8]);
    _mm256_storeu_ps(packed + count, _mm256_permutevar8x32_ps(r8, pack8));
    _mm256_storeu_ps(packedExponent + count, _mm256_permutevar8x32_ps(exponent8, pack8));
    at[2 * n] = count;
    fresh[2 * n] = m8;
    twin[2 * n] = t8;
    count += kLaneMasks8.count[m8];
    const F4 r4 = Load4(r + 8);
    U4 bits4;
    __builtin_memcpy(&bits4, &r4, sizeof bits4);
    const I4 same = bits4 == previous4;
    previous4 = bits4;
    const int t4 = TwinLanes(r4, pairs4);
    const int m4 = (_mm_movemask_ps(reinterpret_cast<__m128>(same)) ^ 0xF) & ~t4;
    const I4 pack4 = LoadI4(kLaneMasks.pack[m4]);
    Store4(packed + count, PermuteLanes(r4, pack4));
    Store4(packedExponent + count, PermuteLanes(exponent4, pack4));
    at[2 * n + 1] = count;
    fresh[2 * n + 1] = m4;
    twin[2 * n + 1] = t4;
    count += kLaneMasks.count[m4];
  }
#else
  F4 exponent[kQuads];
  int pairs[kQuads];
  for (int q = 0; q < kQuads; ++q) {
    exponent[q] = Load4(table.exponent + 4 * q);
    pairs[q] = TwinLanes(exponent[q], 0xF);
  }
  // The first frame's ratios are compared with their own complements, so
  // they are all new.
  U4 previous[kQuads];
  __builtin_memcpy(previous, ratio, sizeof previous);
  for (int q = 0; q < kQuads; ++q) previous[q] = ~previous[q];
  for (int n = 0; n < 2 * N; ++n)
    for (int q = 0; q < kQuads; ++q) {
      const int i = kQuads * n + q;
      const F4 r = Load4(ratio + 4 * i);
      U4 bits;
      __builtin_memcpy(&bits, &r, sizeof bits);
      const I4 same = bits == previous[q];
      previous[q] = bits;
      // Packed and counted, not branched: which lanes are new follows the
      // programme. The lanes after the new ones are written over next.
      const int t = TwinLanes(r, pairs[q]);
      const int m = (_mm_movemask_ps(reinterpret_cast<__m128>(same)) ^ 0xF) & ~t;
      const I4 pack = LoadI4(kLaneMasks.pack[m]);
      Store4(packed + count, PermuteLanes(r, pack));
      Store4(packedExponent + count, PermuteLanes(exponent[q], pack));
      at[i] = count;
      fresh[i] = m;
      twin[i] = t;
      count += kLaneMasks.count[m];
    }
#endif
  // Whole tiles, then short tiles, the last filled up with ones, as are the
  // values after the last tile.
  const int whole = count / kPowerTile * kPowerTile;
  const int end = whole + (count - whole + kShortPowerTile - 1) / kShortPowerTile * kShortPowerTile;
  for (int i = count; i < end + kAfter; ++i) packed[i] = packedExponent[i] = 1.0f;
  for (int i = 0; i < whole; i += kPowerTile) PowerCurveTile<kPowerTile>(packed + i, packedExponent + i);
  for (int i = whole; i < end; i += kShortPowerTile)
    PowerCurveTile<kShortPowerTile>(packed + i, packedExponent + i);
  // Every lane of the first frame is new or takes its band's first lane.
#if defined(__AVX512F__)
  __m512 last16 = _mm512_setzero_ps();
  for (int n = 0; n < 2 * N; ++n) {
    last16 = _mm512_mask_expand_ps(last16, __mmask16(fresh[n]), _mm512_loadu_ps(packed + at[n]));
    last16 = _mm512_mask_mov_ps(last16, __mmask16(twin[n]), FirstOfPairs16(last16));
    _mm512_mask_storeu_ps(curve + kLanes * n, kFrameLanes, last16);
  }
#elif defined(__AVX2__)
  const __m256i laneBits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  __m256 last8 = _mm256_setzero_ps();
  F4 last4 = {};
  for (int n = 0; n < 2 * N; ++n) {
    const int m8 = fresh[2 * n];
    const __m256 unpacked8 =
        _mm256_permutevar8x32_ps(_mm256_loadu_ps(packed + at[2 * n]), LaneNumbers8(kLaneMasks8.unpack[m8]));
    const __m256i select8 = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(m8), laneBits), laneBits);
    last8 = _mm256_blendv_ps(last8, unpacked8, _mm256_castsi256_ps(select8));
    const int t8 = twin[2 * n];
    const __m256i twin8 = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(t8), laneBits), laneBits);
    last8 = _mm256_blendv_ps(last8, _mm256_moveldup_ps(last8), _mm256_castsi256_ps(twin8));
    _mm256_storeu_ps(curve + kLanes * n, last8);
    const int m4 = fresh[2 * n + 1];
    const F4 unpacked4 = PermuteLanes(Load4(packed + at[2 * n + 1]), LoadI4(kLaneMasks.unpack[m4]));
    last4 = LoadI4(kLaneMasks.select[m4]) ? unpacked4 : last4;
    last4 = LoadI4(kLaneMasks.select[twin[2 * n + 1]]) ? FirstOfPairs(last4) : last4;
    Store4(curve + kLanes * n + 8, last4);
  }
#else
  F4 last[kQuads] = {};
  for (int n = 0; n < 2 * N; ++n)
    for (int q = 0; q < kQuads; ++q) {
      const int i = kQuads * n + q;
      const int m = fresh[i];
      const F4 unpacked = PermuteLanes(Load4(packed + at[i]), LoadI4(kLaneMasks.unpack[m]));
      last[q] = LoadI4(kLaneMasks.select[m]) ? unpacked : last[q];
      last[q] = LoadI4(kLaneMasks.select[twin[i]]) ? FirstOfPairs(last[q]) : last[q];
      Store4(curve + 4 * i, last[q]);
    }
#endif
}

template <int N>
void BandStageProcessB(BandBlock<N>& out, const BandBlock<N>& in, BandProcessState& state, const BandProcessRecord& s,
                       BandProcessMeters& meters, const BandAnalysisTable& table, const MonoDetectorState& mono) {
  constexpr int kFrames = 2 * N;
  if (!s.enabled) {
    out = in;
    Disable(state, meters);
    return;
  }
  auto voiceAt = [&](int f) { return f < mono.changeFrame ? mono.monoBefore : mono.monoNow; };

  // Period boundaries: the frames 96 - phase + 96 k of this block; one at
  // frame 2N starts the next block's first period.
  int32_t boundary[kMaxBoundaries<N> + 1];
  int boundaries = 0;
  for (int f = kAgcControlPeriod - state.phase; f <= kFrames; f += kAgcControlPeriod) boundary[boundaries++] = f;
  boundary[boundaries] = kFrames + 1;

  // Steps 1 to 3 and 11: the period values of every stretch of the block.
  PeriodValues period[kMaxBoundaries<N> + 1];
  int periods = 0;
  if (!state.thresholdSet) BandThresholdPeriodStep(state, s, table, 0, kFrames);
  Snapshot(period[periods++], 0, state);
  for (int k = 0; k < boundaries; ++k) {
    const int f = boundary[k];
    const bool voice = voiceAt(f);
    BandThresholdPeriodStep(state, s, table, f, kFrames);
    UpdateStageIfChanged(s.voiceThreshold, state.voiceThreshold, voice);
    AttackPeriodStep(state.attack, s.attack, voice);
    UpdateStageIfChanged(s.voiceOutput, state.voiceOutput, voice);
    if (f < kFrames) Snapshot(period[periods++], f, state);
  }

  // Step 4, drive; step 5, level and level meter.
  BandBlock<N> x, level;
  float driveLanes[kLanes];
  if (SteadyRamp(driveLanes, state.driveRamp, s.drive))
    for (int n = 0; n < kFrames; ++n)
      for (int q = 0; q < kQuads; ++q) Store4(x.s + kLanes * n + 4 * q, Load4(driveLanes + 4 * q) * Load4(in.s + kLanes * n + 4 * q));
  else
    BandRamp<N>(x.s, in.s, state.driveRamp, s.drive);
  const AgcDetectorMemory memory{mono.monoBefore ? s.voiceLength : 1, mono.monoNow ? s.voiceLength : 1,
                                 mono.changeFrame};
  if (s.peakMode) HalfWaveDetector<kLanes, kFrames, true>(level.s, x.s, state.peakDetector, s.peakDetector, memory);
  else HalfWaveDetector<kLanes, kFrames, false>(level.s, x.s, state.meanDetector, s.meanDetector, memory);
  BandLevelMeterMaxHold<N>(level, state.levelMeter, meters.level);

  // Step 6: the target gains.
  BandBlock<N> curve;
  BandTargetGains<N>(curve.s, level.s, period, periods, s.curve);

  // Steps 7 and 8: gate and gain per lane and frame, in groups of lanes.
  float attackLanes[kMaxBoundaries<N> + 1][kLanes];
  for (int p = 0; p < periods; ++p)
    for (int l = 0; l < kLanes; ++l) attackLanes[p][l] = period[p].attack[l / 2];
  BandGainFrames<N> frames{boundary, boundaries, periods, period, attackLanes};
  BandBlock<N> gains;
  bool gated[kLanes] = {};
#if defined(__AVX512F__)
  BandGainLanes<N>(gains.s, curve.s, level.s, state, s, frames, gated,
                   BandGainGroup<16, kLanes>(0, state, s, attackLanes[0]));
#elif defined(__AVX__)
  BandGainLanes<N>(gains.s, curve.s, level.s, state, s, frames, gated, BandGainGroup<8>(0, state, s, attackLanes[0]),
                   BandGainGroup<4>(8, state, s, attackLanes[0]));
#else
  BandGainLanes<N>(gains.s, curve.s, level.s, state, s, frames, gated, BandGainGroup<4>(0, state, s, attackLanes[0]),
                   BandGainGroup<4>(4, state, s, attackLanes[0]), BandGainGroup<4>(8, state, s, attackLanes[0]));
#endif

  // Step 9: meters.
  for (int l = 0; l < kLanes; ++l) meters.gated[l] = gated[l];
  kBandMeterKernels.template For<N>().minHoldBandMeter(gains, state.gainMeter, meters.gain);

  // Steps 10 and 11: gain, output gain, voice output.
  float outputLanes[kLanes];
  const bool steadyOutput = SteadyRamp(outputLanes, state.outputRamp, s.output);
  if (!steadyOutput) {
    for (int i = 0; i < BandBlock<N>::kValues; ++i) x.s[i] = x.s[i] * gains.s[i];
    BandRamp<N>(out.s, x.s, state.outputRamp, s.output);
  }
  float voiceLanes[kMaxBoundaries<N> + 1][kLanes];
  for (int p = 0; p < periods; ++p)
    for (int l = 0; l < kLanes; ++l) voiceLanes[p][l] = period[p].voiceOutput[l / 2];
  for (int n = 0, p = 0; n < kFrames; ++n) {
    if (p + 1 < periods && period[p + 1].start <= n) ++p;
    for (int q = 0; q < kQuads; ++q) {
      const int i = kLanes * n + 4 * q;
      const F4 v = steadyOutput ? Load4(outputLanes + 4 * q) * (Load4(x.s + i) * Load4(gains.s + i)) : Load4(out.s + i);
      Store4(out.s + i, v * Load4(voiceLanes[p] + 4 * q));
    }
  }
  state.phase = (state.phase + kFrames) % kAgcControlPeriod;
}

template <int N>
constexpr BandProcessKernels<N> MakeBandProcessKernels() {
  return {&BandStageProcessB<N>};
}

}  // namespace

constinit const BandProcessKernelTable kBandProcessKernels BRELVOX_PER_CHUNK_SIZE(MakeBandProcessKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
