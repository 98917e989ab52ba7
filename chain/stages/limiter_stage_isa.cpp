#include "chain/stages/limiter_stage.h"

#include <cmath>

#include "chain/stages/trough_meter_isa.h"
#include "dsp/final_gain_kernels.h"
#include "dsp/gain_ramp_kernels.h"
#include "dsp/iir_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

// The schedule's gain of every frame: 1.0 until frame 543 of its position,
// then the gain of the 32-frame segment that began 543 frames earlier.
template <int N>
void ApplySchedule(const GainSchedule36& schedule, float* block) {
  ScheduledGainRing ring;
  for (int i = 0; i < kScheduledGainSlots; ++i) ring.slot[i] = schedule.gains[i];
  ring.counter = schedule.position;
  ring.enabled = true;
  ApplySlotGain64<N>(ring, block);
}

template <int N>
void ApplyLoudnessGain(float* out, const float* in, const LoudnessGainReport& loudness) {
  constexpr int kFloats = 4 * N;
  if (out != in)
    for (int i = 0; i < kFloats; ++i) out[i] = in[i];
  if (loudness.segmented) {
    ApplySchedule<N>(loudness.schedule, out);
  } else {
    for (int i = 0; i < kFloats; ++i) out[i] *= loudness.gainLinear;
  }
}

typedef float F2 __attribute__((vector_size(8)));
typedef float F4 __attribute__((vector_size(16)));

// The MPX power of each channel, p = p + (x^2 - p) k, and the larger of the
// two per frame into slots 1 to 2N; slot 0 takes the previous block's last.
// The squares (Squares, into p) and the maxima over the whole block; the
// recursion frame by frame with both channels in one vector, run inside the
// pre-emphasis's recursion (they do not depend on each other).
template <int N>
void Squares(float* p, const float* x) {
  for (int i = 0; i < 4 * N; i += 4) {
    F4 v;
    __builtin_memcpy(&v, x + i, sizeof v);
    v = v * v;
    __builtin_memcpy(p + i, &v, sizeof v);
  }
}

template <int N>
void PreemphasisAndMpxPower(StereoBlock<N>& x, LimiterStageState<N>& st, const LimiterStageSettings& s, float* p,
                            float* slots) {
  constexpr int kValues = 4 * N;
  // Both powers in the lower half of a vector of four (zeros above), which
  // keeps them in a register from frame to frame instead of in memory.
  F4 q = {st.power[0], st.power[1], 0.0f, 0.0f};
  const F4 coef = {s.powerCoef, s.powerCoef, 0.0f, 0.0f};
  auto power = [&](int i) {
    F2 square;
    __builtin_memcpy(&square, p + i, sizeof square);
    q = q + (__builtin_shufflevector(square, F2{}, 0, 1, 2, 3) - q) * coef;
    return __builtin_shufflevector(q, q, 0, 1);
  };
  GuardedIirOnePoleStereo64Beside<N>(x, x, st.preemph, s.preemph, power, p);
  st.power[0] = q[0];
  st.power[1] = q[1];
  slots[0] = slots[2 * N];  // the previous block's last value
  for (int i = 0; i < kValues; i += 8) {
    F4 a, b;
    __builtin_memcpy(&a, p + i, sizeof a);
    __builtin_memcpy(&b, p + i + 4, sizeof b);
    const F4 left = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    const F4 right = __builtin_shufflevector(a, b, 1, 3, 5, 7);
    const F4 m = left > right ? left : right;
    __builtin_memcpy(slots + 1 + i / 2, &m, sizeof m);
  }
}

template <int N>
void LimiterProcess(StereoBlock192<N>& out, LimiterStageState<N>& st, const StereoBlock<N>& in,
                    const LimiterStageSettings& s, LimiterStageReport& report) {
  constexpr int kFrames = 2 * N;
  const LimiterStageLinks<N>& links = st.links;
  StereoBlock<N> x;
  ApplyGainRamp<N>(x.s, in.s, &st.inputDrive, &s.inputDriveGain);
  if (links.bassClipperAvailable && links.bassClipperAvailable->load(std::memory_order_relaxed))
    kBassClipperKernels.For<N>().process(x, *links.bass, x, *links.bassSettings, *links.bassReport);
  RestWhenSwitchedOn(st.hpOut, st.hpOutWasOn, s.hpOutOn);
  if (s.hpOutOn) GuardedIirBiquadCascade7<N>(x, x, st.hpOut, s.hpOut);
  ApplyGainRamp<N>(x.s, x.s, &st.mainDrive, &s.mainDriveGain);

  // The MPX power is of the block as driven.
  alignas(16) float power[4 * N];
  if (links.mpxPowerInput) Squares<N>(power, x.s);

  const MonoDetectReport stereo{0, 0, 2 * N};
  kMonoStepGainKernels.For<N>().apply(x, st.mono, {s.monoTarget, s.monoUpStep, s.monoDownStep},
                                      links.mono ? *links.mono : stereo);

  if (links.loudness && links.loudnessFade) {
    const LoudnessFadeRecord<N>& fade = *links.loudnessFade;
    if (fade.mode == 0) {
      ApplyLoudnessGain<N>(x.s, x.s, *links.loudness);
    } else if (fade.mode == 1) {
      StereoBlock<N> gained;
      ApplyLoudnessGain<N>(gained.s, x.s, *links.loudness);
      for (int i = 0; i < kFrames; ++i) {
        const float w = fade.weights[i];
        for (int c = 0; c < 2; ++c) x.s[2 * i + c] = (1.0f - w) * x.s[2 * i + c] + w * gained.s[2 * i + c];
      }
    }
  }
  if (links.mpxPowerSchedule) ApplySchedule<N>(*links.mpxPowerSchedule, x.s);
  RestWhenSwitchedOn(st.preemph, st.preemphWasOn, s.preemph.enabled);
  if (links.mpxPowerInput)
    PreemphasisAndMpxPower<N>(x, st, s, power, links.mpxPowerInput->slots);
  else
    GuardedIirOnePoleStereo64<N>(x, x, st.preemph, s.preemph);

  alignas(64) float r[kFrames];
  FrameClipGains<kFrames>(r, x.s, s.meterScale);
  MeterBallisticsGainB12<N>(r, st.meter96, report.meter96);

  const auto& resampler = kFinalResamplerKernels.For<N>();
  StereoBlock192<N> y;
  if (!s.resampler) {
    out = StereoBlock192<N>{};
    return;
  }
  const PackedResamplerTaps& taps = s.resampler->interpolator;
  if (s.clippermode != st.interpolatorPath) {
    st.interpolator = {};
    st.interpolatorPath = s.clippermode;
  }
  if (s.clippermode == kClipperModeLowPower) {
    resampler.upsample2x39(y.s, x.s, st.interpolator, taps);
    kLowPowerClipKernels.For<N>().process(y, *links.lowPower, y, *links.lowPowerSettings, *links.lowPowerReport);
  } else {
    StereoBlock<N> clipped;
    kHighPowerClipKernels.For<N>().process(clipped, *links.highPower, x, *links.highPowerSettings,
                                           *links.highPowerReport);
    resampler.upsample2x39(y.s, clipped.s, st.interpolator, taps);
  }
  ApplyGainRamp128<N>(out.s, y.s, &st.outputGain, &s.clipShareGain);
  alignas(64) float r192[2 * kFrames];
  FrameClipGains<2 * kFrames>(r192, out.s, 1.0f);
  TroughMeter192<N>(r192, st.meter192, report.meter192);
}

template <int N>
void LimiterDownsample(StereoBlock<N>& out, LimiterStageState<N>& st, const StereoBlock192<N>& in,
                       const LimiterStageSettings& s) {
  if (!s.resampler) {
    out = StereoBlock<N>{};
    return;
  }
  kFinalResamplerKernels.For<N>().decimate2x39(out.s, in.s, st.decimator, s.resampler->decimator);
}

template <int N>
constexpr LimiterStageKernels<N> MakeKernels() {
  return {&LimiterProcess<N>, &LimiterDownsample<N>};
}

}  // namespace

constinit const LimiterStageKernelTable kLimiterStageKernels BRELVOX_PER_CHUNK_SIZE(MakeKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
