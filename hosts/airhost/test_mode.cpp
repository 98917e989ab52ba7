#include "hosts/airhost/test_mode.h"

#include "core/log.h"
#include "hosts/airhost/test_signal.h"

namespace airhost {

TestSignalMode::TestSignalMode(InstanceCallback callback)
    : ProcessingWorker(std::move(callback)), state(std::make_unique<TestSignalState>()) {
  CreateFirstInstance(64);
}

int32_t TestSignalMode::Run(std::atomic<bool>* stopFlag) {
  if (!instance) return -1;
  const auto [handle, in, out, frames] = BeginProcessing();
  const std::atomic<bool>& stop = *stopFlag;
  // The chunks follow the instance's size, which -f may have changed.
  TestSignalGenerator generator(state->testNumber, frames);
  const float duration = float(TestingSeconds());
  BVX_LOG(brelvox::kVerb) << " Test for " << duration << TestSignalGenerator::Description(state->testNumber);
  BVX_LOG(brelvox::kVerb5) << " (use TESTING_SECONDS to change duration)";
  if (!(duration > 0.0f) || stop.load()) return 0;
  for (;;) {
    generator.Fill(in);
    if (stop.load(std::memory_order_relaxed)) return 0;
    brelvoxa_ProcessAudio(handle, in, out);
    if (generator.Reached(duration) || stop.load(std::memory_order_relaxed)) return 0;
  }
}

}  // namespace airhost
