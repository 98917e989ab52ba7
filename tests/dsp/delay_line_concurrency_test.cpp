// The delay-ring hand-over between the audio thread and the settings side,
// under load: resizes, releases and retired rings race with the audio
// thread's take-overs. Run under ThreadSanitizer (races) and AddressSanitizer
// (a ring freed while in use).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/delay_line.h"
#include "dsp/meter.h"

namespace brelvox {
namespace {

constexpr int kFrames = 64;

// Frame q holds (a(q), b(q)), exact in float however long the test runs.
float CodeA(int64_t q) { return float(q % 8388608); }
float CodeB(int64_t q) { return -float((q * 7) % 8388608); }

TEST(DelayLineConcurrency, AudioAlwaysReadsTheAudioOfItsPositions) {
  DelayLine<2> line;
  DelayLineRequest(line, true, 3000);
  std::atomic<bool> settingsDone{false};
  std::atomic<bool> audioDone{false};
  std::atomic<int64_t> takeOvers{0};
  std::atomic<int64_t> wrongFrames{0};
  const MeterKernels& kernels = BRELVOX_ISA_TABLE(kMeterKernels, SelectedBuild())[ChunkSizeIndex(32)];

  std::thread audio([&] {
    std::vector<float> in(2 * kFrames), out(2 * kFrames);
    int64_t next = 0;
    const DelayRingBlock* inUse = nullptr;
    // Runs until the settings side has finished and its last ring is taken.
    while (!settingsDone.load(std::memory_order_acquire) || line.newRing.load(std::memory_order_acquire) != nullptr) {
      DelayLineMigrate(line);
      if (line.inUse.load(std::memory_order_relaxed) != inUse) {
        inUse = line.inUse.load(std::memory_order_relaxed);
        takeOvers.fetch_add(1, std::memory_order_relaxed);
      }
      for (int i = 0; i < kFrames; ++i) {
        in[2 * i] = CodeA(next + i);
        in[2 * i + 1] = CodeB(next + i);
      }
      kernels.delayStageProcess(out.data(), line, in.data());
      const int32_t d = line.ring ? line.appliedDelay : 0;
      for (int i = 0; i < kFrames; ++i)
        if (out[2 * i] != CodeA(next + i - d) || out[2 * i + 1] != CodeB(next + i - d))
          wrongFrames.fetch_add(1, std::memory_order_relaxed);
      next += kFrames;
    }
    audioDone.store(true, std::memory_order_release);
  });

  std::mt19937 random(7);
  int64_t now = 0;
  for (int round = 0; round < 3000; ++round) {
    switch (random() % 6) {
      case 0:
      case 1:
      case 2: DelayLineRealloc(line, 11000 + int32_t(random() % 20000)); break;
      case 3: DelayLineRealloc(line, 0); break;
      case 4: DelayLineRequest(line, random() % 4 != 0, int32_t(random() % 12000)); break;
      default:
        // Shrink and release timers, with a clock that jumps a minute at a time.
        now += 60000;
        line.lastChangeTime = now - int64_t(random() % 120000);
        line.disabledTime = now - int64_t(random() % 120000);
        StatusDelayLineMigrate(line, now, 10000);
        break;
    }
    if (round % 8 == 0) StatusDelayLineMigrate(line, now, 10000);
    std::this_thread::yield();
  }
  DelayLineRealloc(line, line.preparedSize == 12345 ? 12346 : 12345);
  settingsDone.store(true, std::memory_order_release);
  // Frees what the audio thread retires until it has taken the last ring.
  while (!audioDone.load(std::memory_order_acquire)) {
    FreeDelayRingBlock(line.retiredRing.exchange(nullptr, std::memory_order_acq_rel));
    std::this_thread::yield();
  }
  audio.join();

  EXPECT_EQ(wrongFrames.load(), 0);
  EXPECT_EQ(line.size, line.preparedSize);
  RecordProperty("takeOvers", std::to_string(takeOvers.load()));
}

}  // namespace
}  // namespace brelvox
