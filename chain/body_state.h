// State of the chain body's own steps: the input gate detector and the two
// operate cross-fades.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/gain_ramp.h"

namespace brelvox {

struct GateDetector {
  double sums[2];     // sums of squares of the current 1 ms window
  int32_t position;   // 0..95
  float envelope[2];
  uint8_t gated;
  int32_t release;    // countdown of windows at or above the threshold
};

// The operate switch's cross-fade between processed and dry audio.
// 0 new chain, 1 fading in, 2 processing, 3 fading out, 4 bypassed. The state
// and the switch as last read are atomics: the readiness query reads them on
// the settings side.
enum FadeState : int32_t { kFadeNew = 0, kFadeIn = 1, kFadeProcessing = 2, kFadeOut = 3, kFadeBypassed = 4 };

struct OperateSwitchFade {
  std::atomic<int32_t> state{kFadeNew};
  std::atomic<uint8_t> on{0};
  CrossfadeState weight{1.0f, 1.0f};  // target, current

  // Once per block before it is rendered: the transition for the switch.
  void Step(bool switchOn) {
    on.store(switchOn ? 1 : 0, std::memory_order_relaxed);
    switch (state.load(std::memory_order_relaxed)) {
      case kFadeNew:
        Enter(switchOn ? kFadeProcessing : kFadeBypassed);
        weight = switchOn ? CrossfadeState{1.0f, 1.0f} : CrossfadeState{0.0f, 0.0f};
        break;
      case kFadeIn: weight.target = 1.0f; break;   // a fade finishes before it reverses
      case kFadeOut: weight.target = 0.0f; break;
      case kFadeProcessing:
        if (!switchOn) {
          Enter(kFadeOut);
          weight.target = 0.0f;
        }
        break;
      case kFadeBypassed:
        if (switchOn) {
          Enter(kFadeIn);
          weight.target = 1.0f;
        }
        break;
    }
  }
  // Whether Step(switchOn) would leave the fade settled at a position other
  // than 0, so that the block stays the processed one.
  bool KeepsProcessed(bool switchOn) const {
    return switchOn && state.load(std::memory_order_relaxed) == kFadeProcessing &&
           weight.position == weight.target && weight.position != 0.0f;
  }
  // After the block: a fade that reached its end.
  void Settle() {
    const int32_t s = state.load(std::memory_order_relaxed);
    if (s == kFadeIn && weight.position == 1.0f) Enter(kFadeProcessing);
    if (s == kFadeOut && weight.position == 0.0f) Enter(kFadeBypassed);
  }
  bool Ready() const {
    return state.load(std::memory_order_relaxed) != kFadeBypassed || on.load(std::memory_order_relaxed) != 0;
  }

 private:
  void Enter(int32_t s) { state.store(s, std::memory_order_relaxed); }
};

// The loudness cross-fade's mode for the final limiter from the block's first
// and last weight: 0 processed, 2 dry, 1 fading.
inline int32_t LoudnessFadeMode(float first, float last) {
  if (first == 1.0f && last == 1.0f) return 0;
  if (first == 0.0f && last == 0.0f) return 2;
  return 1;
}

}  // namespace brelvox
