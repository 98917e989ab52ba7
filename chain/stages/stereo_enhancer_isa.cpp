/*
 * Splits a block into left and right, derives a target side gain per frame with vectors, lets a
 * scalar loop follow it at a limited rate, then applies the gain and meters what it added. The
 * side gain and the meter state carry from block to block, so the blocks of a stream must come in
 * order. The table at the end offers this process function per chunk size.
 */
#include "chain/stages/stereo_enhancer.h"

#include <cmath>

#include "dsp/agc_blocks_isa.h"
#include "dsp/block_math_isa.h"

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
  using Lanes = FloatLanes<fir::kVectorFloats>;
  using V = Lanes::V;
  constexpr int kStep = fir::kVectorFloats;
  alignas(64) float left[kFrames], right[kFrames], target[kFrames], added[kFrames];
  // All of in is read here before out is written, which lets both be the same block.
  for (int i = 0; i < kFrames; ++i) {
    left[i] = in.s[2 * i];
    right[i] = in.s[2 * i + 1];
  }
  // The balance of each frame gives its target gain; frames side by side.
  const V one = V{} + 1.0f;
  const V gate = V{} + s.levelGate;
  const V ratioFloor = V{} + s.ratioFloor;
  for (int i = 0; i < kFrames; i += kStep) {
    const V a = Lanes::Abs(Lanes::Load(left + i));
    const V b = Lanes::Abs(Lanes::Load(right + i));
    const V hi = Lanes::MaxOrSecond(a, b);
    const V lo = Lanes::MinOrSecond(a, b);
    // With gate 0.1, floor 0.2 and levels 0.8 and 0.2 the ratio is 0.25, so width 1 gives target
    // 1.75. Ratio 1 means target 1, no boost.
    V ratio = lo <= gate ? one : lo / Lanes::MaxOrSecond(gate, hi);
    ratio = ratio < ratioFloor ? one : ratio;
    Lanes::Store(target + i, (one - ratio) * s.width + one);
  }
  // The side gain's recursion alone, frame by frame.
  float g = state.sideGain;
  for (int i = 0; i < kFrames; ++i) {
    const float up = g * s.riseStep;
    const float down = g * s.fallStep;
    // Each gain needs the one before it, so this loop stays scalar. The steps multiply, so a gain
    // of zero could not rise again.
    g = MaxPs(MinPs(up, target[i]), down);
    target[i] = g;
  }
  state.sideGain = g;
  const float* gain = target;
  for (int i = 0; i < kFrames; i += kStep) {
    const V l = Lanes::Load(left + i);
    const V r = Lanes::Load(right + i);
    const V gv = Lanes::Load(gain + i);
    const V sum = l + r;
    const V difference = l - r;
    Lanes::Store(added + i, (gv - 1.0f) * Lanes::Abs(difference));
    // The sum L + R is kept: 0.8 and 0.2 at gain 1.5 become 0.95 and 0.05, with 0.3 metered as
    // added.
    const V side = difference * gv;
    Lanes::Store(left + i, (sum + side) * 0.5f);
    Lanes::Store(right + i, (sum - side) * 0.5f);
  }
  for (int i = 0; i < kFrames; ++i) {
    out.s[2 * i] = left[i];
    out.s[2 * i + 1] = right[i];
  }
  MeterBallisticsPeakGain<N>(added, state.meter, report.added);
}

template <int N>
constexpr StereoEnhancerKernels<N> MakeStereoEnhancerKernels() {
  return {&StereoEnhancerProcess<N>};
}

}  // namespace

constinit const StereoEnhancerKernelTable kStereoEnhancerKernels BRELVOX_PER_CHUNK_SIZE(MakeStereoEnhancerKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
