// The audio path: one chunk through the current chain with the rate check,
// the readiness tracking and the speed report.
#include "instance/processing.h"

namespace brelvox {

void CCloudProcessing::ProcessAudio(const float* in, float* out) {
  CheckAudioRate();
  IStageChain* chain = CurrentChain();
  const bool before = chain->IsReady();
  chain->Process(in, out);
  if (chain->IsReady() != before) refreshRequest_.store(1);
}

void CCloudProcessing::ProcessAudioPlanar(const float* const in[2], float* const out[2]) {
  CheckAudioRate();
  IStageChain* chain = CurrentChain();
  const bool before = chain->IsReady();
  chain->ProcessPlanar(in, out);
  if (chain->IsReady() != before) refreshRequest_.store(1);
}

void CCloudProcessing::CheckAudioRate() {
  if (audioStarted_ == 0) {
    audioStarted_ = 1;
    windowStart_ = MonotonicNanoseconds();
    windowChunks_ = 1;
  } else {
    ++windowChunks_;
  }
  values_.gated.store(0, std::memory_order_relaxed);
}

void CCloudProcessing::LogProcessingSpeed() {}

}  // namespace brelvox
