// The audio path: one chunk through the current chain inside its tracing
// activity, with the input-rate check, the readiness tracking and, in file
// mode, the count behind the speed report. Runs on the host's audio thread:
// nothing here allocates, locks, waits or throws of its own; the rate warning
// goes through the ring logger.
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/log.h"
#include "instance/processing.h"

namespace brelvox {
namespace {

constexpr int64_t kRateWindowNs = 10'000'000'000;
constexpr int kNominalRate = 48000;

// Frames per second over a window: chunks / whole milliseconds x N x 1000,
// with a 32-bit float result.
float WindowRate(uint32_t chunks, int64_t elapsedNs, int32_t frames) {
  const int64_t ms = elapsedNs / 1'000'000;
  const float perMs = static_cast<float>(chunks) / static_cast<float>(ms) * static_cast<float>(frames);
  return static_cast<float>(perMs * 1000.0);
}

}  // namespace

// One chunk: its trace activity, the rate check, the chain (loaded once) and
// the readiness comparison around it.
template <class Run>
void CCloudProcessing::RunChunk(const char* eventName, Run&& run, uint32_t chunks) {
  TraceActivityScope trace(audioTrace_, eventName, kTraceKeywordAudio, traceName_.c_str());
  CheckAudioRate(chunks);
  IStageChain* chain = CurrentChain();
  const bool before = chain->IsReady();
  pluginHost_.MarkAudioStarted();
  run(*chain);
  if (chain->IsReady() != before) refreshRequest_.store(1);
}

void CCloudProcessing::ProcessAudio(const float* in, float* out) {
  RunChunk("brelvoxa Process_Interleaved", [in, out](IStageChain& chain) { chain.Process(in, out); });
}

void CCloudProcessing::ProcessAudioPlanar(const float* const in[2], float* const out[2]) {
  RunChunk("brelvoxa Process_Planar", [in, out](IStageChain& chain) { chain.ProcessPlanar(in, out); });
}

void CCloudProcessing::ProcessAudioChunks(const float* in, float* out, int32_t chunks, void (*done)(void*, int),
                                          void* context) {
  if (chunks <= 0) return;
  const int frames = ioFrameCount_;
  RunChunk(
      "brelvoxa Process_Chunks",
      [=](IStageChain& chain) { chain.ProcessChunks(in, out, frames, chunks, done, context); }, uint32_t(chunks));
}

void CCloudProcessing::CheckAudioRate(uint32_t chunks) {
  if (audioStarted_ == 0) {
    audioStarted_ = 1;
    windowStart_ = MonotonicNanoseconds();
    windowChunks_ = chunks;
  } else {
    windowChunks_ += chunks;
  }
  values_.gated.store(0, std::memory_order_relaxed);
  if (FileMode()) return;
  const int64_t now = MonotonicNanoseconds();
  const int64_t elapsed = now - windowStart_;
  if (elapsed < kRateWindowNs) return;
  const float rate = WindowRate(windowChunks_, elapsed, ioFrameCount_);
  if (std::fabs(double(rate) - kNominalRate) / kNominalRate > 0.01)
    BVX_RTLOG(kWarn) << " Audio rate is " << rate << " sample/sec instead of " << kNominalRate;
  windowChunks_ = 0;
  windowStart_ = now;
}

void CCloudProcessing::LogProcessingSpeed() {
  if (!FileMode()) return;
  // In file mode the window never restarts: the average since the first chunk.
  const float speed = WindowRate(windowChunks_, MonotonicNanoseconds() - windowStart_, ioFrameCount_) / kNominalRate;
  char text[48];
  const std::to_chars_result written =
      std::to_chars(text, text + sizeof text, double(speed), std::chars_format::fixed, 1);
  BVX_LOG(kInfo) << " Processing speed was " << std::string_view(text, written.ptr - text) << " x realtime";
}

}  // namespace brelvox
