/*
 * Drives the websocket bridge at /wscloud from the browser's side and watches the other end
 * through a LinePeer. The fixture puts a WsCloud into a Router behind an HttpListener on a free
 * loopback port and runs it on two threads, while the test's client makes blocking calls on the
 * test's own thread. A message is split into lines, each line is checked against the caller's
 * rights and sent on, and each answer comes back as a message of its own; the tests compare these
 * or the code the bridge closes with. Start must come before Connect. The last test runs a whole
 * WebServer on an in-process instance instead of the fixture.
 */
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "instance/instance_handle.h"
#include "services/services_handle.h"
#include "tests/commands/station_fixture.h"
#include "tests/support/descriptor_shortage.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_build.h"
#include "tests/support/thread_shortage.h"
#include "tests/web/api_test_support.h"
#include "tests/web/link_test_support.h"
#include "web/server/api/ws_bridge.h"
#include "web/server/http_listener.h"
#include "web/server/json/json_writer.h"
#include "web/server/link/direct_link.h"
#include "web/server/link/tcp_link.h"
#include "web/server/serve.h"

namespace brelvox::web::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using Client = websocket::stream<tcp::socket>;

class WsBridgeTest : public ::testing::Test {
 protected:
  // Called from the test body and not from SetUp, so that a test can choose its limits and set its
  // rights before a bridge can open.
  void Start(BridgeLimits limits = Lowered(), ServerLimits server = {}) {
    cloud = std::make_shared<WsCloud>(NewTcpConn("127.0.0.1", peer.Port(), ""), rights, store, limits);
    auto router = std::make_shared<Router>();
    // The route holds its own share of the cloud, which therefore lives at least as long as the
    // router.
    router->Any("/wscloud", [c = cloud](Context& context) { c->Handle(context); });
    listener = std::make_shared<HttpListener>(io, router, server, "h: ", nullptr);
    port = test::FreePort();
    ASSERT_FALSE(listener->Open("127.0.0.1", port));
    listener->Start();
    // Two threads run the same io_context, so handlers of different connections can run at the
    // same time.
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }

  // Short times keep the tests that wait for them quick. UnansweredLineEndsTheBridge measures the
  // 1500ms, and the 800ms must run out within the two seconds that Eventually allows in
  // ABrowserThatDoesNotReadEndsItsBridge.
  static BridgeLimits Lowered() {
    BridgeLimits limits;
    limits.answer_time = 1500ms;
    limits.write_time = 800ms;
    limits.tick = 50ms;
    return limits;
  }

  void TearDown() override {
    // The cloud is null when the test was skipped before Start. The bridges are closed first,
    // while the io threads still run and can carry the closing out; the listener follows, and the
    // io_context stops last.
    if (cloud) {
      EXPECT_TRUE(cloud->CloseAll(std::chrono::steady_clock::now() + 5s));
    }
    if (listener) {
      listener->Shutdown(std::chrono::steady_clock::now() + 1s);
      listener->ForceClose();
    }
    work.reset();
    io.stop();
    // The threads use io and the listener, so they must have ended before the fixture's members
    // are destroyed.
    for (auto& thread : threads) thread.join();
  }

  // Throws boost::system::system_error when the connection or the upgrade fails.
  // OpenWebsocketsCountAmongTheirClientsConnections relies on that to try again.
  std::unique_ptr<Client> Connect() {
    auto client = std::make_unique<Client>(client_io);
    client->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    client->handshake("127.0.0.1:" + std::to_string(port), "/wscloud");
    // A read that waits longer fails the test rather than hanging it.
    const timeval limit{10, 0};
    setsockopt(client->next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return client;
  }

  // Gives one complete message, however many frames it came in. A close or a broken connection
  // throws and so fails the test.
  static std::string Read(Client& client) {
    beast::flat_buffer buffer;
    client.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }

  // Reads until the server closes; the close code.
  static int ReadClose(Client& client) {
    beast::flat_buffer buffer;
    beast::error_code error;
    // Messages that arrive before the close are passed over. The bound of 1000 ends the loop even
    // if the server goes on sending.
    for (int i = 0; i < 1000 && !error; ++i) client.read(buffer, error);
    // -1 stands for an end without a close frame, or for no end within the 1000 messages, so it
    // cannot be taken for a close code.
    return error == websocket::error::closed ? static_cast<int>(client.reason().code) : -1;
  }

  // Waits until the condition holds, at most two seconds.
  template <typename Condition>
  static bool Eventually(Condition condition) {
    // 200 steps of 10ms make the two seconds. The check after the loop covers the last sleep.
    for (int i = 0; i < 200; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return condition();
  }

  // Declared first and so destroyed last: the peer outlives the cloud whose link leads to it.
  LinePeer peer;
  std::shared_ptr<FakeRights> rights = std::make_shared<FakeRights>();
  std::shared_ptr<ExportStore> store = std::make_shared<ExportStore>();
  std::shared_ptr<WsCloud> cloud;
  asio::io_context io;
  // Keeps io.run() from returning while no connection has anything pending.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  std::shared_ptr<HttpListener> listener;
  uint16_t port = 0;
  // This context is never run. The clients use blocking calls alone and need it only to create
  // their sockets.
  asio::io_context client_io;
};

TEST_F(WsBridgeTest, LinesOfAMessageAreAnsweredInOrderUnderTheCallersRights) {
  rights->access = auth::Access::FromText("x");
  Start();
  auto client = Connect();
  // Three lines in one message, ended by \r\n, by \n and by nothing. The peer must see them
  // without the \r, and the last one counts although no newline follows.
  client->write(asio::buffer(std::string("{\"get\":null}\r\n{\"_auth\":{\"list\":null}}\n{ \"change\" : null }")));
  EXPECT_EQ(Read(*client), "{\"echo\":\"{\\\"get\\\":null}\"}\n");
  // The refused line is not dropped: {"FORBIDDEN":"Send"} goes to the peer in its place, so its
  // answer keeps its position between the other two.
  EXPECT_EQ(Read(*client), "{\"echo\":\"{\\\"FORBIDDEN\\\":\\\"Send\\\"}\"}\n");
  EXPECT_EQ(Read(*client), "{\"echo\":\"{\\\"change\\\":null}\"}\n");
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"{\"get\":null}", "{\"FORBIDDEN\":\"Send\"}", "{\"change\":null}"}));

  // Answers are pruned; an empty answer line stands for the processing side's time-out.
  peer.Answer([](const std::string& line) -> std::optional<std::string> {
    if (line == "{\"get\":null}") return "{\"get\":{\"preset\":{},\"settings\":{\"general\":1,\"rds\":2}},\"z\":1}";
    return "";
  });
  client->write(asio::buffer(std::string("{\"get\":null}\n{\"change\":null}")));
  // Under these rights preset and settings.rds are cut from the answer, while settings.general and
  // the member z stay.
  EXPECT_EQ(Read(*client), "{\"get\":{\"settings\":{\"general\":1}},\"z\":1}\n");
  // The error names the command of the line that got the empty answer, here change.
  EXPECT_EQ(Read(*client),
            "{\"ERROR\":{\"command\":\"change\",\"message\":\"No answer from the processing side\"}}\n");
}

// The server's end, in this process, of the connection whose client end is at
// the given local port: the descriptor whose peer is that port; -1 when none.
int ServerSocketOf(uint16_t server_port, uint16_t client_port) {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = readdir(directory)) {
    const int fd = std::atoi(entry->d_name);
    struct stat info {};
    // atoi turns "." and ".." into 0, which would pass for descriptor 0, so they are sorted out by
    // name.
    if (entry->d_name[0] == '.' || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage local{}, remote{};
    socklen_t local_size = sizeof local, remote_size = sizeof remote;
    // getpeername fails on a socket without a peer, which passes over the listening socket on the
    // same port.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0 || local.ss_family != AF_INET)
      continue;
    // The client's own socket is in this process too, but with the two ports the other way round,
    // so only the accepted end matches.
    if (ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port) == server_port &&
        ntohs(reinterpret_cast<sockaddr_in&>(remote).sin_port) == client_port)
      found = fd;
  }
  closedir(directory);
  return found;
}

// A message longer than one frame goes out as several writes; with Nagle's
// algorithm on, the last waits for the browser's delayed acknowledgement.
TEST_F(WsBridgeTest, AcceptedConnectionsSendWithoutWaitingForAcknowledgements) {
  Start();
  auto client = Connect();
  // Connect returns after the upgrade has been answered, so the accepted socket exists by now.
  const int server_end = ServerSocketOf(port, client->next_layer().local_endpoint().port());
  ASSERT_GE(server_end, 0);
  int no_delay = 0;
  socklen_t size = sizeof no_delay;
  ASSERT_EQ(getsockopt(server_end, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size), 0);
  EXPECT_NE(no_delay, 0);
}

// Out of descriptors, the server waits before it accepts again instead of
// retrying at once, and takes the waiting connection once there are some.
TEST_F(WsBridgeTest, DescriptorShortageWaitsAndAcceptsAgain) {
  if (test::kSanitizerBuild) GTEST_SKIP() << "the sanitizers' object checks need free descriptors";
  Start();
  Client waiting(client_io);
  waiting.next_layer().open(tcp::v4());  // before the descriptors run out
  test::DescriptorShortage shortage;
  ASSERT_TRUE(shortage.Lowered());
  boost::system::error_code connected;
  // The kernel completes the connection into the listen queue without an accept, so this succeeds
  // while the server has no descriptor to take it with.
  waiting.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), connected);
  timespec before{}, after{};
  // This clock adds up the processor time of all threads of the process. A loop that retried the
  // accept at once would use up much of the 500ms, a waiting server next to nothing.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  std::this_thread::sleep_for(500ms);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  shortage.End();
  ASSERT_FALSE(connected);
  // A negative nanosecond part is made up by the seconds: from 1.9s to 2.1s gives 1000 - 800 =
  // 200ms.
  const double busy_ms = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  EXPECT_LT(busy_ms, 100.0);  // the server's threads mostly wait
  const timeval limit{5, 0};
  setsockopt(waiting.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // The queued connection is taken: its upgrade is answered (a throw fails).
  waiting.handshake("127.0.0.1:" + std::to_string(port), "/wscloud");
}

// When no thread can start, the bridge closes with "try again later"; the
// server goes on.
TEST_F(WsBridgeTest, ABridgeWithoutAThreadClosesAndTheServerGoesOn) {
  Start();
  test::LogCapture capture(kError);
  // Begun after Start, whose own io threads have to be started first.
  test::ThreadShortage shortage;
  ASSERT_TRUE(shortage.Refusing());
  // The upgrade itself still has to succeed, or the handshake would throw. The refusal comes
  // afterwards, as a close code.
  auto client = Connect();
  const int code = ReadClose(*client);
  shortage.End();
  EXPECT_EQ(code, 1013);
  EXPECT_EQ(capture.Count(kError, "No thread for the processing side"), 1);
  // The failed bridge must be counted out as well, not just closed towards the browser.
  EXPECT_TRUE(Eventually([&] { return cloud->Open() == 0; }));
  auto next = Connect();
  next->write(asio::buffer(std::string("{\"get\":null}")));
  EXPECT_EQ(Read(*next), "{\"echo\":\"{\\\"get\\\":null}\"}\n");
}

TEST_F(WsBridgeTest, ExportAnswersBecomeTokens) {
  rights->access = auth::Access::FromText("xv");
  Start();
  peer.Answer([](const std::string& line) -> std::optional<std::string> {
    if (line.find("factory") != std::string::npos) return "{\"exportfactory\":{\"presets\":{\"b\":{}}}}";
    return "{\"export\":{\"processor\":\"P\",\"presets\":{\"a\":{}}},\"other\":1}";
  });
  auto client = Connect();
  client->write(asio::buffer(std::string("{\"export\":[\"a\"]}\n{\"factory\":1}")));
  // The whole message has to match, so this also shows that the content of the export and the
  // member "other" do not reach the browser.
  const std::regex token_form("\\{\"export\":\"([0-9a-f-]{36})\"\\}\n");
  std::smatch match;
  // match refers into this string, so the string must live until match[1] has been read.
  const std::string first = Read(*client);
  ASSERT_TRUE(std::regex_match(first, match, token_form)) << first;
  // The token is the key to the content kept in the store.
  std::optional<JsonValue> payload = store->take(match[1].str());
  ASSERT_TRUE(payload);
  // The members come out sorted by name, presets before processor, although the peer sent them the
  // other way round.
  EXPECT_EQ(WriteJson(*payload), "{\"presets\":{\"a\":{}},\"processor\":\"P\"}");
  const std::string second = Read(*client);
  EXPECT_TRUE(std::regex_match(second, std::regex("\\{\"exportfactory\":\"[0-9a-f-]{36}\"\\}\n"))) << second;
}

TEST_F(WsBridgeTest, ClosesWithTheirCodes) {
  BridgeLimits limits = Lowered();
  limits.max_message_bytes = 1000;
  Start(limits);
  struct Case {
    const char* what;
    std::function<void(Client&)> send;
    int code;
  };
  // With a limit of 1000 bytes, 1001 blanks are too long. The third case first sends 999 blanks
  // and a newline, exactly 1000 bytes, and waits for the answer: a message at the limit still
  // passes, and the limit holds for later messages too.
  const Case cases[] = {
      {"binary", [](Client& c) { c.binary(true); c.write(asio::buffer(std::string("{}"))); }, 1001},
      {"too long", [](Client& c) { c.write(asio::buffer(std::string(1001, ' '))); }, 1009},
      {"limit", [](Client& c) { c.write(asio::buffer(std::string(999, ' ') + "\n")); Read(c); c.write(asio::buffer(std::string(1001, ' '))); },
       1009},
  };
  for (const Case& c : cases) {
    auto client = Connect();
    c.send(*client);
    EXPECT_EQ(ReadClose(*client), c.code) << c.what;
  }
  // Without access the upgrade still succeeds, and the bridge then closes with the normal code
  // 1000.
  rights->access = auth::InactiveAccess();
  auto visitor = Connect();
  EXPECT_EQ(ReadClose(*visitor), 1000);
  EXPECT_TRUE(Eventually([&] { return cloud->Open() == 0; }));
}

TEST_F(WsBridgeTest, AccountChangesAndLoginExpiryEndTheBridge) {
  BridgeLimits limits = Lowered();
  limits.login_check = 100ms;
  rights->session_user = "u1";
  Start(limits);
  test::LogCapture capture(kInfo);
  peer.Answer([](const std::string&) -> std::optional<std::string> { return "{\"change\":{},\"_auth_changed_\":true}"; });
  auto client = Connect();
  client->write(asio::buffer(std::string("{\"change\":null}")));
  EXPECT_EQ(Read(*client), "{\"change\":{}}\n");  // the same login: reloaded, member removed
  EXPECT_EQ(rights->reloads, 1);
  {
    std::lock_guard guard(rights->lock);
    // The bridge was opened for u1, whom the session no longer names. The next command meets this
    // and ends the bridge with 1001, and the log line still carries the old name.
    rights->session_user = "";
    rights->access = auth::Access::FromText("x");
  }
  client->write(asio::buffer(std::string("{\"change\":null}")));
  EXPECT_EQ(ReadClose(*client), 1001);
  EXPECT_EQ(capture.Count(kInfo, "Web socket, user 'u1' disconnected"), 1);

  // Nothing changes but the login passes its lifetime.
  {
    std::lock_guard guard(rights->lock);
    rights->session_user = "u2";
  }
  // The answer set above marks an account change in every reply, which would disturb the case that
  // follows.
  peer.Answer(LinePeer::Echo);
  auto second = Connect();
  second->write(asio::buffer(std::string("{\"change\":null}")));
  Read(*second);  // the bridge has taken its login by now
  {
    std::lock_guard guard(rights->lock);
    // No command follows this change, so the bridge has to notice it through its login check, set
    // to 100ms above. It then closes with 1008, not with the 1001 of a change met at a command.
    rights->session_user = "";
  }
  EXPECT_EQ(ReadClose(*second), 1008);
}

TEST_F(WsBridgeTest, AccountRemovedOrPasswordChangedByTheServerEndsTheBridgeAtItsNextCommand) {
  // The server's own account form removed u1, or changed its password so
  // that the session's login no longer holds: its memory knows at once, and
  // the processing side never marks a change on this bridge's link.
  struct Case {
    const char* name;
    std::string removed_user;
    std::string session_user;
  };
  // In the first case IsAccount turns false for u1 while the session still names it. In the second
  // the account still exists, but the session has no user any more.
  const Case cases[] = {{"removed", "u1", "u1"}, {"password changed", "", ""}};
  rights->session_user = "u1";
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture capture(kInfo);
    {
      std::lock_guard guard(rights->lock);
      // Undoes what the previous case set, so that each bridge opens as u1 with its account in
      // place.
      rights->removed_user.clear();
      rights->session_user = "u1";
    }
    auto client = Connect();
    client->write(asio::buffer(std::string("{\"change\":null}")));
    // Waiting for the answer makes sure that the bridge works under u1 before the change. The
    // recorded line is then dropped, so the check at the end covers the second command alone.
    Read(*client);
    peer.TakeLines();
    {
      std::lock_guard guard(rights->lock);
      rights->removed_user = c.removed_user;
      rights->session_user = c.session_user;
    }
    client->write(asio::buffer(std::string("{\"change\":null}")));
    EXPECT_EQ(ReadClose(*client), 1001);
    EXPECT_EQ(capture.Count(kInfo, "Web socket, user 'u1' disconnected"), 1);
    // The command that meets the change must not be passed on to the peer.
    EXPECT_TRUE(peer.TakeLines().empty());
  }
}

TEST_F(WsBridgeTest, UnansweredLineEndsTheBridge) {
  Start();
  // With nullopt the peer reads the line and stays silent but connected, so only the time limit
  // can end the bridge.
  peer.Answer([](const std::string&) { return std::nullopt; });
  auto client = Connect();
  client->write(asio::buffer(std::string("{\"get\":null}")));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadClose(*client), 1001);
  // This is the answer_time from Lowered(). An earlier end would have another cause.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(WsBridgeTest, AtMostSixteenLinesAwaitAnswers) {
  BridgeLimits limits = Lowered();
  // Well beyond the 500ms sleep below, so that the bridge is still open when the lines are
  // counted.
  limits.answer_time = 2000ms;
  Start(limits);
  // Forty lines, one per message or all in one message.
  const auto send = [](Client& client, bool one_message) {
    std::string all;
    for (int i = 0; i < 40; ++i) {
      const std::string line = "{\"n\":" + std::to_string(i) + "}";
      if (one_message)
        all += line + "\n";
      else
        client.write(asio::buffer(line));
    }
    if (one_message) client.write(asio::buffer(all));
  };
  for (const bool one_message : {false, true}) {
    SCOPED_TRACE(one_message ? "one message" : "a message per line");
    peer.TakeLines();
    peer.Answer([](const std::string&) { return std::nullopt; });
    auto client = Connect();
    send(*client, one_message);
    // Gives a seventeenth line the time to show up if the bridge let one through.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(peer.Lines().size(), 16u);
    EXPECT_EQ(ReadClose(*client), 1001);

    // Answered, every line of the forty gets its answer in order.
    peer.Answer(LinePeer::Echo);
    // The first bridge has ended on its unanswered lines, so the answers need a new one.
    auto second = Connect();
    send(*second, one_message);
    // With 16 lines waiting at most, the last 24 can go out only as answers come in. None may be
    // lost or overtaken on the way.
    for (int i = 0; i < 40; ++i) {
      std::string expected = "{\"echo\":";
      AppendJsonString(expected, "{\"n\":" + std::to_string(i) + "}");
      ASSERT_EQ(Read(*second), expected + "}\n");
    }
  }
}

TEST_F(WsBridgeTest, ABrowserThatDoesNotReadEndsItsBridge) {
  Start();
  // Answers of this size fill the socket buffers after a few lines, so the bridge's write soon
  // stalls.
  const std::string big(400000, 'x');
  peer.Answer([big](const std::string&) -> std::optional<std::string> { return "{\"a\":\"" + big + "\"}"; });
  auto client = Connect();
  beast::error_code error;
  // When the bridge stops reading, a blocking write would hang here. On a non-blocking socket it
  // sets the error instead, which ends the loop.
  client->next_layer().non_blocking(true);
  for (int i = 0; i < 1000 && !error; ++i) client->write(asio::buffer(std::string("{\"get\":null}")), error);
  EXPECT_TRUE(Eventually([&] { return peer.Lines().size() >= 16; }));
  // The socket buffers hold some answers; past them the bridge stops
  // reading at 16 unanswered and ends when its write stalls.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Eventually([&] { return cloud->Open() == 0; }));
  // Shows that the bridge waited on its stalled write and did not end at once. The bound is below
  // the write_time of 800ms, because part of that time may have passed before start was taken.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // The bound leaves room for answers that went into the socket buffers on top of the 16 that
  // wait. Without a cap the loop could bring up to 1000 lines.
  EXPECT_LE(peer.Lines().size(), 64u);
}

// The answer to an upgrade request that the bridges refuse or take.
std::pair<beast::http::status, std::string> Upgrade(asio::io_context& io, uint16_t port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Written by hand rather than through a websocket stream's handshake, so that the tests can
  // compare the status and the body of a refusal.
  beast::http::request<beast::http::empty_body> upgrade(beast::http::verb::get, "/wscloud", 11);
  upgrade.set(beast::http::field::host, "127.0.0.1");
  upgrade.set(beast::http::field::upgrade, "websocket");
  upgrade.set(beast::http::field::connection, "Upgrade");
  upgrade.set(beast::http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  upgrade.set(beast::http::field::sec_websocket_version, "13");
  beast::http::write(socket, upgrade);
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> answer;
  // Throws when the server closes the connection without an answer, which tells that case from a
  // refusal with a status.
  beast::http::read(socket, buffer, answer);
  return {answer.result(), answer.body()};
}

TEST_F(WsBridgeTest, BridgeCapAnswers503) {
  BridgeLimits limits = Lowered();
  limits.max_bridges = 2;
  Start(limits);
  auto first = Connect();
  auto second = Connect();
  EXPECT_EQ(Upgrade(client_io, port), std::pair(beast::http::status::service_unavailable,
                                                 std::string("Too many open websockets")));
  first->close(websocket::close_code::normal);
  // The bridge may be counted out a little after the client's close has returned. Connecting at
  // once could still meet the cap.
  EXPECT_TRUE(Eventually([&] { return cloud->Open() == 1; }));
  auto again = Connect();
  again->write(asio::buffer(std::string("{\"get\":null}")));
  EXPECT_FALSE(Read(*again).empty());
}

// A request that is no websocket opening is answered as any other: the
// connection goes on to the client's next request.
TEST_F(WsBridgeTest, PlainRequestIsAnsweredOnAKeptConnection) {
  Start();
  tcp::socket socket(client_io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Both requests go out in one write, so the second already waits while the first is answered.
  // The GET lacks the Upgrade header, and the POST has it but a websocket opening must be a GET.
  asio::write(socket, asio::buffer(std::string("GET /wscloud HTTP/1.1\r\nHost: h\r\n\r\n"
                                                "POST /wscloud HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n"
                                                "Content-Length: 0\r\n\r\n")));
  // Shared by both reads: the first may take in bytes of the second answer, which stay here for
  // the next one.
  beast::flat_buffer buffer;
  for (int i = 0; i < 2; ++i) {
    beast::http::response<beast::http::string_body> answer;
    beast::error_code error;
    beast::http::read(socket, buffer, answer, error);
    ASSERT_FALSE(error) << "answer " << i << ": " << error.message();
    EXPECT_EQ(answer.result(), beast::http::status::bad_request);
    EXPECT_TRUE(answer.keep_alive());
  }
  EXPECT_EQ(cloud->Open(), 0u);
}

// Open websockets stay connections of their client: one address cannot hold
// more than its share, and a closed one makes room again.
TEST_F(WsBridgeTest, OpenWebsocketsCountAmongTheirClientsConnections) {
  ServerLimits server;
  server.max_per_client = 2;
  Start(Lowered(), server);
  auto first = Connect();
  auto second = Connect();
  std::optional<beast::http::status> third;
  try {
    third = Upgrade(client_io, port).first;
  } catch (const boost::system::system_error&) {  // closed unanswered
  }
  EXPECT_EQ(third, std::nullopt);
  first->close(websocket::close_code::normal);
  std::unique_ptr<Client> again;
  // Connect throws for as long as the closed connection still counts, so it is tried every 10ms
  // for up to ten seconds.
  for (const auto until = std::chrono::steady_clock::now() + 10s; !again && std::chrono::steady_clock::now() < until;) {
    try {
      again = Connect();
    } catch (const boost::system::system_error&) {
      std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_NE(again, nullptr);
  again->write(asio::buffer(std::string("{\"get\":null}")));
  EXPECT_FALSE(Read(*again).empty());
}

// The instance's port serves 128 connections: pages opened over the TCP
// link up to the default cap left none to the link manager reconnecting.
TEST_F(WsBridgeTest, OverATcpLinkBridgesLeaveRoomOnTheInstancesPort) {
  Start();
  std::vector<std::unique_ptr<Client>> open;
  for (size_t i = 0; i < kTcpLinkBridges; ++i) open.push_back(Connect());
  EXPECT_TRUE(Eventually([&] { return cloud->Open() == kTcpLinkBridges; }));
  // Start was given no max_bridges, so this refusal comes from the lower cap that applies to a
  // bridge over a TCP link.
  EXPECT_EQ(Upgrade(client_io, port).first, beast::http::status::service_unavailable);
  // The last bridge to be let in must still work while the cap is reached.
  open.back()->write(asio::buffer(std::string("{\"get\":null}")));
  EXPECT_FALSE(Read(*open.back()).empty());
}

// Raw frames after a proper upgrade; the close code the server answers.
class RawClient {
 public:
  RawClient(asio::io_context& io, uint16_t port) : socket_(io) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const std::string upgrade =
        "GET /wscloud HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    asio::write(socket_, asio::buffer(upgrade));
    std::string head;
    // Waits for the blank line that ends the answer's head. The status is not looked at.
    asio::read_until(socket_, asio::dynamic_buffer(head), "\r\n\r\n");
  }
  void Send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Gives the code of a close frame, 1005 for a close without one, 0 when the connection ends
  // first, and -1 when the next frame is of another kind.
  int CloseCode() {
    boost::system::error_code error;
    unsigned char head[4];
    asio::read(socket_, asio::buffer(head, 2), error);
    // The low four bits of the first byte are the frame's opcode, and 8 is the close.
    if (error || (head[0] & 0x0f) != 8) return error ? 0 : -1;
    const size_t length = head[1] & 0x7f;
    if (length < 2) return 1005;
    asio::read(socket_, asio::buffer(head + 2, 2), error);
    // The code comes with the high byte first: 0x03 0xea gives 3 * 256 + 234 = 1002. A server's
    // frames carry no mask, so the bytes are read as they are.
    return error ? 0 : head[2] * 256 + head[3];
  }

 private:
  tcp::socket socket_;
};

// A masked frame (mask 0) with the given first byte and payload.
std::string Frame(unsigned char first, const std::string& payload, bool masked = true) {
  std::string frame(1, static_cast<char>(first));
  // Up to 125 the length fits the second byte. The value 126 says that two length bytes follow,
  // high byte first, so the masked ping of 126 bytes starts 0x89 0xfe 0x00 0x7e. Payloads of up to
  // 65535 bytes can be built this way.
  if (payload.size() < 126) {
    frame += static_cast<char>((masked ? 0x80 : 0) | payload.size());
  } else {
    frame += static_cast<char>((masked ? 0x80 : 0) | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  }
  // Masking is an XOR with these four bytes, so a mask of zeros leaves the payload readable as
  // written.
  if (masked) frame += std::string(4, '\0');
  return frame + payload;
}

TEST_F(WsBridgeTest, ProtocolFaultsCloseOnlyTheirBridge) {
  Start();
  // Stays open through all the faults and is used at the end, to show that none of them touched
  // it.
  auto healthy = Connect();
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  };
  // The length byte 0xff is the mask bit and 127, which announces eight length bytes; these hold
  // 2^63. The sizes are given because the literals contain zero bytes. No payload follows, so the
  // server has to close on the announced length alone.
  const std::string huge = std::string("\x81\xff", 2) + std::string("\x80\0\0\0\0\0\0\0", 8) + std::string(4, '\0');
  // In the first byte 0x80 marks the last frame and the low bits are the opcode: 1 text, 9 ping, 0
  // continuation. So 0x09 is a ping that claims more frames, and 0xc1 sets a reserved bit. In the
  // cut case \xe2\x82 are two bytes of a three-byte character, and the empty last frame leaves it
  // incomplete.
  const Case cases[] = {
      {"unmasked", Frame(0x81, "{}", false), 1002},
      {"rsv bits", Frame(0xc1, "{}"), 1002},
      {"opcode 3", Frame(0x83, "{}"), 1002},
      {"long ping", Frame(0x89, std::string(126, 'p')), 1002},
      {"fragmented ping", Frame(0x09, "p"), 1002},
      {"continuation first", Frame(0x80, "{}"), 1002},
      {"invalid utf-8", Frame(0x81, "\xff\xfe"), 1007},
      {"utf-8 cut before an empty last frame", Frame(0x01, "{}\xe2\x82") + Frame(0x80, ""), 1007},
      {"length 2^63", huge, 1009},
  };
  for (const Case& c : cases) {
    RawClient raw(client_io, port);
    raw.Send(c.bytes);
    EXPECT_EQ(raw.CloseCode(), c.code) << c.what;
  }
  {
    RawClient dying(client_io, port);
    // Five bytes end inside the mask: two of header and three of the four mask bytes. The socket
    // then closes at the end of the block, in the middle of a frame.
    dying.Send(Frame(0x81, "{\"get\":null}").substr(0, 5));
  }
  // Only the healthy bridge may be left.
  EXPECT_TRUE(Eventually([&] { return cloud->Open() == 1; }));
  healthy->write(asio::buffer(std::string("{\"get\":null}")));
  EXPECT_FALSE(Read(*healthy).empty());
}

// A whole server on an in-process instance whose update loop is held: the
// stop and the end of the server meet a bridge waiting in its write there.
// The bridge's threads end after the stop gave up on them, and the answer
// being read back at that time widens the window in which they reach the
// server's context.
TEST(WsBridgeServer, StoppedDuringAHeldWriteTheServerOutlivesTheBridge) {
  test::Station station;
  ASSERT_TRUE(station.Ready());
  auto services = station.Instance().Services().GetServicesShared();
  // The threads meet by timing, so the scene is played three times.
  for (int round = 0; round < 3; ++round) {
    Config config;
    config.listen_address = "127.0.0.1";
    const uint16_t port = test::FreePort();
    std::shared_ptr<WebServer> server = Serve(port, 0, NewDirectConn(station.Handle()), config);
    asio::io_context client_io;
    Client client(client_io);
    client.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    client.handshake("127.0.0.1:" + std::to_string(port), "/wscloud");
    const std::string get_all = R"({"get":null})";
    client.write(asio::buffer(get_all));
    beast::flat_buffer answer;
    // The first answer shows that the bridge and its link work before the update loop is held.
    client.read(answer);
    ASSERT_TRUE(beast::buffers_to_string(answer.data()).starts_with("{\"get\""));

    // Held past the stop's own wait for the bridges.
    std::atomic<bool> busy{false};
    // busy is set inside the held function, so the wait below ends only when the update loop is
    // really blocked.
    auto hold = services->NewEvent([&busy] {
      busy = true;
      std::this_thread::sleep_for(2800ms);
    });
    hold->Trigger();
    while (!busy) std::this_thread::sleep_for(5ms);
    client.write(asio::buffer(get_all));
    // Gives the message time to reach the bridge and its write to the held instance. Most of the
    // 2800ms is still to come when the stop begins.
    std::this_thread::sleep_for(300ms);
    // The client stays connected until the round ends, so it is the stop that ends the bridge and
    // not a close from the browser.
    server->Stop(0);
    // Drops the test's share of the server while the bridge may still be inside its write.
    server.reset();
    hold.reset();
  }
}

}  // namespace
}  // namespace brelvox::web::api
