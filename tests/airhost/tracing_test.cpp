// The trace file: events written from a thread that may neither allocate nor
// make a system call reach the file whole and in order, through the writer
// thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hosts/airhost/tracing.h"
#include "tests/support/audio_thread_allocations.h"
#include "tests/support/system_call_watch.h"

namespace airhost {
namespace {

namespace test = brelvox::test;

// Sends events through the provider's C callback on a marked audio thread and then compares the
// trace file line by line. The file is read only after StopLoop, when the writer has finished with
// it. The loop's own start and stop lines frame the chunk events, and the loop's activity appears
// in them as the related id.
TEST(HostTracing, AudioThreadEventsReachTheFileWithoutAllocationOrSystemCall) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("airhost-trace-" + std::to_string(getpid()) + ".txt");
  setenv("AIRHOST_TRACE_FILE", path.c_str(), 1);
  HostTracing tracing;
  tracing.Register();
  // Cleared once registration is done, so a HostTracing made later in this process does not pick
  // up the path.
  unsetenv("AIRHOST_TRACE_FILE");
  tracing.StartLoop();
  const brelvoxa_tracing_provider* provider = tracing.Provider();
  ASSERT_TRUE(tracing.Enabled());

  // Fewer than the ring holds, so none is dropped however late the writer runs.
  constexpr int kEvents = 1000;
  brelvoxa_activity_id chunk{};
  chunk.bytes[15] = 0xA5;
  test::SystemCallWatch watch;
  std::thread audio([&] {
    // Watch and mark are set inside the thread, which keeps the cost of creating and joining it
    // out of the counts.
    watch.Start();
    test::MarkAudioThread(true);
    for (int i = 0; i < kEvents; ++i)
      provider->write_event(provider->context, "Chunk", 5, 0x2, i % 2 == 0 ? BRELVOXA_TRACE_START : BRELVOXA_TRACE_STOP,
                            &chunk, &tracing.Activity(), "Studio A");
    test::MarkAudioThread(false);
    watch.Finish();
  });
  audio.join();
  tracing.StopLoop();

  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  std::filesystem::remove(path);
  // 1000 events plus the two loop lines. A fatal check, because the indexing below relies on the
  // size.
  ASSERT_EQ(lines.size(), size_t(kEvents + 2));
  std::string loop;
  // High half of each byte first: 0xA5 becomes "a5".
  for (uint8_t byte : tracing.Activity().bytes) {
    static const char kDigits[] = "0123456789abcdef";
    loop += kDigits[byte >> 4];
    loop += kDigits[byte & 15];
  }
  EXPECT_EQ(lines.front(), "Loop start level=5 keyword=0x0 activity=" + loop + " related=- inst_name=");
  EXPECT_EQ(lines.back(), "Loop stop level=5 keyword=0x0 activity=" + loop + " related=- inst_name=");
  for (int i = 0; i < kEvents; ++i)
    ASSERT_EQ(lines[size_t(i) + 1], std::string("Chunk ") + (i % 2 == 0 ? "start" : "stop") +
                                        " level=5 keyword=0x2 activity=000000000000000000000000000000a5 related=" +
                                        loop + " inst_name=Studio A")
        << i;
  EXPECT_EQ(test::AudioThreadAllocations(), 0);
  EXPECT_EQ(test::AudioThreadFrees(), 0);
  watch.ExpectNoSystemCall();
}

}  // namespace
}  // namespace airhost
