#include <algorithm>
#include <cmath>

#include "chain/stages/mono_detect.h"
#include "dsp/block_math_isa.h"
#include "dsp/frame_runs_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

using chain::MonoDetectSettings;
using chain::MonoDetectState;

constexpr float kPi = 3.14159265f;
constexpr float kHalfPi = 1.57079633f;
constexpr float kQuarterPi = 0.785398163f;
constexpr float kTanEighthPi = 0.41421357f;
// 1 - exp(-ln 100 / (t 96000)) for 16 ms and 480 ms.
constexpr float kEnvelopeCoeff = 0.0029936677f;
constexpr float kAveragePanCoeff = 0.0000999336f;
constexpr float kQuietWeight = 0.01f;
constexpr float kQuietEnvelope = 0.01f;  // -40 dBFS
constexpr float kFadeStep = 0.0000520833346f;  // 1 / 19200
constexpr int kTickFrames = 96;
constexpr int kDecisionFrames = 1920;

// The pan angle of each frame's (l, r) in (-pi/2, pi/2], 0 for equal channels
// of either polarity: atan2(r, l) by the octant reduction and an odd
// polynomial, less pi/4, folded. Branch-free, the frames side by side.
template <int N>
void PanAngles(float* pan, const float* l, const float* r) {
  using Lanes = FloatLanes<fir::kVectorFloats>;
  using V = Lanes::V;
  const V zero = V{};
  const V one = zero + 1.0f;
  const V tanEighthPi = zero + kTanEighthPi;
  const V quarterPi = zero + kQuarterPi;
  const V halfPi = zero + kHalfPi;
  const V pi = zero + kPi;
  for (int i = 0; i < 2 * N; i += fir::kVectorFloats) {
    const V lv = Lanes::Load(l + i);
    const V rv = Lanes::Load(r + i);
    const V al = Lanes::Abs(lv);
    const V ar = Lanes::Abs(rv);
    const V hi = al > ar ? al : ar;
    const V lo = al > ar ? ar : al;
    const V a = hi == zero ? zero : lo / hi;
    const auto octant = a > tanEighthPi;
    const V z = octant ? (a - one) / (a + one) : a;
    const V base = octant ? quarterPi : zero;
    const V s = z * z;
    V t = base + z + z * s * (((0.080537446f * s - 0.13877685f) * s + 0.19977711f) * s - 0.3333295f);
    t = al < ar ? halfPi - t : t;
    t = lv < zero ? pi - t : t;
    t = rv < zero ? -t : t;
    V p = t - quarterPi;
    p = p <= -halfPi ? p + pi : p;
    p = p > halfPi ? p - pi : p;
    Lanes::Store(pan + i, p);
  }
}

// One 20 ms verdict; envelope below -40 dBFS freezes everything.
inline void Decide(MonoDetectState& st, const MonoDetectSettings& s) {
  if (st.envelope < kQuietEnvelope) return;
  if (std::fabs(st.deviation) > s.panmax || st.spread > s.threshold_s) {
    if (st.counter > -s.count)
      --st.counter;
    else
      st.mono = 0;
  } else if (st.spread < s.threshold_m) {
    if (st.counter < s.count)
      ++st.counter;
    else
      st.mono = 1;
  }
}

template <int N>
void MonoDetectProcess(StereoBlock<N>& out, MonoDetectState& st, const StereoBlock<N>& in,
                       const MonoDetectSettings& s, MonoDetectReport& report) {
  constexpr int kFrames = 2 * N;
  alignas(64) float left[kFrames], right[kFrames], pan[kFrames];
  for (int i = 0; i < kFrames; ++i) {
    left[i] = in.s[2 * i];
    right[i] = in.s[2 * i + 1];
  }
  PanAngles<N>(pan, left, right);
  // A lower count takes the counter into its range, so that the way back
  // is the new count's.
  st.counter = std::clamp(st.counter, -s.count, s.count);

  const bool monoAtStart = st.mono != 0;
  int switchIndex = kFrames;
  // Frame targets; any set means the fade runs.
  bool target[kFrames];
  bool anyTarget = false;
  float envelope = st.envelope, avgPan = st.avgPan, deviation = st.deviation, spread = st.spread;
  RunsToPeriod(
      kFrames, st.tickSamples, kTickFrames,
      [&](int first, int end) {
        const bool targetNow = st.mono != 0 && s.forcemono != 0;
        anyTarget = anyTarget || targetNow;
        for (int i = first; i < end; ++i) {
          const float al = std::fabs(left[i]);
          const float ar = std::fabs(right[i]);
          const float w = al + ar;
          envelope += ((al > ar ? al : ar) - envelope) * kEnvelopeCoeff;
          // Selected, not branched: the frames' conditions follow the programme.
          const bool live = w >= kQuietWeight;
          const float p = pan[i];
          // The weighted steps end at 1 (the frame's own value): a frame far
          // above full scale would otherwise step past it and diverge.
          const float panStep = std::min(w * kAveragePanCoeff, 1.0f);
          const float movedPan = avgPan + (p - avgPan) * panStep;
          avgPan = live && std::fabs(p) <= s.avgpan_max ? movedPan : avgPan;
          const float d = p - avgPan;
          const float c = std::min(w * kEnvelopeCoeff, 1.0f);
          const float movedDeviation = deviation + c * (d - deviation);
          const float movedSpread = spread + c * (std::fabs(d - movedDeviation) - spread);
          deviation = live ? movedDeviation : deviation;
          spread = live ? movedSpread : spread;
          target[i] = targetNow;
        }
      },
      [&](int i) {
        // A 1 ms tick; every 20th a verdict.
        if (st.phase + kTickFrames < kDecisionFrames) {
          st.phase += kTickFrames;
          return;
        }
        st.phase = st.phase + kTickFrames - kDecisionFrames;
        st.envelope = envelope;
        st.deviation = deviation;
        st.spread = spread;
        Decide(st, s);
        if ((st.mono != 0) != monoAtStart && switchIndex == kFrames) switchIndex = i;
        target[i] = st.mono != 0 && s.forcemono != 0;
        anyTarget = anyTarget || target[i];
      });
  st.envelope = envelope;
  st.avgPan = avgPan;
  st.deviation = deviation;
  st.spread = spread;

  if (st.mix == 0.0f && !anyTarget) {
    if (&out != &in) out = in;
  } else {
    float mix = st.mix;
    for (int i = 0; i < kFrames; ++i) {
      mix = target[i] ? mix + kFadeStep : mix - kFadeStep;
      mix = mix < 0.0f ? 0.0f : mix > 1.0f ? 1.0f : mix;
      const float l = in.s[2 * i];
      const float r = in.s[2 * i + 1];
      const float m = (l + r) * 0.5f;
      out.s[2 * i] = l + (m - l) * mix;
      out.s[2 * i + 1] = r + (m - r) * mix;
    }
    st.mix = mix;
  }
  report.monoAtEnd = st.mono;
  report.monoAtStart = monoAtStart ? 1 : 0;
  report.switchIndex = switchIndex;
}

template <int N>
constexpr chain::MonoDetectKernels<N> MakeMonoDetectKernels() {
  return {&MonoDetectProcess<N>};
}

}  // namespace

constinit const chain::MonoDetectKernelTable kMonoDetectKernels BRELVOX_PER_CHUNK_SIZE(MakeMonoDetectKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
