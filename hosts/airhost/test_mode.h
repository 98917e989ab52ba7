// Test mode: a built-in test signal through the instance as fast as it
// runs, for TESTING_SECONDS seconds of audio; the output is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "hosts/airhost/processing_worker.h"

namespace airhost {

struct TestSignalState {
  int32_t testNumber = 0;
};

class TestSignalMode : public ProcessingWorker {
 public:
  // Builds the first instance (64 frames asked for) and waits for it.
  explicit TestSignalMode(InstanceCallback callback);
  ~TestSignalMode() override = default;

  void SetTestNumber(int32_t testNumber) { state->testNumber = testNumber; }
  // -1 without an instance, else 0.
  int32_t Run(std::atomic<bool>* stopFlag) override;

 private:
  std::unique_ptr<TestSignalState> state;
};

}  // namespace airhost
