// The task layer: one-shot timers on the timer thread, child cancellation and
// registrations withdrawn before they run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "web/server/task/cancel.h"
#include "web/server/task/link_error.h"
#include "web/server/task/timer.h"

namespace brelvox::web {
namespace {

using namespace std::chrono_literals;

TEST(TaskTimer, FiresOnceInDeadlineOrderAndStopWithdraws) {
  std::mutex mutex;
  // The callbacks run on the timer thread while the test thread reads the list, so both sides take
  // the mutex around it.
  std::vector<int> fired;
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mutex);
      fired.push_back(n);
    };
  };
  OneShotTimer late, early, stopped, rearmed;
  late.Start(120ms, record(3));
  early.Start(20ms, record(1));
  stopped.Start(40ms, record(99));
  // The second Start replaces a deadline that has not yet come. If the old 10ms one stayed armed,
  // 98 would head the list; instead the timer records 2 at 60ms, between 1 at 20ms and 3 at 120ms.
  rearmed.Start(10ms, record(98));
  rearmed.Start(60ms, record(2));
  // Stop returns true just when it withdraws a pending call, so the second Stop has nothing left
  // to report, and neither has the Stop of the fired timer below.
  EXPECT_TRUE(stopped.Stop());
  EXPECT_FALSE(stopped.Stop());
  std::this_thread::sleep_for(300ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(early.Stop());
}

TEST(TaskCancel, ChildrenFollowTheirParentAndNotTheOtherWay) {
  std::stop_source root;
  ChildStopSource child(root.get_token());
  ChildStopSource grandchild(child.Token());
  ChildStopSource sibling(root.get_token());
  // The lowest source is cancelled first, while the others are still live, to show that nothing
  // travels upwards.
  grandchild.Cancel();
  EXPECT_FALSE(child.Cancelled());
  EXPECT_FALSE(root.stop_requested());
  root.request_stop();
  EXPECT_TRUE(child.Cancelled());
  EXPECT_TRUE(sibling.Cancelled());
  // A child of a cancelled token starts cancelled.
  ChildStopSource late(root.get_token());
  EXPECT_TRUE(late.Cancelled());
}

TEST(TaskCancel, ARegistrationRunsOnceOrNotAtAll) {
  std::stop_source source;
  std::atomic<int> calls{0};
  StopRegistration removed = RegisterStop(source.get_token(), [&] { ++calls; });
  StopRegistration kept = RegisterStop(source.get_token(), [&] { calls += 10; });
  // The amounts tell the callbacks apart: 11 would mean the withdrawn one ran, 20 that the kept
  // one ran for both stop requests.
  removed.reset();
  source.request_stop();
  source.request_stop();
  EXPECT_EQ(calls.load(), 10);
  // On a cancelled token the call is made at once.
  StopRegistration late = RegisterStop(source.get_token(), [&] { calls += 100; });
  EXPECT_EQ(calls.load(), 110);
  // Cancelled from another thread while registrations come and go.
  for (int round = 0; round < 200; ++round) {
    std::stop_source racing;
    std::atomic<int> ran{0};
    std::thread canceller([&] { racing.request_stop(); });
    StopRegistration a = RegisterStop(racing.get_token(), [&] { ++ran; });
    // The callback may run on the canceller's thread, in place during registration, or not at all.
    // Once reset returns the count must be final, because a callback's captures may be destroyed
    // right after it; a later increment would make the two loads differ.
    a.reset();
    const int after = ran.load();
    canceller.join();
    EXPECT_EQ(ran.load(), after);
    EXPECT_LE(after, 1);
  }
}

TEST(TaskErrors, KindsCompareByKindAndCarryTheirTexts) {
  EXPECT_TRUE(Is(MakeError(LinkError::kTimeout), LinkError::kTimeout));
  EXPECT_FALSE(Is(MakeError(LinkError::kTimeout), LinkError::kEndOfStream));
  // The system's own ETIMEDOUT is a different error from the link's timeout, although both speak
  // of a time limit.
  EXPECT_FALSE(Is(std::error_code(ETIMEDOUT, std::system_category()), LinkError::kTimeout));
  EXPECT_EQ(MakeError(LinkError::kTimeout).message(), "Timeout");
  EXPECT_EQ(MakeError(LinkError::kNoPendingCommand).message(), "No pending command");
  EXPECT_EQ(MakeError(LinkError::kServerError).message(), "Server returned Error");
  EXPECT_EQ(MakeError(LinkError::kJsonParsing).message(), "JSON Parsing Error");
}

}  // namespace
}  // namespace brelvox::web
