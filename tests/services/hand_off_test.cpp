// Requests handed from other threads to the update loop: answers, the time-out
// and its late answer, requests during the stop, many posting threads, posts
// from the update thread, storage-change notices and throwing commands.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "services/services_handle.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox::services {
namespace {

using namespace std::chrono_literals;
using test::LoopThread;
using test::WaitFor;

// Fixture commands: {"echo":x} answers {"echo":x}; {"sleep":ms}; {"throw":t};
// {"save":x} asks for a save; {"post":x} posts {"echo":x} from the update thread;
// {"first":x} answers whether the client's first-request mark was set.
JsonCommandEntry FixtureCommands(CServicesHandle& handle, std::atomic<int>* finished = nullptr) {
  return [&handle, finished](std::string_view request, CJsonClientContext& client, bool& needsSave) -> std::string {
    const bool first = client.firstRequest;
    client.firstRequest = false;
    std::string text(request);
    JsonValue value;
    if (!ParseJson(text, value) || !value.IsObject() || value.MemberCount() == 0) return "{}";
    std::string name = value.MemberBegin()->name.GetString();
    const JsonValue& argument = value.MemberBegin()->value;
    if (name == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(argument.GetInt()));
      if (finished) ++*finished;
      return R"({"slept":true})";
    }
    if (name == "throw") throw std::runtime_error(argument.GetString());
    if (name == "save") needsSave = true;
    if (name == "first") return first ? "first" : "again";
    if (name == "post") {
      auto inner = std::make_shared<CJsonClientContext>();
      return PostJsonRequest(handle, (R"({"echo":)" + *JsonToText(argument) + "}").c_str(), inner, nullptr);
    }
    return text;
  };
}

TEST(HandOff, WithoutARunningLoopTheClientIsDead) {
  CServicesHandle handle;
  auto client = std::make_shared<CJsonClientContext>();
  bool needsSave = true;
  auto started = std::chrono::steady_clock::now();
  std::string answer = PostJsonRequest(handle, R"({"get":null})", client, &needsSave);
  EXPECT_EQ(answer, R"({"ERROR":"Client dead"})");
  EXPECT_EQ(answer.size(), 23u);
  EXPECT_TRUE(needsSave);
  EXPECT_FALSE(PostSaveState(handle));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
}

// A request posted after the update thread's last run is refused at once
// instead of waiting out the hand-off time.
TEST(HandOff, AfterTheLastRunRequestsAreRefusedAtOnce) {
  test::EnsureEventLibrary();
  CServicesHandle handle;
  ASSERT_TRUE(handle.StartEventServices());
  std::shared_ptr<CEventServices> services = handle.GetServicesShared();
  services->AddRunRef(1);
  EXPECT_FALSE(services->CloseRuns());  // a holder remains: one more run serves it
  services->ReleaseRunRef(kStopNormal);
  EXPECT_TRUE(services->CloseRuns());
  EXPECT_FALSE(services->TryAddRunRef());
  auto client = std::make_shared<CJsonClientContext>();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(PostJsonRequest(handle, R"({"get":null})", client, nullptr), kClientDeadAnswer);
  EXPECT_FALSE(PostSaveState(handle));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
  EXPECT_EQ(services->RunCount(), 0);
  services.reset();
  handle.ReleaseServicesAndSaveB();
}

TEST(HandOff, DefaultEntryAnswersThatCommandsAreNotAvailable) {
  CServicesHandle handle;
  LoopThread loop(handle);
  auto client = std::make_shared<CJsonClientContext>();
  bool needsSave = true;
  EXPECT_EQ(PostJsonRequest(handle, R"({"get":{"a":1},"x":2})", client, &needsSave),
            R"({"ERROR":{"command":"get","message":"JSON commands are not available"}})");
  EXPECT_FALSE(needsSave);
  EXPECT_EQ(PostJsonRequest(handle, "not json", client, nullptr),
            R"({"ERROR":{"command":"_unknown_","message":"JSON commands are not available"}})");
  EXPECT_THROW(PostJsonRequest(handle, nullptr, client, nullptr), std::invalid_argument);
  // A null request takes no run reference: the loop still ends.
  loop.Stop();
  EXPECT_TRUE(loop.MainRunEnded());
}

TEST(HandOff, AnswerAndNeedsSaveComeBack) {
  CServicesHandle handle;
  handle.SetCommandEntry(FixtureCommands(handle));
  LoopThread loop(handle);
  auto client = std::make_shared<CJsonClientContext>();
  bool needsSave = false;
  EXPECT_EQ(PostJsonRequest(handle, R"({"save":1})", client, &needsSave), R"({"save":1})");
  EXPECT_TRUE(needsSave);
  EXPECT_FALSE(client->firstRequest);
}

// A command that outlasts the wait: the caller gives up at the deadline and
// answers empty; the command runs to its end on the loop, and the next
// request is answered after it.
TEST(HandOff, SlowCommandTimesOutAtFiveSecondsAndTheNextIsAnswered) {
  test::LogCapture capture(kError);
  CServicesHandle handle;
  std::atomic<int> finished{0};
  handle.SetCommandEntry(FixtureCommands(handle, &finished));
  LoopThread loop(handle);
  auto client = std::make_shared<CJsonClientContext>();
  bool needsSave = false;
  auto started = std::chrono::steady_clock::now();
  std::string answer = PostJsonRequest(handle, R"({"sleep":6000})", client, &needsSave);
  auto returned = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(answer, "");
  EXPECT_GE(returned, 4990ms);
  EXPECT_LT(returned, 5800ms);
  EXPECT_EQ(finished, 0);
  ASSERT_EQ(capture.Count(kError, "ProcessJson timeout"), 1);
  EXPECT_EQ(handle.GetServicesShared()->StopCode(), kStopHandOffTimeout);
  EXPECT_EQ(PostJsonRequest(handle, R"({"echo":2})", client, nullptr), R"({"echo":2})");
  EXPECT_EQ(finished, 1);
}

// A request queued behind a slow one times out, runs later all the same, and
// its client may be gone by then: the request holds its own reference. Its
// answer goes nowhere, so a client still there makes its next request as a
// first one ("change" reports everything, not what changed since that answer).
TEST(HandOff, ATimedOutRequestRunsLaterAfterItsClientWasDeleted) {
  test::LogCapture capture(kError);
  CServicesHandle handle;
  handle.handOffTimeout = 100ms;
  std::atomic<int> finished{0};
  handle.SetCommandEntry(FixtureCommands(handle, &finished));
  LoopThread loop(handle);
  auto kept = std::make_shared<CJsonClientContext>();
  EXPECT_EQ(PostJsonRequest(handle, R"({"first":1})", kept, nullptr), "first");
  auto slowClient = std::make_shared<CJsonClientContext>();
  std::thread slow([&] { PostJsonRequest(handle, R"({"sleep":300})", slowClient, nullptr); });
  std::this_thread::sleep_for(30ms);
  std::weak_ptr<CJsonClientContext> watched;
  {
    auto client = std::make_shared<CJsonClientContext>();
    watched = client;
    EXPECT_EQ(PostJsonRequest(handle, R"({"sleep":1})", client, nullptr), "");
  }
  EXPECT_FALSE(watched.expired());  // the queued request still holds it
  EXPECT_EQ(PostJsonRequest(handle, R"({"echo":2})", kept, nullptr), "");
  slow.join();
  EXPECT_TRUE(WaitFor([&] { return finished == 2; }, 2000));
  EXPECT_TRUE(WaitFor([&] { return watched.expired(); }, 2000));
  EXPECT_EQ(PostJsonRequest(handle, R"({"first":3})", kept, nullptr), "first");
  EXPECT_EQ(PostJsonRequest(handle, R"({"first":4})", kept, nullptr), "again");
  EXPECT_EQ(capture.Count(kError, "ProcessJson timeout"), 3);
}

TEST(HandOff, ShortenedWaitTimesOutSavesAndWithdrawsAPendingAction) {
  test::LogCapture capture(kError);
  CServicesHandle handle;
  handle.handOffTimeout = 100ms;
  std::atomic<int> finished{0};
  std::atomic<int> saves{0};
  handle.SetCommandEntry(FixtureCommands(handle, &finished));
  handle.SetSaveTarget([&] {
    ++saves;
    return true;
  });
  LoopThread loop(handle);
  auto first = std::make_shared<CJsonClientContext>();
  auto second = std::make_shared<CJsonClientContext>();
  // The first occupies the loop; the second is withdrawn before it starts.
  std::thread slow([&] { PostJsonRequest(handle, R"({"sleep":400})", first, nullptr); });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(PostSaveState(handle));
  EXPECT_EQ(capture.Count(kError, "SaveState timeout"), 1);
  slow.join();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(PostSaveState(handle));
  EXPECT_EQ(saves, 1);
}

// A change whose caller gave up waiting still runs, and nobody is left to ask
// for its save: the loop's delayed save writes it. A change answered in time
// leaves the save to its caller.
TEST(HandOff, AChangeThatRunsAfterItsCallerGaveUpIsSaved) {
  test::LogCapture capture(kError);
  CServicesHandle handle;
  handle.handOffTimeout = 100ms;
  handle.delayedSaveMs = 50;
  std::atomic<int> saves{0};
  handle.SetCommandEntry(FixtureCommands(handle));
  handle.SetSaveTarget([&] {
    ++saves;
    return true;
  });
  LoopThread loop(handle);
  auto client = std::make_shared<CJsonClientContext>();
  bool needsSave = false;
  EXPECT_EQ(PostJsonRequest(handle, R"({"save":1})", client, &needsSave), R"({"save":1})");
  EXPECT_TRUE(needsSave);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(saves, 0);

  std::thread slow([&] { PostJsonRequest(handle, R"({"sleep":300})", client, nullptr); });
  std::this_thread::sleep_for(30ms);
  needsSave = false;
  EXPECT_EQ(PostJsonRequest(handle, R"({"save":2})", client, &needsSave), "");
  EXPECT_FALSE(needsSave);
  slow.join();
  EXPECT_TRUE(WaitFor([&] { return saves == 1; }, 2000));
  EXPECT_EQ(capture.Count(kError, "ProcessJson timeout"), 2);
}

// A start whose JSON port fails releases the services at once, also under a
// request already waiting. That request times out with no loop left to run
// it: it is not kept for later, so its client and its event go while the
// event base still exists.
TEST(HandOff, ARequestTimingOutAfterTheServicesWereReleasedIsNotKept) {
  test::EnsureEventLibrary();
  test::LogCapture capture(kError);
  CServicesHandle handle;
  handle.handOffTimeout = 200ms;
  handle.SetCommandEntry(FixtureCommands(handle));
  handle.SetJsonPort(1);
  handle.SetJsonBindAddress("no address");
  ASSERT_FALSE(handle.StartEventServices());
  std::weak_ptr<CEventServices> services = handle.GetServicesShared();
  ASSERT_FALSE(services.expired());
  auto client = std::make_shared<CJsonClientContext>();
  std::weak_ptr<CJsonClientContext> watched = client;
  std::string answer = "none";
  std::thread poster([&handle, &answer, client = std::move(client)]() mutable {
    answer = PostJsonRequest(handle, R"({"echo":1})", client, nullptr);
    client.reset();
  });
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::shared_ptr<CEventServices> running = services.lock();
        return running && running->RunCount() == 1;
      },
      2000));
  handle.ReleaseServicesAndSaveB();
  poster.join();
  EXPECT_EQ(answer, "");
  EXPECT_EQ(capture.Count(kError, "ProcessJson timeout"), 1);
  EXPECT_TRUE(services.expired());
  EXPECT_TRUE(watched.expired());
}

// A request posted while the loop's own reference is released is answered
// before the loop ends.
TEST(HandOff, RequestPostedJustBeforeTheStopIsAnswered) {
  CServicesHandle handle;
  handle.SetCommandEntry(FixtureCommands(handle));
  LoopThread loop(handle);
  auto client = std::make_shared<CJsonClientContext>();
  std::string answer;
  std::thread poster([&] { answer = PostJsonRequest(handle, R"({"sleep":200})", client, nullptr); });
  std::this_thread::sleep_for(50ms);
  loop.Stop();
  poster.join();
  EXPECT_EQ(answer, R"({"slept":true})");
}

TEST(HandOff, EightThreadsGetTheirOwnAnswers) {
  CServicesHandle handle;
  handle.SetCommandEntry(FixtureCommands(handle));
  LoopThread loop(handle);
  std::atomic<int> wrong{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 8; ++t) {
    posters.emplace_back([&, t] {
      auto client = std::make_shared<CJsonClientContext>();
      for (int i = 0; i < 200; ++i) {
        std::string request = R"({"echo":")" + std::to_string(t) + "/" + std::to_string(i) + R"("})";
        if (PostJsonRequest(handle, request.c_str(), client, nullptr) != request) ++wrong;
      }
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(handle.GetServicesShared()->RunCount(), 1);
}

TEST(HandOff, APostFromTheUpdateThreadIsAnsweredInline) {
  CServicesHandle handle;
  handle.SetCommandEntry(FixtureCommands(handle));
  LoopThread loop(handle);
  auto client = std::make_shared<CJsonClientContext>();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(PostJsonRequest(handle, R"({"post":7})", client, nullptr), R"({"echo":7})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  bool saved = true;
  loop.OnLoop([&] { saved = PostSaveState(handle); });
  EXPECT_FALSE(saved);
}

TEST(HandOff, StorageChangeNotice) {
  test::LogCapture capture(kVerb4);
  CServicesHandle handle;
  handle.SetInstanceName("inst7");
  std::thread::id ranOn;
  std::string tag;
  std::string seen;
  handle.SetStorageChangeEntry([&](int32_t kind, const std::string& path) {
    ranOn = std::this_thread::get_id();
    tag = log::ThreadLogTag();
    seen = std::to_string(kind) + ":" + path;
  });
  auto started = std::chrono::steady_clock::now();
  InformPresetChange(handle, 2, "presets/a.json");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
  EXPECT_EQ(capture.Count(kWarn, "OnFileChanged_Async without running update loop"), 1);
  EXPECT_EQ(seen, "");

  LoopThread loop(handle);
  std::thread::id loopThread;
  loop.OnLoop([&] { loopThread = std::this_thread::get_id(); });
  std::string callerTag = log::ThreadLogTag();
  InformPresetChange(handle, 2, "presets/a.json");
  EXPECT_EQ(seen, "2:presets/a.json");
  EXPECT_EQ(ranOn, loopThread);
  EXPECT_EQ(tag, "inst7");
  EXPECT_EQ(log::ThreadLogTag(), callerTag);
  // The notice held a run reference while it waited and gave it back.
  EXPECT_EQ(handle.GetServicesShared()->RunCount(), 1);
}

// A notice that the busy loop does not reach in time is still followed once
// the loop is free: the caller only stops waiting for it.
TEST(HandOff, AStorageChangeNoticeThatTimesOutIsFollowedLater) {
  test::LogCapture capture(kError);
  CServicesHandle handle;
  handle.handOffTimeout = 100ms;
  handle.SetCommandEntry(FixtureCommands(handle));
  std::mutex lock;
  std::vector<std::string> seen;
  handle.SetStorageChangeEntry([&](int32_t kind, const std::string& path) {
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back(std::to_string(kind) + ":" + path);
  });
  LoopThread loop(handle);
  auto client = std::make_shared<CJsonClientContext>();
  std::thread slow([&] { PostJsonRequest(handle, R"({"sleep":400})", client, nullptr); });
  // Posted and running: the notice queues behind it.
  EXPECT_TRUE(WaitFor([&] { return handle.GetServicesShared()->RunCount() == 2; }, 2000));
  std::this_thread::sleep_for(30ms);
  InformPresetChange(handle, 2, "state.json");
  EXPECT_EQ(capture.Count(kError, "OnFileChanged_Async timeout"), 1);
  slow.join();
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(lock);
    return seen == std::vector<std::string>{"2:state.json"};
  }, 2000));
  // Answered in time: followed once, before the call returns.
  InformPresetChange(handle, 1, "a.pst");
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(seen, (std::vector<std::string>{"2:state.json", "1:a.pst"}));
}

TEST(HandOff, AThrowingCommandIsAnsweredAndTheLoopEndsNormally) {
  test::LogCapture capture(kError);
  CServicesHandle handle;
  handle.SetCommandEntry(FixtureCommands(handle));
  LoopThread loop(handle);
  auto client = std::make_shared<CJsonClientContext>();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(PostJsonRequest(handle, R"({"throw":"bad command"})", client, nullptr),
            R"({"ERROR":{"command":"throw","message":"internal error"}})");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(capture.Count(kError, "ProcessJsonCommand: unexpected exception: bad command"), 1);
  loop.Stop();
  EXPECT_TRUE(loop.MainRunEnded());
}

}  // namespace
}  // namespace brelvox::services
