// An instance with the fixture chain whose update thread runs on a thread of
// the test, and a one-shot latch to hold the update thread inside a hook.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "instance/instance_handle.h"
#include "instance/update_thread.h"
#include "tests/instance/processing_fixture.h"
#include "tests/services/loop_fixture.h"

namespace brelvox::test {

class Latch {
 public:
  void Open() { promise_.set_value(); }
  void Wait() { future_.wait(); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_{promise_.get_future().share()};
};

class UpdateThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { inst = NewInstance(); }
  void TearDown() override { StopAndJoin(); }

  std::unique_ptr<CInstance> NewInstance(int32_t fileModeSeconds = -1) {
    return std::make_unique<CInstance>("Studio A", fileModeSeconds, CHostParameters(), 64);
  }
  FixtureChain& Chain() { return *hooks.chain; }

  void Start(uint16_t port = 0) {
    thread = std::thread([this, port] { RunUpdateThread(*inst, port); });
  }
  // Starts the loop and waits until it runs.
  void StartRunning(uint16_t port = 0) {
    Start(port);
    ASSERT_EQ(WaitUpdateThreadReady(*inst, 5000), 0);
  }
  // Requests the stop and joins; the time until the thread ended.
  std::chrono::milliseconds StopAndJoin() {
    auto begin = std::chrono::steady_clock::now();
    if (thread.joinable()) {
      // A stop before the thread entered the loop would do nothing.
      WaitFor([this] { return inst->LoopState() != UpdateLoopState::None; });
      RequestUpdateThreadStop(*inst);
      thread.join();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  }

  ProcessingHooksScope hooks{true};
  std::unique_ptr<CInstance> inst;
  std::thread thread;
};

}  // namespace brelvox::test
