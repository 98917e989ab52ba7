// The host's table of services as a plugin reaches it: the descriptor, and
// each family of entries against a running update loop.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "plugins/plugin.h"
#include "tests/chain/chain_test_util.h"
#include "tests/commands/station_fixture.h"
#include "tests/plugins/plugin_host_fixture.h"
#include "tests/support/audio_thread_allocations.h"
#include "plugins/host_table.h"
#include "services/services_handle.h"
#include "tests/presets/temp_directory.h"
#include "tests/support/child_server.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;

const HostInterfaceTable& Host() { return *PluginHostTable(); }

uint64_t Self() { return static_cast<uint64_t>(pthread_self()); }

// A running update loop; entries run on it through OnLoop.
class HostTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(loop_.Started()); }
  void* Services() { return handle_.GetServicesShared().get(); }
  uint64_t LoopThreadId() {
    uint64_t id = 0;
    loop_.OnLoop([&] { id = Self(); });
    return id;
  }
  // Waits (bounded) until done holds, polling.
  template <class F>
  bool WaitFor(F done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  services::CServicesHandle handle_;
  test::LoopThread loop_{handle_};
};

TEST(HostTable, DescriptorAndConstant) {
  const HostInterfaceTable& host = Host();
  EXPECT_EQ(host.size, sizeof(HostInterfaceTable));
  EXPECT_EQ(host.version, 7);
  EXPECT_EQ(host.insert_pos, 1);
  EXPECT_EQ(host.flags, 0);
  EXPECT_STREQ(host.name, "TEVORA BRELVOXA");
  EXPECT_EQ(host.version_number, 0x02000002u);
  EXPECT_STREQ(host.version_text, "2.0.2");
  EXPECT_EQ(host.frame_count, 64);
  EXPECT_EQ(host.channels, 2);
  EXPECT_EQ(host.reads_audio, 1);
  EXPECT_EQ(host.writes_audio, 1);
  EXPECT_EQ(host.sample_rate, 48000);
  // 39 words after the descriptor: 38 entries and, at index 36, the value 4.
  const size_t first = offsetof(HostInterfaceTable, AddRunRef);
  EXPECT_EQ(offsetof(HostInterfaceTable, constant4), first + 36 * sizeof(void*));
  EXPECT_EQ(sizeof(HostInterfaceTable), first + 39 * sizeof(void*));
  const auto* words = reinterpret_cast<const uintptr_t*>(reinterpret_cast<const char*>(&host) + first);
  for (int i = 0; i < 39; ++i) EXPECT_EQ(words[i] == 0, false) << i;
  EXPECT_EQ(words[36], 4u);
}

TEST(HostTable, ReleaseEntriesAcceptNull) {
  const HostInterfaceTable& host = Host();
  host.FreeTimer(nullptr);
  host.FreeTrigger(nullptr);
  host.FreeHttpRequest(nullptr);
  host.FreeFileWatch(nullptr);
  host.FreeFileReader(nullptr);
  host.FreeTcpListener(nullptr);
  host.FreeTcpSession(nullptr);
}

TEST(HostTable, AFailingHostObjectIsLoggedAndGivesNull) {
  struct FailingServices : services::CEventServices {
    std::shared_ptr<services::CLoopTimer> NewTimer(std::function<void()>, bool) override {
      throw std::runtime_error("seam");
    }
  } failing;
  LogCapture capture;
  EXPECT_EQ(Host().NewTimer(&failing, 1, [](void*) {}, nullptr), nullptr);
  EXPECT_EQ(capture.Count(kError, "Host entry NewTimer: unexpected exception: seam"), 1);
}

TEST_F(HostTableTest, RunReferencesCountOnePerRelease) {
  auto* services = static_cast<services::CEventServices*>(Services());
  const int32_t before = services->RunCount();
  Host().AddRunRef(services, 5);
  EXPECT_EQ(services->RunCount(), before + 5);
  Host().ReleaseRunRef(services, 0);
  EXPECT_EQ(services->RunCount(), before + 4);
  for (int i = 0; i < 4; ++i) Host().ReleaseRunRef(services, 0);
  EXPECT_EQ(services->RunCount(), before);
}

struct TimerRecord {
  std::atomic<int> fires{0};
  std::atomic<uint64_t> thread{0};
  std::atomic<int> pendingInside{-1};
  tevora_timer* timer = nullptr;
  std::chrono::steady_clock::time_point firstFire;
};

void CountFire(void* context) {
  auto& record = *static_cast<TimerRecord*>(context);
  if (record.fires++ == 0) record.firstFire = std::chrono::steady_clock::now();
  record.thread = Self();
  record.pendingInside = Host().IsTimerPending(record.timer);
}

TEST_F(HostTableTest, TimersFireOnTheUpdateThread) {
  const uint64_t loopThread = LoopThreadId();
  TimerRecord repeating;
  loop_.OnLoop([&] {
    repeating.timer = Host().NewTimer(Services(), 1, CountFire, &repeating);
    EXPECT_EQ(Host().IsTimerPending(repeating.timer), 0);
    Host().StartTimer(repeating.timer, 50);
    EXPECT_EQ(Host().IsTimerPending(repeating.timer), 1);
  });
  std::this_thread::sleep_for(1000ms);
  loop_.OnLoop([&] { Host().FreeTimer(repeating.timer); });
  const int fired = repeating.fires.load();
  EXPECT_GE(fired, 12);
  EXPECT_LE(fired, 21);
  EXPECT_EQ(repeating.thread.load(), loopThread);
  EXPECT_EQ(repeating.pendingInside.load(), 1);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(repeating.fires.load(), fired);

  // A one-shot timer restarted while pending counts its period from the restart.
  TimerRecord once;
  const auto start = std::chrono::steady_clock::now();
  loop_.OnLoop([&] {
    once.timer = Host().NewTimer(Services(), 0, CountFire, &once);
    Host().StartTimer(once.timer, 300);
  });
  std::this_thread::sleep_for(150ms);
  loop_.OnLoop([&] { Host().StartTimer(once.timer, 300); });
  ASSERT_TRUE(WaitFor([&] { return once.fires.load() > 0; }));
  EXPECT_GE(once.firstFire - start, 440ms);
  EXPECT_EQ(once.pendingInside.load(), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(once.fires.load(), 1);
  loop_.OnLoop([&] {
    Host().StartTimer(once.timer, 100);
    Host().StopTimer(once.timer);
    EXPECT_EQ(Host().IsTimerPending(once.timer), 0);
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(once.fires.load(), 1);
  loop_.OnLoop([&] { Host().FreeTimer(once.timer); });
}

struct TriggerRecord {
  std::atomic<int> runs{0};
  std::atomic<uint64_t> thread{0};
  std::atomic<int> pendingInside{-1};
  tevora_trigger* trigger = nullptr;
};

void CountRun(void* context) {
  auto& record = *static_cast<TriggerRecord*>(context);
  ++record.runs;
  record.thread = Self();
  record.pendingInside = Host().IsTriggerPending(record.trigger);
}

TEST_F(HostTableTest, TriggersCoalesceAndRunOnTheUpdateThread) {
  const uint64_t loopThread = LoopThreadId();
  TriggerRecord record;
  loop_.OnLoop([&] {
    record.trigger = Host().NewTrigger(Services(), CountRun, &record);
    EXPECT_EQ(Host().IsTriggerPending(record.trigger), 0);
    Host().FireTrigger(record.trigger);
    Host().FireTrigger(record.trigger);
    EXPECT_EQ(Host().IsTriggerPending(record.trigger), 1);
  });
  ASSERT_TRUE(WaitFor([&] { return record.runs.load() > 0; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(record.runs.load(), 1);
  EXPECT_EQ(record.pendingInside.load(), 0);
  EXPECT_EQ(record.thread.load(), loopThread);

  // A burst of fires from another thread coalesces: fewer runs than fires,
  // all on the loop, the last fire followed by a run.
  constexpr int kFires = 20000;
  std::thread audio([&] {
    for (int i = 0; i < kFires; ++i) Host().FireTrigger(record.trigger);
  });
  audio.join();
  ASSERT_TRUE(WaitFor([&] { return Host().IsTriggerPending(record.trigger) == 0; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_GT(record.runs.load(), 1);
  EXPECT_LT(record.runs.load(), kFires + 1);
  EXPECT_EQ(record.thread.load(), loopThread);
  loop_.OnLoop([&] { Host().FreeTrigger(record.trigger); });
}

struct ReadRecord {
  std::atomic<int> calls{0};
  int ok = -1;
  std::string content;
  bool hadError = false;
  int contentNull = -1;
};

void TakeRead(void* context, int32_t ok, const char* content, int32_t length, const char* error) {
  auto& record = *static_cast<ReadRecord*>(context);
  record.ok = ok;
  record.contentNull = content == nullptr;
  if (content) record.content.assign(content, static_cast<size_t>(length));
  record.hadError = error != nullptr && error[0] != '\0';
  ++record.calls;
}

TEST_F(HostTableTest, ReadersDeliverWholeFilesAndFailuresOnce) {
  test::TempDirectory dir;
  std::string bytes(40000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  dir.Put("data.bin", bytes);
  const std::u16string data = Utf8ToWide((dir.Root() / "data.bin").string());
  const std::u16string missing = Utf8ToWide((dir.Root() / "missing.bin").string());

  ReadRecord share, absent, released;
  loop_.OnLoop([&] {
    tevora_file_reader* reader = Host().NewFileReader(Services());
    Host().SetFileReaderNetworkShare(reader, 1);
    Host().ReadWholeFile(reader, data.c_str(), TakeRead, &share);
    Host().ReadWholeFile(reader, missing.c_str(), TakeRead, &absent);
    EXPECT_EQ(absent.calls.load(), 1);  // inside the call
    Host().FreeFileReader(reader);
    tevora_file_reader* second = Host().NewFileReader(Services());
    Host().ReadWholeFile(second, data.c_str(), TakeRead, &released);
    Host().FreeFileReader(second);
  });
  ASSERT_TRUE(WaitFor([&] { return share.calls.load() == 1 && released.calls.load() == 1; }));
  EXPECT_EQ(share.ok, 1);
  EXPECT_TRUE(share.content == bytes);
  EXPECT_FALSE(share.hadError);
  EXPECT_EQ(released.ok, 1);
  EXPECT_EQ(released.content.size(), bytes.size());
  EXPECT_EQ(absent.ok, 0);
  EXPECT_EQ(absent.contentNull, 0);
  EXPECT_TRUE(absent.content.empty());
  EXPECT_TRUE(absent.hadError);
}

struct WatchRecord {
  std::mutex lock;
  std::vector<std::pair<int, std::u16string>> events;
};

void TakeWatch(void* context, int32_t kind, const char16_t* name) {
  auto& record = *static_cast<WatchRecord*>(context);
  std::lock_guard<std::mutex> hold(record.lock);
  record.events.emplace_back(kind, name);
}

TEST_F(HostTableTest, WatchesReportNamesInUtf16AndOneErrorWhenTheDirectoryGoes) {
  test::TempDirectory dir;
  std::filesystem::create_directory(dir.Root() / "watched");
  const std::u16string path = Utf8ToWide((dir.Root() / "watched").string());
  WatchRecord record;
  tevora_file_watch* watch = nullptr;
  loop_.OnLoop([&] { watch = Host().NewFileWatchEx(Services(), path.c_str(), 0, TakeWatch, &record); });
  ASSERT_NE(watch, nullptr);
  std::ofstream(dir.Root() / "watched" / "n\xc3\xa9w.txt") << "x";
  auto created = [&] {
    std::lock_guard<std::mutex> hold(record.lock);
    for (const auto& [kind, name] : record.events)
      if (kind == 1 && name.find(u"n\u00e9w.txt") != std::u16string::npos) return true;
    return false;
  };
  EXPECT_TRUE(WaitFor(created));
  // Removing the watched directory: one error event, then silence.
  std::filesystem::remove_all(dir.Root() / "watched");
  auto errors = [&] {
    std::lock_guard<std::mutex> hold(record.lock);
    return std::count_if(record.events.begin(), record.events.end(), [](const auto& e) { return e.first == 4; });
  };
  EXPECT_TRUE(WaitFor([&] { return errors() > 0; }));
  const size_t count = [&] {
    std::lock_guard<std::mutex> hold(record.lock);
    return record.events.size();
  }();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(errors(), 1);
  {
    std::lock_guard<std::mutex> hold(record.lock);
    EXPECT_EQ(record.events.size(), count);
    EXPECT_EQ(record.events.back(), (std::pair<int, std::u16string>{4, u""}));
  }
  loop_.OnLoop([&] { Host().FreeFileWatch(watch); });
}

struct TcpRecord {
  void* services = nullptr;
  bool takeSockets = false;
  std::vector<tevora_tcp_session*> sessions;
  std::atomic<int> listenerEvents{0};
  int lastEvent = -1;
  int lastCode = -1;
  std::string lastText;
};

void EchoLine(void* context, int32_t event, const char* text, int32_t length) {
  if (event == 2) Host().SendTcp(static_cast<tevora_tcp_session*>(context), text, length);
}

int32_t Accept(void* context, int socket, const sockaddr*, int32_t) {
  auto& record = *static_cast<TcpRecord*>(context);
  if (!record.takeSockets) return 0x100;  // only the low byte counts: refused
  tevora_tcp_session* session = Host().NewTcpSession(record.services);
  Host().AttachTcpSession(session, socket, 1, EchoLine, session);
  record.sessions.push_back(session);
  return 1;
}

void ListenerEvent(void* context, int32_t event, int32_t code, const char* text, int32_t length) {
  auto& record = *static_cast<TcpRecord*>(context);
  record.lastEvent = event;
  record.lastCode = code;
  record.lastText.assign(text, static_cast<size_t>(length));
  ++record.listenerEvents;
}

TEST_F(HostTableTest, TcpListenersEchoLinesAndReportRefusals) {
  for (const bool take : {true, false}) {
    TcpRecord record;
    record.services = Services();
    record.takeSockets = take;
    const uint16_t port = test::FreePort();
    tevora_tcp_listener* listener = nullptr;
    loop_.OnLoop([&] {
      listener = Host().NewTcpListener(Services());
      const char* addresses[] = {"127.0.0.1", nullptr};
      EXPECT_EQ(Host().ListenTcpPort(listener, port, 1, addresses, Accept, ListenerEvent, &record), 1);
      EXPECT_EQ(Host().IsTcpListening(listener), 1);
    });
    test::Client client(port);
    ASSERT_TRUE(client.Connected());
    if (take) {
      ASSERT_TRUE(client.Send("x\n"));
      EXPECT_EQ(client.ReadLines(1), std::vector<std::string>{"x"});
    } else {
      ASSERT_TRUE(WaitFor([&] { return record.listenerEvents.load() > 0; }));
      loop_.OnLoop([&] {
        EXPECT_EQ(record.lastEvent, 6);
        EXPECT_EQ(record.lastCode, 0);
        EXPECT_EQ(record.lastText, "connection rejected");
        EXPECT_EQ(record.lastText.size(), 19u);
      });
    }
    loop_.OnLoop([&] {
      for (tevora_tcp_session* session : record.sessions) {
        EXPECT_EQ(Host().IsTcpConnected(session), 1);
        Host().CloseTcpSession(session);
        Host().FreeTcpSession(session);
      }
      Host().CloseTcpListener(listener);
      EXPECT_EQ(Host().IsTcpListening(listener), 0);
      Host().FreeTcpListener(listener);
    });
  }
}

struct HttpRecord {
  std::atomic<int> calls{0};
  int first = -1;
  int status = -1;
  std::vector<std::string> headers;
  bool headersEndAtOnce = false;
  int bodyNull = -1;
  std::string body;
  std::string message;
};

void TakeHttp(void* context, int32_t first, int32_t status, const char* const* headers, const char* body,
              int32_t length, const char* message) {
  auto& record = *static_cast<HttpRecord*>(context);
  record.first = first;
  record.status = status;
  record.headers.clear();
  for (const char* const* p = headers; *p; ++p) record.headers.emplace_back(*p);
  record.headersEndAtOnce = headers[0] == nullptr;
  record.bodyNull = body == nullptr;
  if (body) record.body.assign(body, static_cast<size_t>(length));
  record.message = message;
  ++record.calls;
}

class HostTableHttpTest : public HostTableTest {
 protected:
  static void SetUpTestSuite() { server_ = new test::ChildServer({"python3", test::ServerScript()}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // One transfer through a fresh request; setup runs on the loop first.
  void Fetch(HttpRecord& record, const std::string& path, const char* const* headers, bool threeValued,
             const std::function<void(tevora_http_request*)>& setup = {}) {
    tevora_http_request* request = nullptr;
    const std::string url = server_->Url(path);
    loop_.OnLoop([&] {
      request = Host().NewHttpRequest(Services());
      if (setup) setup(request);
      (threeValued ? Host().StartHttpRequestEx : Host().StartHttpRequest)(request, "GET", url.c_str(), headers,
                                                                          TakeHttp, &record);
    });
    EXPECT_TRUE(WaitFor([&] { return record.calls.load() > 0; }, 15000ms)) << path;
    loop_.OnLoop([&] { Host().FreeHttpRequest(request); });
    EXPECT_EQ(record.calls.load(), 1);
  }
  static test::ChildServer* server_;
};
test::ChildServer* HostTableHttpTest::server_ = nullptr;

TEST_F(HostTableHttpTest, TransfersConvertHeadersAndResults) {
  ASSERT_NE(server_->Port(), 0);
  const char* both[] = {"Accept", "a", "accept", "b", nullptr};
  HttpRecord echoed;
  Fetch(echoed, "/echo", both, false);
  EXPECT_EQ(echoed.first, 1);
  EXPECT_EQ(echoed.status, 200);
  const size_t a = echoed.body.find("Accept: a\n"), b = echoed.body.find("accept: b\n");
  EXPECT_NE(a, std::string::npos) << echoed.body;
  EXPECT_NE(b, std::string::npos) << echoed.body;
  EXPECT_LT(a, b);
  EXPECT_EQ(echoed.message, "");
  EXPECT_FALSE(echoed.headers.empty());

  const char* dangling[] = {"X-A", "1", "X-B", nullptr};
  HttpRecord partial;
  Fetch(partial, "/echo", dangling, false);
  EXPECT_NE(partial.body.find("X-A: 1\n"), std::string::npos);
  EXPECT_EQ(partial.body.find("X-B"), std::string::npos);

  HttpRecord missing;
  Fetch(missing, "/status/404", nullptr, false);
  EXPECT_EQ(missing.first, 1);
  EXPECT_EQ(missing.status, 404);

  HttpRecord authorized;
  Fetch(authorized, "/echo", nullptr, true, [](tevora_http_request* r) { Host().SetHttpCredentials(r, "u", "p"); });
  EXPECT_EQ(authorized.first, 0);
  EXPECT_NE(authorized.body.find("Authorization: Basic dTpw"), std::string::npos) << authorized.body;

  HttpRecord late;
  Fetch(late, "/hang", nullptr, true, [](tevora_http_request* r) { Host().SetHttpTimeout(r, 1); });
  EXPECT_EQ(late.first, 1);
  EXPECT_EQ(late.status, 0);
}

TEST_F(HostTableHttpTest, CancellingOrReleasingReportsInsideTheCall) {
  const std::string url = server_->Url("/hang");
  for (const bool release : {false, true}) {
    HttpRecord record;
    loop_.OnLoop([&] {
      tevora_http_request* request = Host().NewHttpRequest(Services());
      Host().StartHttpRequestEx(request, "GET", url.c_str(), nullptr, TakeHttp, &record);
      if (!release) {
        Host().CancelHttpRequest(request);
        EXPECT_EQ(record.calls.load(), 1);
      }
      Host().FreeHttpRequest(request);
      EXPECT_EQ(record.calls.load(), 1);
    });
    EXPECT_EQ(record.first, 2);
    EXPECT_EQ(record.status, 0);
    EXPECT_TRUE(record.headersEndAtOnce);
    EXPECT_EQ(record.bodyNull, 1);
    EXPECT_EQ(record.message, "aborted");
  }
}

TEST_F(HostTableTest, APluginFiresItsTriggerFromTheAudioThread) {
  test::PrepareProcessTables();
  test::PluginProcessing processing(false, test::PluginOptions({{"TEVORA_PLUGINS_NODEFAULT", "1"},
                                                                {"TEVORA_PLUGINS", "tp=testplug_v5"},
                                                                {"host_scenario", "trigger"}}));
  processing.CreateStages(64);
  processing.BuildAuxiliaryOutputTable(256, 48000);
  ASSERT_TRUE(processing.Load(64));
  ASSERT_EQ(processing.LoadedPlugins().size(), 1u);
  processing.ApplyAllSettings();
  const std::shared_ptr<CPlugin> plugin = processing.LoadedPlugins()[0];
  loop_.OnLoop([&] { plugin->AttachServices(handle_.GetServicesShared()); });
  test::TestPlug plug("testplug_v5");
  const int64_t runsBefore = plug.Counter("trigger_runs");
  const uint64_t loopThread = LoopThreadId();

  const std::vector<float> in = test::ProgrammeNoise(64 * 400, 0.1f, 3);
  std::vector<float> out(in.size());
  processing.ProcessAudio(in.data(), out.data());
  // The lock count counts: a mutex locked on the marked thread shows.
  std::mutex probe;
  test::ResetAudioThreadCounts();
  test::MarkAudioThread(true);
  probe.lock();
  probe.unlock();
  test::MarkAudioThread(false);
  ASSERT_EQ(test::AudioThreadLocks(), 1);
  test::ResetAudioThreadCounts();
  test::MarkAudioThread(true);
  int blocks = 0;
  for (size_t f = 128; f + 128 <= in.size(); f += 128, ++blocks) processing.ProcessAudio(in.data() + f, out.data() + f);
  test::MarkAudioThread(false);
  EXPECT_EQ(test::AudioThreadAllocations(), 0);
  EXPECT_EQ(test::AudioThreadFrees(), 0);
  EXPECT_EQ(test::AudioThreadLocks(), 0);
  ASSERT_TRUE(WaitFor([&] { return plug.Counter("trigger_runs") > runsBefore; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_LE(plug.Counter("trigger_runs") - runsBefore, blocks + 1);
  EXPECT_EQ(static_cast<uint64_t>(plug.Counter("trigger_thread")), loopThread);
  EXPECT_EQ(plug.Counter("trigger_pending_inside"), 0);
  loop_.OnLoop([&] { plugin->OnUpdateThreadStop(); });
}

TEST(HostTableDrain, ARunReferenceKeepsTheDrainRunUntilThePluginReleasesIt) {
  test::ChildServer server({"python3", test::ServerScript()});
  ASSERT_NE(server.Port(), 0);
  {
    test::Station station({}, {{"TEVORA_PLUGINS_DIR", test::PluginDir()}, {"TEVORA_PLUGINS_NODEFAULT", "1"},
                               {"TEVORA_PLUGINS", "tp=testplug_host"}, {"host_scenario", "drain"},
                               {"host_url", server.Url("/slow/300")}});
    ASSERT_TRUE(station.Ready());
    test::TestPlug::ResetIfLoaded("testplug_host");
  }
  test::TestPlug plug("testplug_host");
  EXPECT_EQ(plug.Entries({"OnUpdateThreadStopping", "DrainHttp", "OnUpdateThreadStop"}),
            (std::vector<std::string>{"OnUpdateThreadStopping", "DrainHttp", "OnUpdateThreadStop"}));
  // The stop request cancels the transfers its pass finds in flight: when
  // that pass falls into the drain run, the request reports aborted.
  const std::vector<std::string> reports = plug.Args("DrainHttp");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0] == "0,200" || reports[0] == "2,0") << reports[0];
}

}  // namespace
}  // namespace brelvox
