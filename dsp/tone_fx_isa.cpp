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
    out = in;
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
inline float SinPoly(float x) {
  const float z = x * x;
  float p = 1.6059044e-10f;
  p = p * z + -2.505210838544172e-8f;
  p = p * z + 2.7557319223985893e-6f;
  p = p * z + -1.0f / 5040.0f;
  p = p * z + 1.0f / 120.0f;
  p = p * z + -1.0f / 6.0f;
  p = p * z + 1.0f;
  return x * p;
}

template <int N>
void TrebleExciterBlock(StereoBlock<N>& out, const StereoBlock<N>& in, TrebleExciterState& st,
                        const DriveBalanceCoeffs& s) {
  if (!s.enabled) {
    out = in;
    return;
  }
  const float* c = s.gains;
  const bool twoFrames = s.balance <= 0.0f;
  for (int n = 0; n < 2 * N; ++n)
    for (int ch = 0; ch < 2; ++ch) {
      const float x = in.s[2 * n + ch];
      float y = c[0] * st.history[0][ch];
      y = y + c[1] * st.history[1][ch];
      y = y + c[2] * st.history[2][ch];
      y = y + c[3] * x;
      const float k = std::nearbyint(y * 0.159154943f);
      const float r = (y - k * 6.2831855f) - k * -1.7484555e-7f;
      const float dry = twoFrames ? st.delay[0][ch] : st.delay[1][ch];
      out.s[2 * n + ch] = dry + s.curveGain * SinPoly(r);
      st.history[0][ch] = st.history[1][ch];
      st.history[1][ch] = st.history[2][ch];
      st.history[2][ch] = x;
      st.delay[0][ch] = st.delay[1][ch];
      st.delay[1][ch] = x;
    }
}

template <int N>
void RunEq(StereoBlock<N>& block, ToneFxState& st, const EqSettings& eq, EqPosition position) {
  if (st.eqPosition != position) ClearHistory(st.eq);
  StereoBlock<N> y;
  GuardedIirStereoCascadeEq<N>(y, block, st.eq, eq.coeffs.sections);
  block = y;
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
    st.eqPosition = EqPosition::kNone;
    out = in;
    return;
  }
  StereoBlock<N> x = in, y;
  if (s.eq.active && s.eqFirst) RunEq<N>(x, st, s.eq, EqPosition::kFirst);
  if (s.treble.enabled) {
    TrebleExciterBlock<N>(y, x, st.treble, s.treble);
    x = y;
  }
  BassEnhancerBlock<N>(y, x, st.bass[0], s.bass[0], m.bassGain[0]);
  BassEnhancerBlock<N>(x, y, st.bass[1], s.bass[1], m.bassGain[1]);
  if (s.eq.active && !s.eqFirst) RunEq<N>(x, st, s.eq, EqPosition::kLast);
  if (!s.eq.active) st.eqPosition = EqPosition::kNone;
  out = x;
}

template <int N>
constexpr ToneFxKernels<N> MakeToneFxKernels() {
  return {&ToneFxBlock<N>, &BassEnhancerBlock<N>, &TrebleExciterBlock<N>};
}

}  // namespace

constinit const ToneFxKernelTable kToneFxKernels BRELVOX_PER_CHUNK_SIZE(MakeToneFxKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
