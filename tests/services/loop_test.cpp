// The event-loop services: library set-up, the run counter and its wake, the
// stop code, timers, triggered events, exceptions in loop callbacks, the
// delayed save and the log forwarding.
#include <event2/event.h>
#include <event2/event_struct.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log_callback.h"
#include "core/log_ring.h"
#include "instance/processing.h"
#include "presets/preset.h"
#include "presets/provider_directory.h"
#include "services/event_services.h"
#include "tests/presets/temp_directory.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox::services {
namespace {

using namespace std::chrono_literals;
using test::LoopThread;
using test::WaitFor;

TEST(LibrarySetup, UseCountSwitchesOnceAndIgnoresExtraCleanups) {
  test::EnsureEventLibrary();
  int base = LibraryUseCountB();
  LibraryInitB();
  EXPECT_EQ(LibraryUseCountB(), base + 1);
  LibraryCleanupB();
  EXPECT_EQ(LibraryUseCountB(), base);
  // The library stays usable while a user remains.
  CEventServices services;
  EXPECT_TRUE(services.Start());
}

// The event library's fatal errors log at ERROR and end the process with 1.
TEST(LibrarySetupDeathTest, FatalErrorLogsAndExitsWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        event_enable_debug_mode();
        LibraryInitB();
        log::EnsureLogging();
        log::GetLogger(log::kDefaultLogger)->SetLevel(kError);
        event never;
        std::memset(&never, 0, sizeof never);
        never.ev_base = event_base_new();
        event_add(&never, nullptr);  // on an event that was never set up
      },
      ::testing::ExitedWithCode(1), "EVENT_LOG: Fatal error ");
}

// Under a file size limit a state save fails with EFBIG instead of the
// limit's signal ending the process; the old file stays and the change is
// written once the limit is lifted.
TEST(LibrarySetupDeathTest, AFileSizeLimitFailsTheSaveInsteadOfEndingTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDirectory directory;
  // The child's exit code names the first step that went wrong.
  auto run = [&] {
    LibraryInitB();
    auto storage = std::make_shared<CPreset_Provider_Directory>();
    CCloudProcessing processing(false, CParameters());
    if (!storage->CheckStateDirectory(directory.Root())) return 10;
    processing.SetStorage(storage);
    processing.Presets().LoadState();
    if (!processing.SaveStateIfChanged()) return 11;
    const std::string before = directory.Get("state.json");
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit wide = limit;
    limit.rlim_cur = before.size() / 2;
    setrlimit(RLIMIT_FSIZE, &limit);
    processing.State().settings.gain.in = -9;
    if (processing.SaveStateIfChanged() || storage->LastError() != EFBIG) return 12;
    if (directory.Get("state.json") != before) return 13;
    setrlimit(RLIMIT_FSIZE, &wide);
    if (!processing.SaveStateIfChanged() || directory.Get("state.json") == before) return 14;
    for (const auto& entry : std::filesystem::directory_iterator(directory.Root()))
      if (entry.path().extension() == ".tmp") return 15;
    return 0;
  };
  EXPECT_EXIT(
      {
        const int code = run();
        std::filesystem::remove_all(directory.Root());
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(EventServices, StartTwiceAndWatchesOnlyWhileStarted) {
  test::EnsureEventLibrary();
  test::LogCapture capture(kVerb4);
  CEventServices services;
  EXPECT_EQ(services.WatchFile("/tmp/x", false, nullptr), nullptr);
  EXPECT_EQ(capture.Count(kWarn, "Can not watch /tmp/x: no directory-watch engine"), 1);
  ASSERT_TRUE(services.Start());
  auto* base = services.Base();
  EXPECT_TRUE(services.Start());
  EXPECT_EQ(services.Base(), base);
  EXPECT_EQ(capture.Count(kWarn, "Can not start the directory-watch engine"), 0);
  EXPECT_NE(services.WatchFile("/tmp", false, nullptr), nullptr);
  services.Stop();
  EXPECT_FALSE(services.HasEventBase());
  EXPECT_EQ(services.WatchFile("/tmp", false, nullptr), nullptr);
}

TEST(EventServices, RunWithoutReferenceReturnsAtOnceAndStopCodeOnlyGrows) {
  test::EnsureEventLibrary();
  CEventServices services;
  ASSERT_TRUE(services.Start());
  EXPECT_EQ(services.Run(), 0);
  services.AddRunRef(3);
  services.ReleaseRunRef(254);
  services.ReleaseRunRef(3);
  services.ReleaseRunRef(0);
  EXPECT_EQ(services.StopCode(), 254);
  EXPECT_EQ(services.RunCount(), 0);
  EXPECT_EQ(services.Run(), 0);
  EXPECT_TRUE(services.IsLoopThread());
}

// A release from another thread between the counter test and the loop start
// must still end the run: the wake event is active and waits for the loop.
TEST(EventServices, ReleaseRacingTheLoopStartEndsTheRun) {
  test::EnsureEventLibrary();
  test::LogCapture quiet(kError);
  for (int round = 0; round < 300; ++round) {
    CEventServices services;
    ASSERT_TRUE(services.Start());
    services.AddRunRef(1);
    std::atomic<bool> ended{false};
    std::thread loop([&] {
      services.Run();
      ended = true;
    });
    if (round % 3 == 1) std::this_thread::sleep_for(std::chrono::microseconds(round));
    services.ReleaseRunRef(0);
    ASSERT_TRUE(WaitFor([&] { return ended.load(); }, 5000)) << "round " << round;
    loop.join();
  }
}

TEST(EventServices, AReferenceTakenBeforeTheWakeRunsKeepsTheLoopRunning) {
  test::EnsureEventLibrary();
  CEventServices services;
  ASSERT_TRUE(services.Start());
  services.AddRunRef(1);
  services.ReleaseRunRef(0);  // wake pending, count 0
  services.AddRunRef(1);      // count 1 again before the loop runs
  std::atomic<bool> ended{false};
  std::thread loop([&] {
    services.Run();
    ended = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ended);
  services.ReleaseRunRef(0);
  EXPECT_TRUE(WaitFor([&] { return ended.load(); }));
  loop.join();
}

// Both wakes: through the base and through the event's own descriptor.
TEST(LoopObjects, TriggersCoalesceAndATriggerDuringTheActionRunsOnceMore) {
  test::EnsureEventLibrary();
  CServicesHandle handle;
  LoopThread loop(handle);
  ASSERT_TRUE(loop.Started());
  auto services = handle.GetServicesShared();
  for (const bool lockFree : {false, true}) {
    SCOPED_TRACE(lockFree ? "descriptor" : "base");
    std::atomic<int> runs{0};
    std::shared_ptr<CLoopEvent> event;
    std::atomic<bool> release{false};
    loop.OnLoop([&] {
      auto action = [&] {
        ++runs;
        while (runs == 1 && !release) std::this_thread::yield();
      };
      event = lockFree ? services->NewLockFreeEvent(action) : services->NewEvent(action);
      // Three triggers before the loop gets to the action: one run.
      event->Trigger();
      event->Trigger();
      event->Trigger();
      EXPECT_TRUE(event->IsTriggered());
    });
    ASSERT_TRUE(WaitFor([&] { return runs == 1; }));
    EXPECT_FALSE(event->IsTriggered());
    event->Trigger();  // while the action runs
    event->Trigger();
    release = true;
    ASSERT_TRUE(WaitFor([&] { return runs == 2; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(runs, 2);
    // Destroyed before the loop gets to it: the pending run is withdrawn.
    loop.OnLoop([&] {
      event->Trigger();
      event.reset();
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(runs, 2);
  }
}

TEST(LoopObjects, TimerRearmsOnceCancelsAndFiresOnRequest) {
  test::EnsureEventLibrary();
  CServicesHandle handle;
  LoopThread loop(handle);
  auto services = handle.GetServicesShared();
  std::atomic<int> fired{0};
  std::shared_ptr<CLoopTimer> timer;
  loop.OnLoop([&] {
    timer = services->NewTimer([&] { ++fired; }, false);
    EXPECT_FALSE(timer->IsPending());
    timer->Start(20);
    timer->Start(40);  // re-armed: one expiry
    EXPECT_TRUE(timer->IsPending());
  });
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(fired, 1);
  loop.OnLoop([&] {
    EXPECT_FALSE(timer->IsPending());
    timer->Start(20);
    timer->Cancel();
    EXPECT_FALSE(timer->IsPending());
    timer->Fire();
  });
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(fired, 2);
  std::shared_ptr<CLoopTimer> repeating;
  loop.OnLoop([&] {
    timer.reset();
    repeating = services->NewTimer([&] { ++fired; }, true);
    repeating->Start(10);
  });
  EXPECT_TRUE(WaitFor([&] { return fired >= 6; }));
  loop.OnLoop([&] { repeating.reset(); });
  CCallbackTask empty(nullptr);
  empty.Run();
  empty.Run();
}

TEST(LoopObjects, AThrowingCallbackIsLoggedAndTheLoopGoesOn) {
  test::EnsureEventLibrary();
  test::LogCapture capture(kError);
  CServicesHandle handle;
  LoopThread loop(handle);
  auto services = handle.GetServicesShared();
  std::shared_ptr<CLoopEvent> event;
  std::shared_ptr<CLoopTimer> timer;
  std::atomic<int> after{0};
  loop.OnLoop([&] {
    event = services->NewEvent([] { throw std::runtime_error("broken event"); });
    timer = services->NewTimer([] { throw std::runtime_error("broken timer"); }, false);
    event->Trigger();
    timer->Start(1);
  });
  ASSERT_TRUE(WaitFor([&] { return capture.Count(kError, "broken timer") == 1; }));
  loop.OnLoop([&] { ++after; });
  EXPECT_EQ(after, 1);
  EXPECT_EQ(capture.Count(kError, "Loop event: unexpected exception: broken event"), 1);
  EXPECT_EQ(capture.Count(kError, "Loop timer: unexpected exception: broken timer"), 1);
  loop.OnLoop([&] {
    event.reset();
    timer.reset();
  });
  loop.Stop();
  EXPECT_TRUE(loop.MainRunEnded());
}

TEST(ServicesHandle, PortZeroKeepsAnIdleTimer) {
  CServicesHandle handle;
  handle.idleMs = 60000;
  LoopThread loop(handle);
  ASSERT_TRUE(loop.Started());
  EXPECT_EQ(handle.JsonListener(), nullptr);
  EXPECT_TRUE(handle.IsRunning());
  EXPECT_TRUE(handle.StartEventServices());
  loop.Stop();
  EXPECT_FALSE(handle.IsRunning());
}

// Three save-asking answers within the delay give one save, one delay after
// the last; a take-down during the wait saves at once.
TEST(ServicesHandle, DelayedSaveCoalescesAndIsFlushedAtTakeDown) {
  for (int delayMs : {5000, 300}) {
    CServicesHandle handle;
    handle.delayedSaveMs = delayMs;
    std::atomic<int> saves{0};
    std::atomic<int64_t> savedAt{0};
    handle.SetSaveTarget([&] {
      // The time first: the test reads it once it sees the count.
      savedAt = std::chrono::steady_clock::now().time_since_epoch().count();
      ++saves;
      return true;
    });
    LoopThread loop(handle);
    auto gap = std::chrono::milliseconds(delayMs / 5);
    std::chrono::steady_clock::time_point last;
    for (int i = 0; i < 3; ++i) {
      // Stamped on the loop as the save is asked for: OnLoop may return late.
      loop.OnLoop([&] {
        last = std::chrono::steady_clock::now();
        handle.ScheduleDelayedSave();
      });
      std::this_thread::sleep_for(gap);
    }
    ASSERT_TRUE(WaitFor([&] { return saves.load() == 1; }, delayMs * 3));
    auto after = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(savedAt.load())) - last;
    // The loop's timers run on the coarse monotonic clock: a tick or two early.
    EXPECT_GE(after, std::chrono::milliseconds(delayMs - 20));
    EXPECT_LT(after, std::chrono::milliseconds(delayMs + 250));
    std::this_thread::sleep_for(gap);
    EXPECT_EQ(saves, 1);
    if (delayMs != 300) continue;
    loop.OnLoop([&] { handle.ScheduleDelayedSave(); });
    loop.Stop();
    EXPECT_EQ(saves, 2);  // made at once by the take-down
  }
}

// Save requests that keep coming closer than the delay push the save back
// only up to the bound after the first of them: a steady stream is saved.
TEST(ServicesHandle, ASteadyStreamOfSaveRequestsIsSavedWithinTheBound) {
  CServicesHandle handle;
  handle.delayedSaveMs = 200;
  handle.delayedSaveMaxMs = 600;
  std::atomic<int> saves{0};
  handle.SetSaveTarget([&] {
    ++saves;
    return true;
  });
  LoopThread loop(handle);
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 1500ms) {
    loop.OnLoop([&] { handle.ScheduleDelayedSave(); });
    std::this_thread::sleep_for(50ms);
  }
  // Saved by 600 ms and again by 1250 ms; the last requests still wait.
  EXPECT_GE(saves.load(), 2);
  EXPECT_LE(saves.load(), 3);
}

// A store that refuses the next writes of the state file as a full disk does,
// and keeps the time of every attempt.
class FullStorage : public CPreset_Provider_Directory {
 public:
  void Refuse(int writes) {
    std::lock_guard<std::mutex> hold(lock_);
    refusals_ = writes;
  }
  std::vector<std::chrono::steady_clock::time_point> Attempts() {
    std::lock_guard<std::mutex> hold(lock_);
    return attempts_;
  }
  bool CommitFile(const std::filesystem::path& name, std::string_view text, FileAccess access) override {
    if (name == "state.json") {
      std::lock_guard<std::mutex> hold(lock_);
      attempts_.push_back(std::chrono::steady_clock::now());
      if (refusals_ > 0) {
        --refusals_;
        SetLastError(ENOSPC);
        return false;
      }
    }
    return CPreset_Provider_Directory::CommitFile(name, text, access);
  }

 private:
  std::mutex lock_;
  int refusals_ = 0;
  std::vector<std::chrono::steady_clock::time_point> attempts_;
};

// A save that fails is tried again without a further request, after the
// delay and then twice the last wait up to the bound; a success stops the
// retries and the next failure starts from the delay again.
TEST(ServicesHandle, AFailedSaveIsRetriedAtAGrowingBoundedWait) {
  test::TempDirectory directory;
  auto storage = std::make_shared<FullStorage>();
  ASSERT_TRUE(storage->CheckStateDirectory(directory.Root()));
  CCloudProcessing processing(false, CParameters());
  processing.SetStorage(storage);
  processing.Presets().LoadState();
  CServicesHandle handle;
  handle.delayedSaveMs = 50;
  handle.saveRetryMaxMs = 500;
  handle.SetSaveTarget([&] { return processing.SaveStateIfChanged(); });
  auto storedGain = [&] {
    JsonValue state;
    if (!ParseJson(directory.Get("state.json"), state)) return 0.0;
    const JsonValue& gain = state["settings"]["gain"];
    return gain.HasMember("in") ? gain["in"].GetDouble() : 0.0;
  };
  test::LogCapture capture(kError);
  LoopThread loop(handle);
  const size_t before = storage->Attempts().size();

  // A command's change, and then five writes refused.
  storage->Refuse(5);
  loop.OnLoop([&] {
    processing.State().settings.gain.in = -9;
    handle.ScheduleDelayedSave();
  });
  ASSERT_TRUE(WaitFor([&] { return storedGain() == -9; }, 5000));
  std::vector<std::chrono::steady_clock::time_point> attempts = storage->Attempts();
  ASSERT_EQ(attempts.size(), before + 6);
  const int waits[] = {50, 100, 200, 400, 500};
  for (size_t i = 0; i < 5; ++i) {
    const auto gap = attempts[before + i + 1] - attempts[before + i];
    EXPECT_GE(gap, std::chrono::milliseconds(waits[i] * 9 / 10)) << i;  // the loop reads its clock once per pass
    if (i == 4) {
      EXPECT_LT(gap, 800ms) << "the wait is bounded";
    }
  }
  EXPECT_EQ(capture.Count(kError, "Failed to save settings state (No space left on device)"), 5);
  bool pending = true;
  loop.OnLoop([&] { pending = handle.DelayedSaveTimer()->IsPending(); });
  EXPECT_FALSE(pending) << "nothing is retried after a success";

  // A host's save request that fails is retried too, from the delay again.
  storage->Refuse(1);
  loop.OnLoop([&] { processing.State().settings.gain.in = -3; });
  EXPECT_FALSE(PostSaveState(handle));
  ASSERT_TRUE(WaitFor([&] { return storedGain() == -3; }));
  attempts = storage->Attempts();
  ASSERT_EQ(attempts.size(), before + 8);
  EXPECT_LT(attempts[before + 7] - attempts[before + 6], 300ms);
}

// A first start that cannot write the state (a full disk) tries again once
// its loop runs, without waiting for a command.
TEST(ServicesHandle, AStateTheStartCouldNotWriteIsRetriedByTheLoop) {
  test::TempDirectory directory;
  auto storage = std::make_shared<FullStorage>();
  ASSERT_TRUE(storage->CheckStateDirectory(directory.Root()));
  storage->Refuse(1);
  CCloudProcessing processing(false, CParameters());
  processing.SetStorage(storage);
  test::LogCapture capture(kError);
  processing.Presets().LoadState();
  EXPECT_EQ(capture.Count(kError, "Failed to save settings state (No space left on device)"), 1);
  CServicesHandle handle;
  handle.delayedSaveMs = 50;
  handle.SetSaveTarget([&] { return processing.SaveStateIfChanged(); });
  processing.SetDelayedSaveRequest([&] { handle.ScheduleDelayedSave(); });
  LoopThread loop(handle);
  loop.OnLoop([&] { processing.OnUpdateLoopStart(handle.GetServicesShared()); });
  EXPECT_TRUE(WaitFor([&] { return directory.Get("state.json") != "(none)"; }, 5000));
  loop.OnLoop([&] { processing.OnUpdateLoopStop(); });
}

TEST(ServicesHandle, NoSaveTargetWarnsOnce) {
  test::LogCapture capture(kWarn);
  CServicesHandle handle;
  LoopThread loop(handle);
  EXPECT_FALSE(PostSaveState(handle));
  EXPECT_FALSE(PostSaveState(handle));
  EXPECT_EQ(capture.Count(kWarn, "State storage is not available: nothing is saved"), 1);
}

// A ring record written on another thread reaches the host callback through
// the 10 ms forwarding timer, without a manual flush.
TEST(ServicesHandle, LogForwardingTimerDeliversRingRecordsWithin50ms) {
  static std::atomic<int64_t> arrived{0};
  static std::atomic<bool> seen{false};
  struct Host {
    static void Callback(int32_t, const char* text) {
      if (std::string_view(text).find("ring record 42") != std::string_view::npos) {
        arrived = std::chrono::steady_clock::now().time_since_epoch().count();
        seen = true;
      }
    }
  };
  auto& appender = log::CLogCallbackAppender::Instance();
  appender.SetCallback(Host::Callback, kInfo);
  log::GetLogger(log::kRingLogger)->SetLevel(kInfo);
  CServicesHandle handle;
  LoopThread loop(handle);
  auto services = handle.GetServicesShared();
  std::shared_ptr<CLoopTimer> forwarding;
  loop.OnLoop([&] { forwarding = StartLogForwarding(*services); });
  int64_t written = 0;
  std::thread writer([&] {
    written = std::chrono::steady_clock::now().time_since_epoch().count();
    BVX_RTLOG(kInfo) << "ring record 42";
  });
  writer.join();
  ASSERT_TRUE(WaitFor([&] { return seen.load(); }, 1000));
  EXPECT_LT(std::chrono::steady_clock::duration(arrived.load() - written), 50ms);
  loop.OnLoop([&] { forwarding.reset(); });
  appender.SetCallback(nullptr, kInfo);
}

// A set refresh request is served once within about one period and cleared;
// a clear request does nothing.
TEST(ServicesHandle, RefreshTimerServesTheRequestOnce) {
  CServicesHandle handle;
  LoopThread loop(handle);
  auto services = handle.GetServicesShared();
  std::atomic<uint8_t> request{0};
  std::atomic<int> applied{0};
  std::atomic<int64_t> appliedAt{0};
  std::shared_ptr<CLoopTimer> timer;
  loop.OnLoop([&] {
    timer = StartRefreshTimer(*services, request, [&] {
      appliedAt = std::chrono::steady_clock::now().time_since_epoch().count();
      ++applied;
    });
  });
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(applied, 0);
  int64_t setAt = std::chrono::steady_clock::now().time_since_epoch().count();
  std::thread audio([&] { request.store(1, std::memory_order_release); });
  audio.join();
  ASSERT_TRUE(WaitFor([&] { return applied.load() == 1; }, 1000));
  EXPECT_LT(std::chrono::steady_clock::duration(appliedAt.load() - setAt), 25ms);
  EXPECT_EQ(request.load(), 0);
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(applied, 1);
  loop.OnLoop([&] { timer.reset(); });
}

}  // namespace
}  // namespace brelvox::services
