#include "chain/stages/stereo_enhancer.h"

#include <cmath>

#include "dsp/agc_blocks_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
void StereoEnhancerProcess(StereoBlock<N>& out, StereoEnhancerState& state, const StereoBlock<N>& in,
                           const StereoEnhancerSettings& s, StereoEnhancerReport& report) {
  constexpr int kFrames = 2 * N;
  if (!s.enabled) {
    state.meter = LaneMeterState<1>{};
    report = StereoEnhancerReport{};
    if (&out != &in) out = in;
    return;
  }
  alignas(64) float added[kFrames];
  float g = state.sideGain;
  for (int i = 0; i < kFrames; ++i) {
    const float l = in.s[2 * i];
    const float r = in.s[2 * i + 1];
    const float a = std::fabs(l);
    const float b = std::fabs(r);
    const float hi = MaxPs(a, b);
    const float lo = MinPs(a, b);
    float ratio = lo <= s.levelGate ? 1.0f : lo / MaxPs(s.levelGate, hi);
    if (ratio < s.ratioFloor) ratio = 1.0f;
    const float target = (1.0f - ratio) * s.width + 1.0f;
    const float up = g * s.riseStep;
    const float down = g * s.fallStep;
    g = MaxPs(MinPs(up, target), down);
    const float sum = l + r;
    const float difference = l - r;
    added[i] = (g - 1.0f) * std::fabs(difference);
    const float side = difference * g;
    out.s[2 * i] = (sum + side) * 0.5f;
    out.s[2 * i + 1] = (sum - side) * 0.5f;
  }
  state.sideGain = g;
  MeterBallisticsPeakGain<N>(added, state.meter, report.added);
}

template <int N>
constexpr StereoEnhancerKernels<N> MakeStereoEnhancerKernels() {
  return {&StereoEnhancerProcess<N>};
}

}  // namespace

constinit const StereoEnhancerKernelTable kStereoEnhancerKernels BRELVOX_PER_CHUNK_SIZE(MakeStereoEnhancerKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
