#include <cmath>

#include "chain/stages/mono_detect.h"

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

// atan2(r, l) by the octant reduction and an odd polynomial.
inline float PanAtan2(float l, float r) {
  const float al = std::fabs(l);
  const float ar = std::fabs(r);
  const float hi = al > ar ? al : ar;
  const float lo = al > ar ? ar : al;
  const float a = hi == 0.0f ? 0.0f : lo / hi;
  float z = a;
  float base = 0.0f;
  if (a > kTanEighthPi) {
    z = (a - 1.0f) / (a + 1.0f);
    base = kQuarterPi;
  }
  const float s = z * z;
  float t = base + z + z * s * (((0.080537446f * s - 0.13877685f) * s + 0.19977711f) * s - 0.3333295f);
  if (al < ar) t = kHalfPi - t;
  if (l < 0.0f) t = kPi - t;
  if (r < 0.0f) t = -t;
  return t;
}

// The pan angle in (-pi/2, pi/2]: 0 for equal channels of either polarity.
inline float PanAngle(float l, float r) {
  float p = PanAtan2(l, r) - kQuarterPi;
  if (p <= -kHalfPi) p += kPi;
  if (p > kHalfPi) p -= kPi;
  return p;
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
  const bool monoAtStart = st.mono != 0;
  int switchIndex = kFrames;
  // Frame targets, packed; any set bit means the fade runs.
  bool target[kFrames];
  bool anyTarget = false;
  for (int i = 0; i < kFrames; ++i) {
    const float l = in.s[2 * i];
    const float r = in.s[2 * i + 1];
    const float al = std::fabs(l);
    const float ar = std::fabs(r);
    const float w = al + ar;
    st.envelope += ((al > ar ? al : ar) - st.envelope) * kEnvelopeCoeff;
    if (w >= kQuietWeight) {
      const float p = PanAngle(l, r);
      if (std::fabs(p) <= s.avgpan_max) st.avgPan += (p - st.avgPan) * (w * kAveragePanCoeff);
      const float d = p - st.avgPan;
      const float c = w * kEnvelopeCoeff;
      st.deviation += c * (d - st.deviation);
      st.spread += c * (std::fabs(d - st.deviation) - st.spread);
    }
    if (++st.tickSamples >= kTickFrames) {
      st.tickSamples = 0;
      if (st.phase + kTickFrames >= kDecisionFrames) {
        st.phase = st.phase + kTickFrames - kDecisionFrames;
        Decide(st, s);
        if ((st.mono != 0) != monoAtStart && switchIndex == kFrames) switchIndex = i;
      } else {
        st.phase += kTickFrames;
      }
    }
    target[i] = st.mono != 0 && s.forcemono != 0;
    anyTarget = anyTarget || target[i];
  }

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
