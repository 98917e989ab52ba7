/*
 * Runs the Low Power clip chain on a 192 kHz block: low-pass, HF limiter, then final clipper. The
 * HF limiter copies each stereo frame into four lanes, filters them into a low and an HF pair,
 * limits the HF pair between two gain ramps and sums the pairs again. Whatever delay a limiter
 * form adds to the HF pair has to be given to the low pair too, or the sum would no longer line
 * up. Filter histories, ring positions and ramp gains persist in the state from block to block.
 */
#include "chain/stages/low_power_clip.h"

#include <cstring>

#include "chain/stages/trough_meter_isa.h"
#include "dsp/final_gain_kernels.h"
#include "dsp/history_fir_isa.h"
#include "dsp/iir_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

void HfHilbertReset(HfHilbertStepState& state, float* report) {
  state.meter = GainMeterIdle<2>();
  for (int i = 0; i < 4; ++i) report[i] = 1.0f;
}

// Both parts change in place; both leave 216 frames late.
template <int N>
void HfHilbertLimitStep(float* low, float* hf, HfHilbertStepState& st, const HfLimiterSettings& s, float* report) {
  constexpr int kFrames = 4 * N;
  constexpr int kFloats = 2 * kFrames;
  // This return leaves both parts undelayed, so they still match each other.
  if (!s.hilbertActive || !s.hilbertSets) {
    HfHilbertReset(st, report);
    return;
  }
  const auto& delay = kBlockDelayKernels.For<N>();
  alignas(64) float t[kFloats];
  std::memcpy(t, low, sizeof t);
  DelayFrames<kFrames>(low, t, st.lowLine);
  alignas(64) float d[kFloats];
  alignas(64) float q[kFloats];
  // The direct signal waits as long as the transformer takes, so that d and q describe the same
  // instant when the envelope is formed from them.
  DelayFrames<kFrames>(d, hf, st.hfDelay);
  delay.hilbertFir185Stereo128(q, hf, st.hilbert, s.hilbertSets->hilbert);
  alignas(64) float g[kFloats];
  EnvelopeGains<kFloats>(g, d, q);
  kHfLookaheadKernels.For<N>().meterBallisticsGainLookahead4x(g, st.meter, report);
  for (int i = 0; i < kFloats; ++i) t[i] = g[i] * d[i];
  HistoryFir<kFrames, HfLowpass33::kCount, 1>(t, t, st.lowpassHistory, s.hilbertSets->lowpass33.taps);
  delay.delayLine108Stereo128(hf, t, st.swap);
}

// The low part through the compensation ring, d frames late (1..961); the
// ring wraps at 961 + 4N frames.
template <int N>
void CompensationDelay(float* low, HfLimiter4xState& st, int32_t d) {
  constexpr int kFrames = 4 * N;
  constexpr int kRing = kHfCompensationRing<N>;
  int p = st.compensationPos;
  // The whole block is written before anything is read, since a delay shorter than the block reads
  // frames stored just now.
  for (int i = 0; i < kFrames; ++i) {
    const int w = (p + i) % kRing;
    st.compensation[w][0] = low[2 * i];
    st.compensation[w][1] = low[2 * i + 1];
  }
  // The remainder of a negative number is negative in C++, hence the added kRing. For N = 32, p =
  // 0 and d = 961 it gives -961 + 1089 = 128. The block just written fills 0 to 127, so even the
  // longest delay finds its frames intact.
  const int start = ((p - d) % kRing + kRing) % kRing;
  for (int i = 0; i < kFrames; ++i) {
    const int r = (start + i) % kRing;
    low[2 * i] = st.compensation[r][0];
    low[2 * i + 1] = st.compensation[r][1];
  }
  st.compensationPos = (p + kFrames) % kRing;
}

template <int N>
void HfClipperStep(float* hf, HfLimiter4xState& st, HfLimiter4xReport& report) {
  constexpr int kFrames = 4 * N;
  alignas(64) float r[kFrames];
  // The meter has to run before the clamp, which removes the overshoot it measures.
  FrameClipGains<kFrames>(r, hf, 1.0f);
  TroughMeter192<N>(r, st.clipMeter, report.clipper);
  for (int i = 0; i < 2 * kFrames; ++i) hf[i] = MinPs(1.0f, MaxPs(-1.0f, hf[i]));
}

template <int N>
void HfLimiterProcess(StereoBlock192<N>& out, HfLimiter4xState& st, const StereoBlock192<N>& in,
                      const HfLimiterSettings& s, HfLimiter4xReport& report) {
  constexpr int kFrames = 4 * N;
  // Switched off, the block passes without delay, the meters read 1.0 and the crossover histories
  // are cleared, so that switching on again starts the filters from rest.
  if (!s.enabled) {
    st.lookahead.meter = GainMeterIdle<2>();
    for (float& v : report.lookahead) v = 1.0f;
    st.clipMeter = {0.0f, 1.0f, 1.0f};
    report.clipper[0] = report.clipper[1] = 1.0f;
    HfHilbertReset(st.hilbert, report.hilbert);
    for (auto& section : st.sections) section = {};
    out = in;
    return;
  }
  // Any value other than kHfSectMode2 runs as kHfSectMode1.
  const int32_t arrangement = s.arrangement == kHfSectMode2 ? kHfSectMode2 : kHfSectMode1;
  if (arrangement != st.arrangement) {
    for (auto& section : st.sections) section = {};
    st.arrangement = arrangement;
  }
  // Lanes 0 and 1 become the low part's left and right, lanes 2 and 3 the HF part's. All start
  // from the same input and part only through the crossover's coefficients.
  QuadBlock192<N> q;
  for (int i = 0; i < kFrames; ++i) {
    q.s[4 * i] = q.s[4 * i + 2] = in.s[2 * i];
    q.s[4 * i + 1] = q.s[4 * i + 3] = in.s[2 * i + 1];
  }
  // kHfSectMode1 runs both crossover sections before the limiter. kHfSectMode2 runs one here and
  // the other after it, so its second section also filters what the limiter produced.
  if (arrangement == kHfSectMode1) {
    GuardedIirQuadCascade128<N>(q, q, st.sections[0], &s.crossover[0].sections[0]);
    GuardedIirQuadCascade128<N>(q, q, st.sections[1], &s.crossover[0].sections[1]);
  } else {
    GuardedIirQuadCascade128<N>(q, q, st.sections[2], &s.crossover[1].sections[0]);
  }
  StereoBlock192<N> low, hf;
  for (int i = 0; i < kFrames; ++i) {
    low.s[2 * i] = q.s[4 * i];
    low.s[2 * i + 1] = q.s[4 * i + 1];
    hf.s[2 * i] = q.s[4 * i + 2];
    hf.s[2 * i + 1] = q.s[4 * i + 3];
  }
  ApplyGainRamp128<N>(hf.s, hf.s, &st.driveGain, &s.driveTarget);
  switch (s.kind) {
    case kHflimHilbert:
      HfHilbertLimitStep<N>(low.s, hf.s, st.hilbert, s, report.hilbert);
      break;
    case kHflimLookahead: {
      StereoBlock192<N> limited;
      kHfLookaheadKernels.For<N>().lookaheadProcess4x(limited.s, hf.s, hf.s, st.lookahead, s.lookahead,
                                                      report.lookahead, nullptr);
      hf = limited;
      CompensationDelay<N>(low.s, st, s.lookahead.length);
      break;
    }
    case kHflimClipper:
      // The clamp works sample by sample and adds no delay, so the low part needs no compensation.
      HfClipperStep<N>(hf.s, st, report);
      break;
    default:
      break;
  }
  ApplyGainRamp128<N>(hf.s, hf.s, &st.postGain, &s.postTarget);
  for (int i = 0; i < kFrames; ++i) {
    q.s[4 * i] = low.s[2 * i];
    q.s[4 * i + 1] = low.s[2 * i + 1];
    q.s[4 * i + 2] = hf.s[2 * i];
    q.s[4 * i + 3] = hf.s[2 * i + 1];
  }
  if (arrangement == kHfSectMode2)
    GuardedIirQuadCascade128<N>(q, q, st.sections[3], &s.crossover[1].sections[1]);
  // The input was copied into q at the start and is not read again, which is why out may be the
  // same block as in.
  for (int i = 0; i < kFrames; ++i) {
    out.s[2 * i] = q.s[4 * i] + q.s[4 * i + 2];
    out.s[2 * i + 1] = q.s[4 * i + 1] + q.s[4 * i + 3];
  }
}

template <int N>
void LowPowerClipProcess(StereoBlock192<N>& out, LowPowerClipState& st, const StereoBlock192<N>& in,
                         const LowPowerClipSettings& s, HfLimiter4xReport& report) {
  const auto& clipper = kFinalClipperKernels.For<N>();
  StereoBlock192<N> x;
  clipper.ellipticLowpass(x, in, st.clip.lowpassIn, s.clip.lowpass);
  HfLimiterProcess<N>(x, st.hf, x, s.hf, report);
  clipper.clipAfterLimiter(out, x, st.clip, s.clip);
}

template <int N>
constexpr LowPowerClipKernels<N> MakeKernels() {
  return {&LowPowerClipProcess<N>, &HfLimiterProcess<N>};
}

}  // namespace

constinit const LowPowerClipKernelTable kLowPowerClipKernels BRELVOX_PER_CHUNK_SIZE(MakeKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
