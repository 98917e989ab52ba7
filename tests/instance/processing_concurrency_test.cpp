// The processing object under three threads at once: the audio thread runs
// chunks through the real chain while a host thread activates the auxiliary
// outputs and an update thread applies the changed settings, refreshes the
// status and asks for the delays. The complete settings pass runs before the
// audio starts and after it stops: the chain's complete pass replaces active
// records and frees their shared sets at once, so it must not overlap a
// chunk. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "instance/processing.h"
#include "tests/instance/processing_fixture.h"

namespace brelvox {
namespace {

TEST(ProcessingConcurrency, AudioHostAndUpdateThreads) {
  test::PrepareProcessTables();
  CProcessingInstance processing(false, CParameters(), 64);
  processing.BuildAuxiliaryOutputTable(256, 48000);
  processing.ApplyAllSettings();

  std::atomic<bool> stop{false};
  std::atomic<int> chunks{0};
  bool finite = true;
  std::thread audio([&] {
    std::vector<float> in(128), out(128);
    int64_t frame = 0;
    while (!stop.load() || chunks.load() < 400) {
      for (int i = 0; i < 64; ++i, ++frame) {
        in[2 * i] = 0.5f * std::sin(0.031f * float(frame % 20000));
        in[2 * i + 1] = 0.4f * std::sin(0.047f * float(frame % 20000));
      }
      processing.ProcessAudio(in.data(), out.data());
      for (float v : out) finite = finite && std::isfinite(v);
      chunks.fetch_add(1);
    }
  });
  std::thread host([&] {
    const char* names[] = {"FM", "DMPX", "MPX", "XYZ"};
    for (int i = 0; !stop.load(); ++i) {
      processing.ActivateAuxiliaryOutput(names[i % 4], (i / 4) % 2 == 0);
      processing.IsAuxiliaryOutputActive(names[(i + 1) % 4]);
      std::this_thread::yield();
    }
  });
  std::thread update([&] {
    for (int i = 0; !stop.load(); ++i) {
      processing.RefreshStatus(i % 2 == 0);
      processing.GetEstimatedDelay("");
      processing.GetEstimatedDelay("MPX");
      processing.ApplyChangedSettings();
    }
  });
  while (chunks.load() < 400) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop.store(true);
  audio.join();
  host.join();
  update.join();
  EXPECT_TRUE(finite);
  // The outputs the host left active are bound by the next complete pass.
  processing.ActivateAuxiliaryOutput("MPX", true);
  processing.ApplyAllSettings();
  EXPECT_NE(processing.AttachAuxOutputMpx(), nullptr);
  processing.RefreshStatus(true);
  EXPECT_EQ(processing.State().status.auxiliary_audio.size(), 3u);
}

}  // namespace
}  // namespace brelvox
