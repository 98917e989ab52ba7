// The base of the mode objects: the mode's instance, built on a worker thread
// of its own, and the mode's audio chunk queue.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hosts/airhost/audio_chunk_queue.h"
#include "hosts/airhost/instance_holder.h"

namespace airhost {

// One worker thread running queued tasks one at a time, oldest first.
class WorkerTaskQueue {
 public:
  WorkerTaskQueue();
  // Stops the thread after the task it runs, if any; queued tasks never run.
  ~WorkerTaskQueue();
  WorkerTaskQueue(const WorkerTaskQueue&) = delete;
  WorkerTaskQueue& operator=(const WorkerTaskQueue&) = delete;

  void Push(std::packaged_task<void()> task);

 private:
  void ThreadLoop();

  std::vector<std::thread> threads;
  std::mutex mutex_;
  std::condition_variable wakeUp_;
  std::deque<std::packaged_task<void()>> tasks;
  bool stopRequested = false;
};

class ProcessingWorker {
 public:
  explicit ProcessingWorker(InstanceCallback callback);
  // Drops the queue and a pending result, stops the worker (a running
  // creation is waited for and its instance torn down there), then releases
  // the instance last.
  virtual ~ProcessingWorker() = default;
  ProcessingWorker(const ProcessingWorker&) = delete;
  ProcessingWorker& operator=(const ProcessingWorker&) = delete;

  virtual int32_t Run(std::atomic<bool>* stopFlag) = 0;

  // Releases the current instance, then queues a creation for frames.
  void SubmitCreation(int32_t frames);
  // Blocks until the pending creation has ended and takes its result; a
  // creation's exception is raised here. Nothing pending: returns at once.
  void WaitForInstance();
  // True once, when a pending creation has ended and its result was taken.
  bool PollInstance();
  bool IsCreationPending() const { return pendingCreation.valid(); }
  bool HasInstance() const { return instance != nullptr; }

  // Members in this order, so that they are destroyed in the reverse one.
  std::shared_ptr<InstanceHolder> instance;

 private:
  void TakeResult();

  WorkerTaskQueue worker;
  InstanceCallback creationCallback;
  std::future<std::shared_ptr<InstanceHolder>> pendingCreation;

 protected:
  // The instance's own buffers and chunk size, for a mode's run.
  struct ProcessingBuffers {
    brelvoxa_instance* handle;
    float* in;
    float* out;
    uint32_t frames;
  };
  // Call on the thread that processes, with an instance. Switches on
  // flush-to-zero and denormals-are-zero for it: the library does so only for
  // the thread that builds an instance, which here is the worker.
  ProcessingBuffers BeginProcessing() const;
  // A mode's first instance: submits the creation and waits for it; ERROR
  // "Failed to create instance" when there is none.
  void CreateFirstInstance(int32_t frames);

  std::unique_ptr<AudioChunkQueue> audioQueue;
};

}  // namespace airhost
