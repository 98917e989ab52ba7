#include <cmath>
#include <cstring>

#include "dsp/agc_blocks_isa.h"
#include "dsp/band_sum.h"
#include "dsp/iir_isa.h"
#include "dsp/tone_fx.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <class State>
void ClearHistory(State& state) {
  std::memset(&state.sections, 0, sizeof state.sections);
}

// The gain toward which a bass enhancer moves for the level v.
float BassTarget(float& level, const BassEnhancerSettings& s) {
  if (level <= 0.0f) level = 1.0f;
  const float r = s.threshold / level;
  const float boost = r > 0.0f ? 20.0f * std::log(r) / 2.30258509f : -9999.0f;
  const float b = MinPs(MaxPs(boost * s.efficiency, 0.0f), s.largestBoost);
  return std::pow(10.0f, b / 20.0f);
}

// Samples first..last (inclusive) of the gain toward target, never past it;
// gm1 receives gain - 1.
void BassGainRampSegment(int first, int last, float target, float& gain, const BassEnhancerSettings& s, float* gm1) {
  float g = gain;
  for (int i = first; i <= last; ++i) {
    g = g > target ? MaxPs(g * s.attackStep, target) : MinPs(g * s.releaseStep, target);
    gm1[i] = g - 1.0f;
  }
  gain = g;
}

template <int N>
void BassEnhancerBlock(StereoBlock<N>& out, const StereoBlock<N>& in, BassEnhancerState& st,
                       const BassEnhancerSettings& s, float& meter) {
  constexpr int kFrames = 2 * N;
  const int32_t phase = st.phase;
  st.phase = agc::AdvancePhase<N>(phase);
  if (!s.active) {
    meter = 1.0f;
    ClearHistory(st.lowPass);
    ClearHistory(st.allPass);
    if (&out != &in) out = in;
    return;
  }
  StereoBlock<N> low, pass;
  GuardedIirStereoCascadeEq<N>(low, in, st.lowPass, s.lowPass.sections);
  GuardedIirStereoCascade<N>(pass, in, st.allPass, s.allPass.sections);
  alignas(64) float gm1[kFrames];
  if (s.fixedMode) {
    st.gain = s.fixedGain;
    for (float& v : gm1) v = s.fixedGain - 1.0f;
  } else {
    alignas(64) float envelope[2 * kFrames];
    kBandSumKernels.halfWavePeakHold2N[ChunkSizeIndex(N)](low.s, st.sign, st.peak, st.held, envelope);
    float target = BassTarget(st.lastLevel, s);
    int start = 0;
    for (int k = kAgcControlPeriod - 1 - phase; k < kFrames; k += kAgcControlPeriod) {
      BassGainRampSegment(start, k, target, st.gain, s, gm1);
      const float linked = s.stereoLink ? MaxPs(envelope[2 * k], envelope[2 * k + 1]) : envelope[2 * k];
      st.lastLevel = MaxPs(linked, 1e-7f);
      target = BassTarget(st.lastLevel, s);
      start = k + 1;
    }
    BassGainRampSegment(start, kFrames - 1, target, st.gain, s, gm1);
  }
  for (int n = 0; n < kFrames; ++n)
    for (int c = 0; c < 2; ++c) out.s[2 * n + c] = pass.s[2 * n + c] + gm1[n] * low.s[2 * n + c];
  meter = st.gain;
}

// sin(x) for x in [-pi, pi], odd polynomial.
template <class T>
inline T SinPoly(T x) {
  const T z = x * x;
  T p = T{} + 1.6059044e-10f;
  p = p * z + -2.505210838544172e-8f;
  p = p * z + 2.7557319223985893e-6f;
  p = p * z + -1.0f / 5040.0f;
  p = p * z + 1.0f / 120.0f;
  p = p * z + -1.0f / 6.0f;
  p = p * z + 1.0f;
  return x * p;
}

// Per channel: y = c0 x[n-3] + c1 x[n-2] + c2 x[n-1] + c3 x[n] (no feedback),
// wrapped to one period and shaped by the sine; added to the input delayed
// by two frames (balance <= 0) or one.
template <int N>
void TrebleExciterBlock(StereoBlock<N>& out, const StereoBlock<N>& in, TrebleExciterState& st,
                        const DriveBalanceCoeffs& s) {
  if (!s.enabled) {
    st = TrebleExciterState{};
    out = in;
    return;
  }
  constexpr int kValues = 4 * N;
  constexpr int kWidth = fir::kVectorFloats;
  using L = FloatLanes<kWidth>;
  using V = L::V;
  static_assert(kValues % kWidth == 0);
  // The values whose taps or dry value reach before the block: they read a
  // short join of the history and the block's start, the rest the block.
  constexpr int kHead = (6 + kWidth - 1) / kWidth * kWidth;
  static_assert(kHead <= kValues);
  alignas(64) float x[6 + kHead];  // the three frames before the block, then its start
  std::memcpy(x, st.history, sizeof st.history);
  std::memcpy(x + 6, in.s, sizeof(float) * kHead);
  alignas(64) float d[4 + kHead];  // the two delayed frames, then the block's start
  std::memcpy(d, st.delay, sizeof st.delay);
  std::memcpy(d + 4, in.s, sizeof(float) * kHead);
  const int dryOffset = s.balance <= 0.0f ? 0 : 2;
  const float c0 = s.gains[0], c1 = s.gains[1], c2 = s.gains[2], c3 = s.gains[3];
  const float curveGain = s.curveGain;
  // taps[0] is x[n-3] of the first value; dry, its dry value.
  auto values = [&](float* y, const float* taps, const float* dry) {
    V v = c0 * L::Load(taps);
    v = v + c1 * L::Load(taps + 2);
    v = v + c2 * L::Load(taps + 4);
    v = v + c3 * L::Load(taps + 6);
    const V k = L::RoundToNearestInteger(v * 0.159154943f);
    const V r = (v - k * 6.2831855f) - k * -1.7484555e-7f;
    L::Store(y, L::Load(dry) + curveGain * SinPoly(r));
  };
  for (int i = 0; i < kHead; i += kWidth) values(out.s + i, x + i, d + i + dryOffset);
  for (int i = kHead; i < kValues; i += kWidth) values(out.s + i, in.s + i - 6, in.s + i - 4 + dryOffset);
  std::memcpy(st.history, in.s + kValues - 6, sizeof st.history);
  std::memcpy(st.delay, in.s + kValues - 4, sizeof st.delay);
}

template <int N>
void RunEq(StereoBlock<N>& out, const StereoBlock<N>& in, ToneFxState& st, const EqSettings& eq,
           EqPosition position) {
  if (st.eqPosition != position) ClearHistory(st.eq);
  GuardedIirStereoCascadeEq<N>(out, in, st.eq, eq.coeffs.sections);
  st.eqPosition = position;
}

template <int N>
void ToneFxBlock(StereoBlock<N>& out, const StereoBlock<N>& in, ToneFxState& st, const ToneFxSettingsRecord& s,
                 ToneFxMeters& m) {
  if (!s.stageOn) {
    m.bassGain[0] = m.bassGain[1] = 1.0f;
    for (BassEnhancerState& b : st.bass) {
      ClearHistory(b.lowPass);
      ClearHistory(b.allPass);
    }
    st.treble = TrebleExciterState{};
    st.eqPosition = EqPosition::kNone;
    out = in;
    return;
  }
  // x is the latest block: in, out, or y where the exciter cannot run in
  // place; the others run in out.
  const StereoBlock<N>* x = &in;
  StereoBlock<N> y;
  if (s.eq.active && s.eqFirst) {
    RunEq<N>(out, *x, st, s.eq, EqPosition::kFirst);
    x = &out;
  }
  if (s.treble.enabled) {
    StereoBlock<N>& excited = x == &out ? y : out;
    TrebleExciterBlock<N>(excited, *x, st.treble, s.treble);
    x = &excited;
  } else {
    st.treble = TrebleExciterState{};
  }
  BassEnhancerBlock<N>(out, *x, st.bass[0], s.bass[0], m.bassGain[0]);
  BassEnhancerBlock<N>(out, out, st.bass[1], s.bass[1], m.bassGain[1]);
  if (s.eq.active && !s.eqFirst) RunEq<N>(out, out, st, s.eq, EqPosition::kLast);
  if (!s.eq.active) st.eqPosition = EqPosition::kNone;
}

template <int N>
constexpr ToneFxKernels<N> MakeToneFxKernels() {
  return {&ToneFxBlock<N>, &BassEnhancerBlock<N>, &TrebleExciterBlock<N>};
}

}  // namespace

constinit const ToneFxKernelTable kToneFxKernels BRELVOX_PER_CHUNK_SIZE(MakeToneFxKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
