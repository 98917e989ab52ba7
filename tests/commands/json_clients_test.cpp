// The host's JSON clients: before the loop runs, a request the loop reaches
// late, the save export.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/log.h"
#include "services/event_services.h"
#include "services/loop_objects.h"
#include "tests/commands/station_fixture.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using namespace std::chrono_literals;
using test::Ask;

// A client can be made before the loop runs, but its requests are answered at once with a fixed
// error. SaveState keeps two failures apart: -1 when the loop is not running and 1 when there is
// no instance.
TEST(JsonClients, BeforeTheLoopRunsTheClientIsDeadAndNothingIsSaved) {
  test::InstanceHandle instance = test::MakeInstance();
  ASSERT_TRUE(instance);
  test::LogCapture capture(kError);
  test::ClientHandle client(brelvoxa_NewClient(instance.get()));
  ASSERT_TRUE(client);
  int32_t needSave = 7;
  EXPECT_EQ(Ask(client.get(), R"({"get":null})", &needSave), R"({"ERROR":"Client dead"})");
  EXPECT_EQ(needSave, 0);
  EXPECT_EQ(brelvoxa_SaveState(instance.get()), -1);
  // Being early is no error, so nothing is logged up to here. The null calls that follow add one
  // line each, except brelvoxa_FreeJsonAnswer, which accepts null silently.
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{});
  EXPECT_EQ(brelvoxa_SaveState(nullptr), 1);
  EXPECT_EQ(brelvoxa_NewClient(nullptr), nullptr);
  needSave = 7;
  EXPECT_EQ(brelvoxa_ProcessJson(nullptr, "{}", &needSave), nullptr);
  // Without a client the flag is left alone, unlike the dead client above, which sets it to 0.
  EXPECT_EQ(needSave, 7);
  brelvoxa_DeleteClient(nullptr);
  brelvoxa_FreeJsonAnswer(nullptr);
  EXPECT_EQ(capture.Messages(),
            (std::vector<std::string>{"brelvoxa_SaveState without valid instance",
                                      "brelvoxa_NewClient without valid instance",
                                      "brelvoxa_ProcessJson without client", "brelvoxa_DeleteClient without client"}));
}

// A request the loop reaches only after 6 s: an empty answer after about
// 5 s, the time-out line, and the request still runs after its client was
// deleted.
TEST(JsonClients, ARequestHeldPastTheWaitRunsLaterAfterItsClientIsGone) {
  test::LogCapture capture(kError);
  test::Station station;
  ASSERT_TRUE(station.Ready());
  test::ClientHandle watcher = station.NewClient();
  auto presetCount = [&] {
    JsonValue list = test::Parsed(Ask(watcher.get(), R"({"get":{"presetlist":null}})"));
    return list["get"]["presetlist"].Size();
  };
  const rapidjson::SizeType before = presetCount();
  std::shared_ptr<services::CEventServices> services = station.Instance().Services().GetServicesShared();
  // The handler runs on the loop's own thread, so its sleep holds up all requests queued behind
  // it.
  auto hold = services->NewEvent([] { std::this_thread::sleep_for(6s); });
  hold->Trigger();
  // Gives the loop time to enter the handler. If the request arrived first it would be answered at
  // once, and nothing would time out.
  std::this_thread::sleep_for(50ms);
  test::ClientHandle client = station.NewClient();
  int32_t needSave = 7;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(client.get(), R"({"new":["Kalmeric - Rock"]})", &needSave), "");
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(needSave, 0);
  EXPECT_GE(waited, 4900ms);
  // The loop comes free about 5.95 s after the request was sent. Staying below 5.8 s shows that
  // the caller gave up by itself and was not released by the loop.
  EXPECT_LT(waited, 5800ms);
  EXPECT_EQ(capture.Count(kError, "ProcessJson timeout"), 1);
  // Deletes the client while its request is still queued, so the request must not depend on it.
  client.reset();
  // The watcher's request queues behind the late one, which made its preset.
  EXPECT_EQ(presetCount(), before + 1);
  hold.reset();
}

TEST(JsonClients, SaveStateWhileTheLoopRuns) {
  test::Station station;
  ASSERT_TRUE(station.Ready());
  EXPECT_EQ(brelvoxa_SaveState(station.Handle()), 0);
  station.Stop();
  EXPECT_EQ(brelvoxa_SaveState(station.Handle()), -1);
}

// A save asked for while a stop waits for a busy loop: neither holds up the
// other, whichever comes first.
TEST(JsonClients, SaveStateAndAStopAtOnceDoNotHoldEachOtherUp) {
  for (bool saveFirst : {true, false}) {
    SCOPED_TRACE(saveFirst ? "save first" : "stop first");
    test::Station station;
    ASSERT_TRUE(station.Ready());
    std::shared_ptr<services::CEventServices> services = station.Instance().Services().GetServicesShared();
    auto hold = services->NewEvent([] { std::this_thread::sleep_for(500ms); });
    hold->Trigger();
    std::this_thread::sleep_for(50ms);
    // Both times count from here, so the second call's figure includes the 100 ms head start of
    // the first.
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration saveTook{}, stopTook{};
    int32_t saved = 7;
    std::thread first([&] {
      if (saveFirst) {
        saved = brelvoxa_SaveState(station.Handle());
        saveTook = std::chrono::steady_clock::now() - started;
      } else {
        station.Stop();
        stopTook = std::chrono::steady_clock::now() - started;
      }
    });
    // Lets the first call get under way while the loop is still held: 50 + 100 ms have passed of
    // the 500.
    std::this_thread::sleep_for(100ms);
    if (saveFirst) {
      station.Stop();
      stopTook = std::chrono::steady_clock::now() - started;
    } else {
      saved = brelvoxa_SaveState(station.Handle());
      saveTook = std::chrono::steady_clock::now() - started;
    }
    // The thread writes one pair of results and this thread the other, so they may be read only
    // after the join.
    first.join();
    EXPECT_LT(stopTook, 2s);
    EXPECT_LT(saveTook, 2s);
    // Both results are valid, depending on whether the loop still took the save or had already
    // stopped. A 7 would mean that no result was stored.
    EXPECT_TRUE(saved == 0 || saved == -1) << saved;
    hold.reset();
  }
}

// The JSON port listens on loopback unless the options name an address; any
// other address is warned about.
TEST(JsonClients, JsonPortBindAddressComesFromTheOptions) {
  test::LogCapture capture(kWarn);
  {
    // The inner scope ends the first station before the second starts. The capture spans both, so
    // the zero count must be taken in between.
    const uint16_t port = test::FreePort();
    test::Station station({}, {}, port);
    ASSERT_TRUE(station.Ready());
    test::Client client(port);
    EXPECT_TRUE(client.Connected());
  }
  EXPECT_EQ(capture.Count(kWarn, "takes only connections that present the port secret"), 0);
  const uint16_t port = test::FreePort();
  test::Station station({}, {{"JSON_BIND_ADDRESS", "0.0.0.0"}}, port);
  ASSERT_TRUE(station.Ready());
  // The warning must name the address and port in use, so the expected text is built from this
  // station's port.
  EXPECT_EQ(capture.Count(kWarn, "JSON command port 0.0.0.0:" + std::to_string(port) +
                                     " takes only connections that present the port secret; the link is not encrypted"),
            1);
}

}  // namespace
}  // namespace brelvox
