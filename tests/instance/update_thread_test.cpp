// The update thread of an instance: its states and runs, stops at every
// moment of the start-up, the JSON port, requests at the stop, the timers,
// the phase events, the metadata path to the chain and the release of an
// instance left to the update thread.
#include "instance/update_thread.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/log_ring.h"
#include "metadata/metadata_module.h"
#include "rds/text/text_templates.h"
#include "tests/instance/tracing_fixture.h"
#include "tests/instance/update_thread_fixture.h"
#include "tests/support/held_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

using namespace std::chrono_literals;
using test::Latch;
using test::LogCapture;
using test::UpdateThreadTest;
using test::WaitFor;

constexpr int kRandomStops = int(test::FullOrSanitized(1000, 150));
constexpr int kSlack = int(test::FullOrSanitized(1, 5));  // timing slack factor

TEST_F(UpdateThreadTest, StatesRunsAndStops) {
  LogCapture capture(kVerb4);
  Latch inStartUp, release;
  Chain().onMetadataContext = [&] {
    inStartUp.Open();
    release.Wait();
  };
  std::atomic<UpdateLoopState> atStopHook{UpdateLoopState::None};
  Chain().onRefreshContext = [&] { atStopHook = inst->LoopState(); };
  EXPECT_EQ(inst->LoopState(), UpdateLoopState::None);
  RequestUpdateThreadStop(*inst);  // the loop never started: nothing
  EXPECT_FALSE(inst->StopRequested());
  Start();
  inStartUp.Wait();
  EXPECT_EQ(inst->LoopState(), UpdateLoopState::Starting);
  EXPECT_EQ(WaitUpdateThreadReady(*inst, 20), -1);
  EXPECT_EQ(capture.Count(kWarn, "brelvoxa_WaitUpdateThreadReady timeout waiting thread started"), 1);
  release.Open();
  EXPECT_EQ(WaitUpdateThreadReady(*inst, 5000), 0);
  EXPECT_EQ(inst->LoopState(), UpdateLoopState::Running);
  EXPECT_TRUE(Chain().hadContext.load());

  // A second start is refused at once and changes nothing.
  RunUpdateThread(*inst, 0);
  EXPECT_EQ(capture.Count(kError, "brelvoxa_StartUpdateThread but already created"), 1);
  EXPECT_EQ(inst->LoopState(), UpdateLoopState::Running);

  EXPECT_LT(StopAndJoin(), 5000ms);
  EXPECT_EQ(atStopHook.load(), UpdateLoopState::Quitting);
  EXPECT_EQ(inst->LoopState(), UpdateLoopState::Ended);
  EXPECT_EQ(capture.Count(kVerb4, "Update thread stopped"), 1);
  EXPECT_EQ(Chain().metadataRefreshes.load(), 1);
  EXPECT_FALSE(inst->Services().IsRunning());
  // A second stop does nothing; after a stop the wait succeeds.
  const size_t lines = capture.Records().size();
  RequestUpdateThreadStop(*inst);
  EXPECT_EQ(capture.Records().size(), lines);
  EXPECT_EQ(WaitUpdateThreadReady(*inst, 0), 0);
}

// A stop that found no services yet released nothing: the thread still
// ends, without a main run.
TEST_F(UpdateThreadTest, AStopRequestedBeforeTheServicesExistEndsTheStart) {
  LogCapture capture(kVerb4);
  test::RecordingTraceProvider recorder;
  inst->Processing().LoopTrace().provider = recorder.Get();
  ASSERT_TRUE(inst->MarkStopRequested());
  auto begin = std::chrono::steady_clock::now();
  RunUpdateThread(*inst, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_EQ(capture.Count(kVerb3, "Startup cancelled before startup"), 1);
  EXPECT_EQ(inst->LoopState(), UpdateLoopState::Ended);
  for (const test::RecordedTraceEvent& event : recorder.Events()) EXPECT_NE(event.name, "brelvoxa Running");
  EXPECT_EQ(WaitUpdateThreadReady(*inst, 0), 0);  // after a stop request
}

// The stop's wait at its real length: a start-up held up for longer is
// forced to end and never runs.
TEST_F(UpdateThreadTest, AStopWhoseWaitFailsCancelsTheStartUp) {
  LogCapture capture(kVerb3);
  test::RecordingTraceProvider recorder;
  inst->Processing().LoopTrace().provider = recorder.Get();
  Latch inStartUp, release;
  Chain().onMetadataContext = [&] {
    inStartUp.Open();
    release.Wait();
  };
  Start();
  inStartUp.Wait();
  auto begin = std::chrono::steady_clock::now();
  RequestUpdateThreadStop(*inst);
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 6s);
  EXPECT_EQ(capture.Count(kError, "brelvoxa_StopUpdateThread failed waiting for update thread, forcing stop"), 1);
  release.Open();
  thread.join();
  EXPECT_EQ(capture.Count(kVerb3, "Startup cancelled before startup"), 1);
  EXPECT_EQ(inst->LoopState(), UpdateLoopState::Ended);
  for (const test::RecordedTraceEvent& event : recorder.Events()) EXPECT_NE(event.name, "brelvoxa Running");
}

TEST_F(UpdateThreadTest, StopsAtRandomMomentsOfTheStartUpEachEndTheThread) {
  LogCapture capture(kVerb3);
  std::mt19937 random(19);
  for (int i = 0; i < kRandomStops; ++i) {
    std::unique_ptr<CInstance> one = NewInstance();
    test::RecordingTraceProvider recorder;
    one->Processing().LoopTrace().provider = recorder.Get();
    std::thread loop([&] { RunUpdateThread(*one, 0); });
    ASSERT_TRUE(WaitFor([&] { return one->LoopState() != UpdateLoopState::None; }));
    // A quarter at once (mostly before the services exist), the rest within 2 ms.
    const int delayUs = random() % 4 == 0 ? 0 : int(random() % 2000);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    const int before = capture.Count(kVerb3, "Startup cancelled before startup");
    auto begin = std::chrono::steady_clock::now();
    RequestUpdateThreadStop(*one);
    loop.join();
    ASSERT_LT(std::chrono::steady_clock::now() - begin, 5s) << i;
    ASSERT_EQ(one->LoopState(), UpdateLoopState::Ended) << i;
    bool mainRun = false;
    for (const test::RecordedTraceEvent& event : recorder.Events()) mainRun |= event.name == "brelvoxa Running";
    const bool wasCancelled = capture.Count(kVerb3, "Startup cancelled before startup") > before;
    // Which way out of the start-up a stop takes depends on the timing; the
    // fixed cases are the two tests above.
    ASSERT_NE(wasCancelled, mainRun) << i;
  }
}

// A port held by another socket (bound the same way, without SO_REUSEPORT).
TEST_F(UpdateThreadTest, AHeldPortEndsTheThreadWithoutRunning) {
  LogCapture capture(kVerb4);
  test::HeldPort holder;
  const uint16_t port = holder.Port();
  ASSERT_NE(port, 0);

  RunUpdateThread(*inst, port);
  holder.Release();
  EXPECT_EQ(capture.Count(kError, "Failed to listen JSON on port " + std::to_string(port)), 1);
  EXPECT_EQ(inst->LoopState(), UpdateLoopState::Ended);
  EXPECT_EQ(Chain().metadataContexts.load(), 0);  // no start-up ran
  EXPECT_EQ(capture.Count(kVerb4, "Update thread stopped"), 1);
  EXPECT_EQ(WaitUpdateThreadReady(*inst, 5000), -1);
  EXPECT_EQ(capture.Count(kWarn, "brelvoxa_WaitUpdateThreadReady thread has ended"), 1);
}

TEST_F(UpdateThreadTest, ThePortAnswersAndAPendingSaveIsMadeAtTheStop) {
  std::atomic<int> saves{0};
  inst->Services().SetSaveTarget([&] {
    ++saves;
    return true;
  });
  inst->Services().SetCommandEntry([](std::string_view request, services::CJsonClientContext&, bool& needsSave) {
    needsSave = request.find("save") != std::string_view::npos;
    return std::string(request);
  });
  const uint16_t port = test::FreePort();
  StartRunning(port);
  {
    test::Client client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("{\"get\":null}\n{\"save\":1}\n"));
    EXPECT_EQ(client.ReadLines(2), (std::vector<std::string>{R"({"get":null})", R"({"save":1})"}));
  }
  EXPECT_EQ(saves.load(), 0);  // the delayed save waits 5 s
  StopAndJoin();
  EXPECT_EQ(saves.load(), 1);
  EXPECT_FALSE(test::Client(port).Connected());
}

TEST_F(UpdateThreadTest, ARequestPostedJustBeforeTheStopIsAnswered) {
  std::atomic<bool> inCommand{false};
  inst->Services().SetCommandEntry([&](std::string_view, services::CJsonClientContext&, bool&) {
    inCommand = true;
    std::this_thread::sleep_for(200ms);
    return std::string(R"({"late":true})");
  });
  StartRunning();
  std::string answer;
  std::thread poster([&] {
    auto client = std::make_shared<services::CJsonClientContext>();
    answer = services::PostJsonRequest(inst->Services(), R"({"get":null})", client, nullptr);
  });
  ASSERT_TRUE(WaitFor([&] { return inCommand.load(); }));
  StopAndJoin();
  poster.join();
  EXPECT_EQ(answer, R"({"late":true})");
  auto client = std::make_shared<services::CJsonClientContext>();
  EXPECT_EQ(services::PostJsonRequest(inst->Services(), R"({"get":null})", client, nullptr),
            services::kClientDeadAnswer);
}

// Requests that overlap without a gap hold a run reference at every moment:
// those that come after the stop are refused, so the loop still ends.
TEST_F(UpdateThreadTest, ClientsThatKeepPostingDoNotHoldOffTheStop) {
  inst->Services().SetCommandEntry([](std::string_view, services::CJsonClientContext&, bool&) {
    std::this_thread::sleep_for(2ms);
    return std::string(R"({"OK":1})");
  });
  StartRunning();
  std::atomic<bool> posting{true};
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i)
    posters.emplace_back([&] {
      auto client = std::make_shared<services::CJsonClientContext>();
      while (posting) services::PostJsonRequest(inst->Services(), R"({"get":null})", client, nullptr);
    });
  std::this_thread::sleep_for(50ms);
  RequestUpdateThreadStop(*inst);
  const bool ended = WaitFor([&] { return inst->LoopState() == UpdateLoopState::Ended; }, 3000);
  posting = false;
  for (std::thread& poster : posters) poster.join();
  thread.join();
  EXPECT_TRUE(ended);
}

TEST_F(UpdateThreadTest, RingRecordsReachTheHostWithoutAFlush) {
  LogCapture capture(kInfo);
  StartRunning();
  std::thread writer([] { BVX_RTLOG(kInfo) << "record from the audio side"; });
  writer.join();
  // The loop drains the ring every 10 ms; the bound leaves room for a loaded machine.
  EXPECT_TRUE(WaitFor([&] { return capture.Count(kInfo, "record from the audio side") == 1; }, 250 * kSlack));
}

TEST_F(UpdateThreadTest, ARefreshRequestAppliesTheChangedSettingsOnce) {
  StartRunning();
  const int before = Chain().applyChanged.load();
  auto begin = std::chrono::steady_clock::now();
  inst->Processing().RequestSettingsRefresh();
  ASSERT_TRUE(WaitFor([&] { return Chain().applyChanged.load() == before + 1; }, 1000));
  // The next 10 ms timer pass applies it; the bound leaves room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 150ms * kSlack);
  std::this_thread::sleep_for(50ms);  // five more timer periods: nothing more
  EXPECT_EQ(Chain().applyChanged.load(), before + 1);
}

// A refresh asked for while the loop starts (as the metadata module asks for
// one when it gets its context) is applied before the loop reports ready, as
// a complete pass, so audio never meets it at a block that depends on when the
// timer runs. The timer is set beyond the test's time.
TEST_F(UpdateThreadTest, ARefreshAskedForAtTheStartIsAppliedBeforeReady) {
  inst->Processing().settingsTimerMs = 60000;
  Chain().onMetadataContext = [this] { inst->Processing().RequestSettingsRefresh(); };
  const int before = Chain().applyAll;
  StartRunning();
  EXPECT_EQ(Chain().applyAll, before + 1);
  EXPECT_EQ(Chain().applyChanged.load(), 0);
  EXPECT_FALSE(inst->Processing().TakeRefreshRequest());
}

// The phases' events, also when the start-up throws: every activity opened is
// closed, and the loop side's identifier is the creation activity again.
TEST_F(UpdateThreadTest, PhaseEventsWithTheUpdateLoopKeyword) {
  using Events = std::vector<std::pair<std::string, int32_t>>;
  const Events whole{{"brelvoxa update thread", 1}, {"brelvoxa Pre-running", 1}, {"brelvoxa Pre-running", 2},
                     {"brelvoxa Running", 1},       {"brelvoxa Running", 2},     {"brelvoxa Post-Running", 1},
                     {"brelvoxa Post-Running", 2},  {"brelvoxa update thread", 2}};
  const Events thrown{{"brelvoxa update thread", 1},
                      {"brelvoxa Pre-running", 1},
                      {"brelvoxa Pre-running", 2},
                      {"brelvoxa update thread", 2}};
  struct Case {
    uint64_t keywords;
    bool throwAtStart;
    const Events* expected;
  };
  const Events none;
  for (const Case& c : {Case{0x2, false, &whole}, Case{0x1, false, &none}, Case{0x2, true, &thrown}}) {
    SCOPED_TRACE(testing::Message() << c.keywords << (c.throwAtStart ? " throwing" : ""));
    std::unique_ptr<CInstance> one = NewInstance();
    test::RecordingTraceProvider recorder(5, c.keywords);
    TraceActivity& trace = one->Processing().LoopTrace();
    trace.provider = recorder.Get();
    brelvoxa_activity_id creation{};
    creation.bytes[3] = 7;
    SetTraceActivityId(trace, creation);
    if (c.throwAtStart) Chain().onMetadataContext = [] { throw std::runtime_error("start-up failure"); };
    std::thread loop([&] {
      try {
        RunUpdateThread(*one, 0);
      } catch (const std::runtime_error&) {
        MarkUpdateLoopEnded(*one);
      }
    });
    if (!c.throwAtStart) {
      ASSERT_EQ(WaitUpdateThreadReady(*one, 5000), 0);
      RequestUpdateThreadStop(*one);
    }
    loop.join();
    Events seen;
    for (const test::RecordedTraceEvent& event : recorder.Events()) {
      seen.emplace_back(event.name, event.opcode);
      EXPECT_EQ(event.instName, "Studio A");
      EXPECT_EQ(event.keyword, 0x2u);
      EXPECT_EQ(event.level, 5);
    }
    EXPECT_EQ(seen, *c.expected);
    EXPECT_TRUE(test::SameActivity(trace.id, creation));
    EXPECT_EQ(trace.depth, 0);
  }
}

TEST_F(UpdateThreadTest, MetadataReachesTheChainOncePerPassAndOnlyTheStoreAfterTheStop) {
  CProcessingInstance& processing = inst->Processing();
  std::atomic<bool> contextFirst{false};
  Chain().onMetadataDocument = [&] { contextFirst = Chain().metadataContexts.load() == 1; };
  processing.SetMetadataMulti({{"title", "Before the start"}});
  StartRunning();
  ASSERT_TRUE(WaitFor([&] { return Chain().metadataDocuments.load() == 1; }));
  EXPECT_TRUE(contextFirst.load());

  // A burst while the update thread is busy: one call.
  Latch busy, release;
  auto services = inst->Services().GetServicesShared();
  auto hold = services->NewEvent([&] {
    busy.Open();
    release.Wait();
  });
  hold->Trigger();
  busy.Wait();
  for (int i = 0; i < 100; ++i) processing.SetMetadataMulti({{"title", std::to_string(i).c_str()}});
  processing.SetMetadataMulti({});  // an empty set does not reach the store
  release.Open();
  ASSERT_TRUE(WaitFor([&] { return Chain().metadataDocuments.load() == 2; }));
  processing.SetMetadataMulti({});
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(Chain().metadataDocuments.load(), 2);
  hold.reset();
  services.reset();

  StopAndJoin();
  processing.SetMetadataMulti({{"artist", "After the stop"}});
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Chain().metadataDocuments.load(), 2);
  EXPECT_EQ(processing.MetadataStore().Find("artist", false), "After the stop");
  EXPECT_EQ(processing.MetadataStore().Find("title", false), "99");
}

// The hooks on a loop of their own: after the stop hook sets reach only the
// store, and the next start hook triggers once for the values nobody read.
TEST(LoopHooks, TheNextStartTriggersOnceForUnreadValues) {
  test::ProcessingHooksScope hooks(true);
  CInstance inst("Studio A", -1, CHostParameters(), 64);
  CProcessingInstance& processing = inst.Processing();
  test::FixtureChain& chain = *hooks.chain;
  chain.onMetadataDocument = [&] { (void)processing.MetadataStore().Find("title"); };  // reads it
  services::CServicesHandle handle;
  test::LoopThread loop(handle);
  auto start = [&] { loop.OnLoop([&] { EXPECT_TRUE(processing.OnUpdateLoopStart(handle.GetServicesShared())); }); };
  auto stop = [&] { loop.OnLoop([&] { processing.OnUpdateLoopStop(); }); };

  processing.SetMetadataMulti({{"title", "a"}});
  start();
  ASSERT_TRUE(WaitFor([&] { return chain.metadataDocuments.load() == 1; }));
  stop();
  EXPECT_EQ(chain.metadataRefreshes.load(), 1);
  processing.SetMetadataMulti({{"title", "b"}});
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(chain.metadataDocuments.load(), 1);
  start();
  ASSERT_TRUE(WaitFor([&] { return chain.metadataDocuments.load() == 2; }));
  stop();
  start();  // nothing unread: no trigger
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(chain.metadataDocuments.load(), 2);
  EXPECT_EQ(chain.metadataContexts.load(), 3);
  stop();
}

// The real chain's metadata module builds its document from the store.
TEST(UpdateThreadRealChain, MetadataSetBeforeTheStartReachesTheMetadataModule) {
  test::PrepareProcessTables();
  auto inst = std::make_unique<CInstance>("Studio B", -1, CHostParameters(), 64);
  inst->Processing().SetMetadataMulti({{"title", "Night Song"}, {".artist", "Someone"}});
  std::thread loop([&] { RunUpdateThread(*inst, 0); });
  ASSERT_EQ(WaitUpdateThreadReady(*inst, 5000), 0);
  MetadataModule* module = inst->Processing().CurrentChain()->Metadata();
  ASSERT_NE(module, nullptr);
  std::string title, artist;
  EXPECT_TRUE(WaitFor([&] {
    MetadataDocumentRef document = module->Document();
    return document && FindMetadataValue(*document, "title", title) && FindMetadataValue(*document, "artist", artist);
  }));
  EXPECT_EQ(title, "Night Song");
  EXPECT_EQ(artist, "Someone");
  RequestUpdateThreadStop(*inst);
  loop.join();
}

TEST(MetadataVariables, TheFourBuiltInsInOrder) {
  test::ProcessingHooksScope hooks(true);
  CInstance inst("Studio A", -1, CHostParameters(), 64);
  const std::vector<MetadataVariableInfo> expected{
      {"The title of the current song", "title"},
      {"The name of the artist of the current song", "artist"},
      {"Validity duration of current data, in seconds. accept also HH:MM:SS format", "DURATION"},
      {"The metadata in XML form. See documentation for expected fields", "xml_metadata"},
  };
  EXPECT_EQ(inst.Processing().CollectMetadataInfos(), expected);
}

TEST(MetadataRouting, Cases) {
  const char* a = "a";
  const char* b = "b";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, const char*>> input;  // inserted in this order
    std::vector<std::string> plugins;
    MetadataValueMap store;
    std::vector<MetadataValueMap> pluginMaps;
  };
  const std::vector<Case> cases{
      {"plain key", {{"title", a}}, {}, {{"title", a}}, {}},
      {"store only", {{".title", a}}, {}, {{"title", a}}, {}},
      {"no plugin by that name", {{"x.title", a}}, {}, {{"title", a}}, {}},
      {"only the first stop splits", {{"x.a.b", a}}, {}, {{"a.b", a}}, {}},
      {"empty key", {{"", a}}, {}, {{"", a}}, {}},
      {"empty prefix and rest", {{".", a}}, {}, {{"", a}}, {}},
      {"plain wins over store-only", {{".title", b}, {"title", a}}, {}, {{"title", a}}, {}},
      {"null clears", {{"title", nullptr}}, {}, {{"title", nullptr}}, {}},
      {"empty set", {}, {}, {}, {}},
      {"plugin only", {{"p1.title", a}}, {"p1"}, {}, {{{"title", a}}}},
      {"plugin's own wins", {{"title", a}, {"p1.title", b}}, {"p1", "p2"}, {{"title", a}},
       {{{"title", b}}, {{"title", a}}}},
      {"plugin rest keeps its stops", {{"p1.a.b", a}, {"p1.", b}}, {"p1"}, {}, {{{"a.b", a}, {"", b}}}},
      {"a dotted plugin name is never a prefix", {{"p.x.k", a}}, {"p.x"}, {{"x.k", a}}, {{{"x.k", a}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetadataValueMap input;
    for (const auto& [key, value] : c.input) input.emplace(key, value);
    const MetadataRouting routing = RouteMetadata(input, c.plugins);
    EXPECT_EQ(routing.store, c.store);
    EXPECT_EQ(routing.plugins, c.pluginMaps.empty() ? std::vector<MetadataValueMap>(c.plugins.size()) : c.pluginMaps);
  }
  // A plain key and one whose prefix names no plugin: one of the two values.
  const MetadataRouting both = RouteMetadata({{"title", a}, {"x.title", b}}, {});
  ASSERT_EQ(both.store.size(), 1u);
  EXPECT_TRUE(both.store.at("title") == a || both.store.at("title") == b);
}

TEST(MetadataRouting, TheStoreSetsAndClearsAndListsUnreadNames) {
  test::ProcessingHooksScope hooks(true);
  CInstance inst("Studio A", -1, CHostParameters(), 64);
  CProcessingInstance& processing = inst.Processing();
  processing.SetMetadataMulti({{"title", "Song"}, {".DURATION", "00:03:00"}});
  EXPECT_EQ(processing.MetadataStore().ListNames(), (std::vector<std::string>{"DURATION", "title"}));
  EXPECT_EQ(processing.MetadataStore().Find("title"), "Song");
  EXPECT_EQ(processing.MetadataStore().ListNames(), (std::vector<std::string>{"DURATION"}));
  processing.SetMetadataMulti({{"DURATION", nullptr}});
  EXPECT_EQ(processing.MetadataStore().Find("DURATION", false), std::nullopt);
  EXPECT_EQ(processing.MetadataStore().ListNames(), (std::vector<std::string>{"DURATION"}));
}

int g_orphansReleased = 0;

TEST_F(UpdateThreadTest, AnInstanceLeftToTheUpdateThreadIsFreedThere) {
  LogCapture capture(kInfo);
  g_orphansReleased = 0;
  SetOrphanReleasedHook([] { ++g_orphansReleased; });
  CInstance* orphan = NewInstance(0).release();  // file mode: the speed is reported
  EXPECT_FALSE(orphan->LeaveToUpdateThread());   // not started: the owner frees it
  std::thread loop([orphan] { RunUpdateThread(*orphan, 0); });
  ASSERT_EQ(WaitUpdateThreadReady(*orphan, 5000), 0);
  ASSERT_TRUE(orphan->LeaveToUpdateThread());
  RequestUpdateThreadStop(*orphan);  // the instance may be gone once this returns
  loop.join();
  EXPECT_EQ(g_orphansReleased, 1);
  EXPECT_EQ(capture.Count(kError, "brelvoxa_orphaned instance: late self-cleanup"), 1);
  EXPECT_EQ(capture.Count(kInfo, " Processing speed was "), 1);
  SetOrphanReleasedHook(nullptr);

  // An ended loop is not left to the thread.
  StartRunning();
  StopAndJoin();
  EXPECT_FALSE(inst->LeaveToUpdateThread());
}

}  // namespace
}  // namespace brelvox
