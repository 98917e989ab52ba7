#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/log_ring.h"
#include "hosts/airhost/host_log.h"
#include "tests/support/log_capture.h"

namespace airhost {
namespace {

using brelvox::test::LogCapture;
using namespace std::chrono_literals;

// The ring logger's records reach the default logger only through the drain.
TEST(AirhostHostLog, FullRingDropsAndTheDrainReportsTheCount) {
  SetUpHostLog();
  StopHostLogThread();  // drain by hand
  LogCapture capture(brelvox::kInfo);
  const int capacity = static_cast<int>(brelvox::log::LogRing::kCapacity);
  for (int i = 0; i < capacity + 5; ++i) BVX_RTLOG(brelvox::kInfo) << "record " << i;
  EXPECT_EQ(capture.Count(brelvox::kInfo, "record "), 0);
  DrainHostLog();
  EXPECT_EQ(capture.Count(brelvox::kInfo, "record "), capacity);
  EXPECT_EQ(capture.Count(brelvox::kInfo, "record " + std::to_string(capacity - 1)), 1);
  EXPECT_EQ(capture.Count(brelvox::kWarn, "(5 log records dropped)"), 1);
  // Reported once: the next drain has nothing new to say.
  DrainHostLog();
  EXPECT_EQ(capture.Count(brelvox::kWarn, "log records dropped"), 1);
}

TEST(AirhostHostLog, LogThreadDrainsEveryTenMilliseconds) {
  SetUpHostLog();  // starts the log thread again
  LogCapture capture(brelvox::kInfo);
  // Four times the ring's capacity, in bursts the 10 ms drain keeps up with.
  const int bursts = 8, perBurst = 512;
  for (int b = 0; b < bursts; ++b) {
    for (int i = 0; i < perBurst; ++i) BVX_RTLOG(brelvox::kInfo) << "burst " << b << " " << i;
    std::this_thread::sleep_for(40ms);
  }
  auto end = std::chrono::steady_clock::now() + 2s;
  while (capture.Count(brelvox::kInfo, "burst ") < bursts * perBurst && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(capture.Count(brelvox::kInfo, "burst "), bursts * perBurst);
  EXPECT_EQ(capture.Count(brelvox::kWarn, "log records dropped"), 0);
  StopHostLogThread();
}

TEST(AirhostHostLog, LevelAppliesToBothLoggers) {
  SetUpHostLog();
  SetHostLogLevel(brelvox::kVerb3);
  EXPECT_EQ(HostLogLevel(), brelvox::kVerb3);
  EXPECT_EQ(brelvox::log::GetLogger(brelvox::log::kRingLogger)->Level(), brelvox::kVerb3);
  SetHostLogLevel(brelvox::kInfo);
  StopHostLogThread();
}

}  // namespace
}  // namespace airhost
