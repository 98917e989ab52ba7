/*
 * Turns the mono report into one gain per frame, stepped only at period ends, and can multiply
 * both channels by it. Both entries advance the same state by a block, so each block takes one
 * call.
 */
#include "chain/stages/mono_step_gain.h"
#include "dsp/agc_blocks_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

using chain::MonoStepGainSettings;
using chain::MonoStepGainState;

constexpr int kPeriod = 96;

// The gain of every frame; the gain moves after the last frame of each period,
// with the mono state of that frame.
template <int N>
void MonoStepGains(float* gains, MonoStepGainState& st, const MonoStepGainSettings& s, const MonoDetectReport& mono) {
  constexpr int kFrames = 2 * N;
  const int p = st.position % kPeriod;
  float g = st.gain;
  int k = 0;
  // With p = 90 the first boundary is frame 5, which still gets the old gain; frame 6 gets the
  // moved one.
  for (int boundary = kPeriod - 1 - p; boundary < kFrames; boundary += kPeriod) {
    for (; k <= boundary; ++k) gains[k] = g;
    // Without a switch the detector reports switchIndex as 2N, so every boundary takes
    // monoAtStart.
    const bool isMono = (boundary < mono.switchIndex ? mono.monoAtStart : mono.monoAtEnd) != 0;
    MonoStepMove(g, st.target, st.upStep, st.downStep, s.target, s.upStep, s.downStep, isMono);
  }
  for (; k < kFrames; ++k) gains[k] = g;
  st.gain = g;
  // Carries the open period into the next block: 90 plus 32 frames wraps to 26.
  st.position = (p + kFrames) % kPeriod;
}

template <int N>
void MonoStepGainApply(StereoBlock<N>& block, MonoStepGainState& st, const MonoStepGainSettings& s,
                       const MonoDetectReport& mono) {
  float gains[2 * N];
  MonoStepGains<N>(gains, st, s, mono);
  for (int k = 0; k < 2 * N; ++k) {
    block.s[2 * k] *= gains[k];
    block.s[2 * k + 1] *= gains[k];
  }
}

template <int N>
constexpr chain::MonoStepGainKernels<N> MakeMonoStepGainKernels() {
  return {&MonoStepGains<N>, &MonoStepGainApply<N>};
}

}  // namespace

constinit const chain::MonoStepGainKernelTable kMonoStepGainKernels BRELVOX_PER_CHUNK_SIZE(MakeMonoStepGainKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
