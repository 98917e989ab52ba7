// The processing object under three threads at once: the audio thread runs
// chunks through the real chain while a host thread activates the auxiliary
// outputs and an update thread runs complete and changed settings passes,
// refreshes the status and asks for the delays. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "instance/processing.h"
#include "tests/instance/processing_fixture.h"

namespace brelvox {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kChunks = 1500;  // 2 s of audio at N = 64
#else
constexpr int kChunks = 7500;
#endif

bool AllFinite(const float* samples, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!std::isfinite(samples[i])) return false;
  return true;
}

TEST(ProcessingConcurrency, AudioHostAndUpdateThreads) {
  test::PrepareProcessTables();
  CProcessingInstance processing(false, CParameters(), 64);
  processing.BuildAuxiliaryOutputTable(256, 48000);
  processing.ApplyAllSettings();
  // The buffers the chain may write; the audio thread checks them after each
  // chunk (it is their only writer).
  std::vector<std::pair<const float*, size_t>> auxBuffers;
  for (const AuxiliaryOutput& output : processing.AuxiliaryOutputs())
    auxBuffers.emplace_back(output.buffer, output.bufferFloats);

  std::atomic<bool> stop{false};
  std::atomic<int> chunks{0};
  std::atomic<int> completeDuringAudio{0};
  bool finite = true;
  std::thread audio([&] {
    std::vector<float> in(128), out(128);
    int64_t frame = 0;
    while (!stop.load() || chunks.load() < kChunks) {
      for (int i = 0; i < 64; ++i, ++frame) {
        in[2 * i] = 0.5f * std::sin(0.031f * float(frame % 20000));
        in[2 * i + 1] = 0.4f * std::sin(0.047f * float(frame % 20000));
      }
      processing.ProcessAudio(in.data(), out.data());
      finite = finite && AllFinite(out.data(), out.size());
      for (const auto& [buffer, floats] : auxBuffers) finite = finite && AllFinite(buffer, floats);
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
    while (chunks.load() == 0) std::this_thread::yield();
    for (int i = 0; !stop.load(); ++i) {
      const int before = chunks.load();
      if (i % 2 == 0) {
        processing.ApplyAllSettings();
        if (chunks.load() != before) completeDuringAudio.fetch_add(1);
      } else {
        processing.ApplyChangedSettings();
      }
      processing.RefreshStatus(i % 3 == 0);
      processing.GetEstimatedDelay("");
      processing.GetEstimatedDelay("FM");
      processing.GetEstimatedDelay("MPX");
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  while (chunks.load() < kChunks) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop.store(true);
  audio.join();
  host.join();
  update.join();
  EXPECT_TRUE(finite);
  EXPECT_GT(completeDuringAudio.load(), 0);  // complete passes overlapped chunks
  // The outputs the host left active are bound by the next complete pass.
  processing.ActivateAuxiliaryOutput("MPX", true);
  processing.ApplyAllSettings();
  EXPECT_NE(processing.AttachAuxOutputMpx(), nullptr);
  processing.RefreshStatus(true);
  EXPECT_EQ(processing.State().status.auxiliary_audio.size(), 3u);
}

// Clients switching the processing on and off while chunks run: a set
// writes the live switch that the audio thread reads, and a refused one puts
// the settings back. Run under ThreadSanitizer.
TEST(ProcessingConcurrency, OperateSwitchedBySetsWhileAudioRuns) {
  test::PrepareProcessTables();
  CProcessingInstance processing(false, CParameters(), 64);
  processing.ApplyAllSettings();
  std::atomic<bool> stop{false};
  std::atomic<int> chunks{0};
  bool finite = true;
  std::thread audio([&] {
    std::vector<float> in(128, 0.25f), out(128);
    while (!stop.load()) {
      processing.ProcessAudio(in.data(), out.data());
      finite = finite && AllFinite(out.data(), out.size());
      chunks.fetch_add(1);
    }
  });
  while (chunks.load() == 0) std::this_thread::yield();
  const struct {
    const char* request;
    bool accepted;
  } sets[] = {
      {R"({"settings":{"general":{"operate":false}}})", true},
      {R"({"settings":{"general":{"operate":true}}})", true},
      {R"({"settings":{"general":{"operate":false},"gain":{"in":99}}})", false},
  };
  for (int i = 0; i < 60; ++i) {
    const auto& set = sets[i % 3];
    JsonValue request;
    EXPECT_TRUE(ParseJson(set.request, request));
    EXPECT_EQ(processing.SetJSON(request, BindPresetTagsOnly, nullptr, true).ok, set.accepted) << set.request;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop.store(true);
  audio.join();
  EXPECT_TRUE(finite);
  EXPECT_TRUE(processing.State().settings.general.operate);
}

// A host thread asking for the delay while the clip path is switched (a
// preset load writes it with the stored members): the estimate reads what the
// settings passes wrote, not the parameters that the load writes under the
// parameter lock. Run under ThreadSanitizer.
TEST(ProcessingConcurrency, DelayAskedWhileSetsSwitchTheClipPath) {
  test::PrepareProcessTables();
  CProcessingInstance processing(false, CParameters(), 64);
  processing.ApplyAllSettings();
  std::atomic<bool> stop{false};
  std::atomic<int> asked{0};
  std::thread host([&] {
    while (!stop.load()) {
      processing.GetEstimatedDelay("");
      asked.fetch_add(1);
    }
  });
  while (asked.load() == 0) std::this_thread::yield();
  const char* sets[] = {R"({"preset":{"limiter":{"clippermode":"Low Power"}}})",
                        R"({"preset":{"limiter":{"clippermode":"High Power"}}})"};
  double seconds[2];
  for (int i = 0; i < 40; ++i) {
    JsonValue request;
    ASSERT_TRUE(ParseJson(sets[i % 2], request));
    EXPECT_TRUE(processing.SetJSON(request, BindStorageMembers, nullptr, true).ok) << sets[i % 2];
    processing.ApplyChangedSettings();
    seconds[i % 2] = processing.GetEstimatedDelay("").Seconds();
  }
  stop.store(true);
  host.join();
  // The High Power clipper delays by more than the Low Power path.
  EXPECT_GT(seconds[1], seconds[0]);
}

}  // namespace
}  // namespace brelvox
