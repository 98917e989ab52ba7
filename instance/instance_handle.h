// The instance handle behind the C interface's opaque instance pointer: a
// private copy of the host's option map, the processing object, the services
// handle of its update loop, the two chunk buffers the host processes in
// place, the update loop's state and the reply of the application-health
// route.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/module_path.h"
#include "instance/audio_io_block.h"
#include "instance/host_parameters.h"
#include "instance/processing.h"
#include "services/services_handle.h"

namespace brelvox {

enum class UpdateLoopState : int32_t { None = 0, Starting = 1, Running = 2, Quitting = 3, Ended = 4 };

struct AppHealth {
  int32_t code = 200;
  std::string contentType = "text/plain; charset=UTF-8";
  std::string body = "OK";
};

class alignas(64) CInstance {
 public:
  // One chunk of the largest size, 256 interleaved stereo float frames,
  // whatever the instance's frame count.
  static constexpr size_t kChunkBufferBytes = 2048;
  static constexpr int kLargestChunk = 256;
  static constexpr uint32_t kProcessingRate = 48000;

  // label may be null (empty name); fileModeSeconds >= 0 runs in file mode;
  // frames is one of the six chunk sizes (the caller checked it). The option
  // map is copied, not kept. Throws what the processing object throws.
  CInstance(const char* label, int32_t fileModeSeconds, const CHostParameters& options, int32_t frames);
  ~CInstance() = default;
  CInstance(const CInstance&) = delete;
  CInstance& operator=(const CInstance&) = delete;

  static void* operator new(size_t size);
  static void operator delete(void* pointer);

  const CHostParameters& Options() const { return options_; }
  const std::string& Label() const { return label_; }
  CProcessingInstance& Processing() { return processing_; }
  services::CServicesHandle& Services() { return services_; }
  // Held while the update loop runs.
  std::shared_ptr<services::CLoopTimer>& LogForwardingTimer() { return logForwardingTimer_; }
  CAudioIoBlock& AudioIo() { return audioIo_; }

  float* BufferIn() { return bufferIn_; }
  float* BufferOut() { return bufferOut_; }

  // The loop state under the loop mutex; every change wakes all waiters.
  UpdateLoopState LoopState() const;
  // The same for a caller that holds LoopMutex().
  UpdateLoopState LoopStateLocked() const { return loopState_; }
  void SetLoopState(UpdateLoopState state);
  // The same for a caller that holds LoopMutex(); it wakes the waiters
  // (LoopCondition().notify_all()) after unlocking.
  void SetLoopStateLocked(UpdateLoopState state) { loopState_ = state; }
  std::mutex& LoopMutex() { return loopMutex_; }
  std::condition_variable& LoopCondition() { return loopCondition_; }
  // Threads inside WaitUpdateThreadReady, under the loop mutex: an orphan
  // is freed only once none is left.
  int& ReadyWaitersLocked() { return readyWaiters_; }

  // True for the one call that changes the flag from clear to set.
  bool MarkStopRequested();
  bool StopRequested() const { return stopRequested_.load(std::memory_order_acquire) != 0; }
  std::atomic<uint8_t>& Orphaned() { return orphaned_; }
  // Under the loop mutex: when the update loop has started and not ended,
  // sets the orphaned flag, so that the update thread frees the instance
  // when its loop ends, and answers true. False: the caller frees it.
  bool LeaveToUpdateThread();
  std::atomic<uint8_t>& Terminated() { return terminated_; }

  AppHealth GetAppHealth() const;
  void SetAppHealth(AppHealth health);

  // Times of the update loop that tests may shorten before it starts: the
  // stop request's wait for the running loop and the log-forwarding period.
  int stopWaitMs = 5000;
  int logForwardingMs = services::kLogForwardingMs;

 private:
  CHostParameters options_;
  std::string label_;
  CProcessingInstance processing_;
  services::CServicesHandle services_;
  std::shared_ptr<services::CLoopTimer> logForwardingTimer_;
  CAudioIoBlock audioIo_;
  // Silence until the host writes them.
  alignas(64) float bufferIn_[kChunkBufferBytes / sizeof(float)] = {};
  alignas(64) float bufferOut_[kChunkBufferBytes / sizeof(float)] = {};
  mutable std::mutex loopMutex_;
  UpdateLoopState loopState_ = UpdateLoopState::None;
  int readyWaiters_ = 0;
  std::condition_variable loopCondition_;
  std::atomic<uint8_t> stopRequested_{0};
  std::atomic<uint8_t> orphaned_{0};
  std::atomic<uint8_t> terminated_{0};
  mutable std::shared_mutex healthLock_;
  AppHealth health_;
};

// The end of an instance's life, on whichever thread frees it: forwards the
// records still queued in the ring, logs the processing speed (file mode),
// saves the state when it changed, then destroys and frees the instance.
void ReleaseInstance(CInstance* instance);

}  // namespace brelvox
