/*
 * Builds instances on a thread of its own, so that a caller can go on while one is made.
 * SubmitCreation queues a task that puts the callback's instance or exception into a promise;
 * WaitForInstance and PollInstance collect it on the caller's thread, where instance is set.
 */
#include "hosts/airhost/processing_worker.h"

#include <xmmintrin.h>

#include <utility>

#include "core/log.h"

namespace airhost {

// The thread starts in the constructor's body, when the mutex, the deque and the stop flag it uses
// exist.
WorkerTaskQueue::WorkerTaskQueue() { threads.emplace_back([this] { ThreadLoop(); }); }

WorkerTaskQueue::~WorkerTaskQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested = true;
  }
  wakeUp_.notify_all();
  // Joined without the lock, which the worker needs to see stopRequested.
  for (std::thread& thread : threads) thread.join();
  // The tasks still queued are destroyed with the deque, unrun.
}

void WorkerTaskQueue::Push(std::packaged_task<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks.push_back(std::move(task));
  }
  wakeUp_.notify_one();
}

void WorkerTaskQueue::ThreadLoop() {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wakeUp_.wait(lock, [this] { return stopRequested || !tasks.empty(); });
      if (stopRequested) return;
      // Moved out so that the task runs without the lock and a long creation does not block Push.
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    try {
      task();
    } catch (const std::future_error&) {
      // A task without shared state or run twice: the worker goes on.
    }
    // The task dies here, on this thread, with everything it captured.
  }
}

ProcessingWorker::ProcessingWorker(InstanceCallback callback)
    : creationCallback(std::move(callback)), audioQueue(std::make_unique<AudioChunkQueue>()) {}

void ProcessingWorker::SubmitCreation(int32_t frames) {
  // Dropped before the new creation is queued, so this object does not hold the old instance while
  // the next is built.
  instance.reset();
  std::promise<std::shared_ptr<InstanceHolder>> promise;
  std::future<std::shared_ptr<InstanceHolder>> result = promise.get_future();
  worker.Push(std::packaged_task<void()>(
      [callback = creationCallback, frames, promise = std::move(promise)]() mutable {
        // The packaged task's own future is not taken, so an exception must go into the promise to
        // reach TakeResult.
        try {
          if (!callback) throw std::bad_function_call();
          promise.set_value(callback(frames));
        } catch (...) {
          promise.set_exception(std::current_exception());
        }
      }));
  pendingCreation = std::move(result);
}

void ProcessingWorker::TakeResult() {
  // Moved out first, so nothing is pending any more even when get throws.
  std::future<std::shared_ptr<InstanceHolder>> ready = std::move(pendingCreation);
  instance = ready.get();
}

void ProcessingWorker::WaitForInstance() {
  if (!pendingCreation.valid()) return;
  pendingCreation.wait();
  TakeResult();
}

void ProcessingWorker::CreateFirstInstance(int32_t frames) {
  SubmitCreation(frames);
  WaitForInstance();
  if (!instance) BVX_LOG(brelvox::kError) << "Failed to create instance";
}

ProcessingWorker::ProcessingBuffers ProcessingWorker::BeginProcessing() const {
  // 0x8000 is flush-to-zero and 0x0040 denormals-are-zero; the OR keeps the thread's other control
  // bits.
  _mm_setcsr(_mm_getcsr() | 0x8040u);
  brelvoxa_instance* handle = instance->instance;
  return {handle, brelvoxa_GetBufferIn(handle), brelvoxa_GetBufferOut(handle),
          uint32_t(brelvoxa_GetProcessChunkFrames(handle))};
}

bool ProcessingWorker::PollInstance() {
  if (!pendingCreation.valid()) return false;
  if (pendingCreation.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
  TakeResult();
  return true;
}

}  // namespace airhost
