// The worker thread and its task queue, with a fake creation callback whose
// creations the test releases one by one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <thread>
#include <vector>

#include "hosts/airhost/processing_worker.h"

namespace airhost {
namespace {

using namespace std::chrono_literals;

// Records the thread on which it is torn down.
struct FakeHolder : InstanceHolder {
  FakeHolder(int32_t frames, std::atomic<std::thread::id>* destroyedOn) : frames(frames), destroyedOn(destroyedOn) {}
  ~FakeHolder() override { destroyedOn->store(std::this_thread::get_id()); }
  int32_t frames;
  std::atomic<std::thread::id>* destroyedOn;
};

// What the fake callback raises for a negative frame count. The test checks
// only its type: its storage is released on the worker, which the
// uninstrumented standard library orders with atomics that ThreadSanitizer
// does not see.
struct CreationFailed : std::exception {};

// A creation callback whose calls block until the test opens them.
class Creations {
 public:
  InstanceCallback Callback() {
    return [this](int32_t frames) -> std::shared_ptr<InstanceHolder> {
      std::unique_lock<std::mutex> lock(mutex_);
      started_.push_back(frames);
      workerThread_ = std::this_thread::get_id();
      changed_.notify_all();
      changed_.wait(lock, [&] { return opened_ >= started_.size(); });
      if (frames < 0) throw CreationFailed();
      return std::make_shared<FakeHolder>(frames, &destroyedOn_[started_.size() - 1]);
    };
  }
  void Open(size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ = count;
    changed_.notify_all();
  }
  void WaitStarted(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return started_.size() >= count; });
  }
  std::vector<int32_t> Started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  std::thread::id Worker() {
    std::lock_guard<std::mutex> lock(mutex_);
    return workerThread_;
  }
  std::thread::id DestroyedOn(size_t creation) { return destroyedOn_[creation].load(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> started_;
  size_t opened_ = 0;
  std::thread::id workerThread_;
  std::atomic<std::thread::id> destroyedOn_[4];
};

struct Worker : ProcessingWorker {
  using ProcessingWorker::ProcessingWorker;
  int32_t Run(std::atomic<bool>*) override { return 0; }
  int32_t Frames() const { return static_cast<const FakeHolder&>(*instance).frames; }
};

TEST(ProcessingWorker, NothingPending) {
  Creations creations;
  Worker worker(creations.Callback());
  worker.WaitForInstance();
  EXPECT_FALSE(worker.PollInstance());
  EXPECT_FALSE(worker.IsCreationPending());
  EXPECT_FALSE(worker.HasInstance());
  EXPECT_TRUE(creations.Started().empty());
}

TEST(ProcessingWorker, PollAnswersTrueOnceWhenTheCreationEnds) {
  Creations creations;
  Worker worker(creations.Callback());
  worker.SubmitCreation(48);
  creations.WaitStarted(1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(worker.PollInstance());
    EXPECT_TRUE(worker.IsCreationPending());
  }
  creations.Open(1);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool taken = false;
  while (!taken && std::chrono::steady_clock::now() < deadline) {
    taken = worker.PollInstance();
    if (!taken) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(taken);
  EXPECT_FALSE(worker.PollInstance());
  EXPECT_FALSE(worker.IsCreationPending());
  ASSERT_TRUE(worker.HasInstance());
  EXPECT_EQ(worker.Frames(), 48);
  EXPECT_NE(creations.Worker(), std::this_thread::get_id());
  // A new submission releases the instance on the calling thread.
  worker.SubmitCreation(64);
  EXPECT_FALSE(worker.HasInstance());
  EXPECT_EQ(creations.DestroyedOn(0), std::this_thread::get_id());
  creations.Open(2);
  worker.WaitForInstance();
  EXPECT_EQ(worker.Frames(), 64);
}

// Both creations run, in order; the first one's instance is never taken and
// is torn down on the worker, where it was still being made at the second call.
TEST(ProcessingWorker, OnlyTheLastSubmissionIsTaken) {
  Creations creations;
  Worker worker(creations.Callback());
  worker.SubmitCreation(32);
  creations.WaitStarted(1);
  worker.SubmitCreation(256);
  creations.Open(2);
  worker.WaitForInstance();
  ASSERT_TRUE(worker.HasInstance());
  EXPECT_EQ(worker.Frames(), 256);
  EXPECT_EQ(creations.Started(), (std::vector<int32_t>{32, 256}));
  EXPECT_EQ(creations.DestroyedOn(0), creations.Worker());
  EXPECT_EQ(creations.DestroyedOn(1), std::thread::id());
}

// Destruction waits for the running creation and tears its result down on
// the worker; a creation still queued behind it never runs.
TEST(ProcessingWorker, DestructionDuringACreation) {
  Creations creations;
  std::thread::id worker;
  {
    auto mode = std::make_unique<Worker>(creations.Callback());
    mode->SubmitCreation(64);
    mode->SubmitCreation(128);
    creations.WaitStarted(1);
    std::thread opener([&] {
      std::this_thread::sleep_for(100ms);
      creations.Open(1);
    });
    const auto start = std::chrono::steady_clock::now();
    mode.reset();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
    opener.join();
    worker = creations.Worker();
  }
  EXPECT_EQ(creations.DestroyedOn(0), worker);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(creations.Started(), std::vector<int32_t>{64});
}

TEST(ProcessingWorker, ACallbackThatThrowsIsRaisedByTheWait) {
  Creations creations;
  creations.Open(1);
  Worker worker(creations.Callback());
  worker.SubmitCreation(-7);
  EXPECT_THROW(worker.WaitForInstance(), CreationFailed);
  EXPECT_FALSE(worker.HasInstance());
  EXPECT_FALSE(worker.IsCreationPending());
  EXPECT_FALSE(worker.PollInstance());
}

TEST(ProcessingWorker, AnEmptyCallbackRaisesBadFunctionCall) {
  Worker worker(InstanceCallback{});
  worker.SubmitCreation(64);
  EXPECT_THROW(worker.WaitForInstance(), std::bad_function_call);
  EXPECT_FALSE(worker.IsCreationPending());
}

}  // namespace
}  // namespace airhost
