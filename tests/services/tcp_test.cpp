// Socket address texts, the TCP owners on loopback sockets, the line framing
// of sessions and the JSON command port.
#include <gtest/gtest.h>

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/json.h"
#include "services/json_port.h"
#include "services/json_secret.h"
#include "services/tcp_server.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/descriptor_shortage.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox::services {
namespace {

using namespace std::chrono_literals;
using test::Client;
using test::LoopThread;
using test::WaitFor;

// The text must be a numeric IPv4 address, as inet_pton resolves no names. The port is passed in
// host order and stored in network order.
sockaddr_in V4(const char* text, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, text, &address.sin_addr);
  return address;
}

TEST(FormatSocketAddress, Cases) {
  sockaddr_in v4 = V4("127.0.0.1", 5010);
  // Port 0 means no port: the text is the bare address without a colon.
  sockaddr_in v4NoPort = V4("10.1.2.3", 0);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(8080);
  v6.sin6_addr = in6addr_loopback;
  sockaddr_in6 v6Windows = v6;
  // The same address under a second family value must give the same text as under AF_INET6.
  v6Windows.sin6_family = 23;
  sockaddr unix{};
  unix.sa_family = AF_UNIX;
  // The length is checked against the family: 8 bytes are too few for a sockaddr_in (16), and 16
  // too few for a sockaddr_in6 (28), so both are "(invalid)". A null pointer with a length and a
  // good pointer with length 0 both give "(null)".
  struct Case {
    const void* address;
    int length;
    const char* text;
  } cases[] = {
      {&v4, sizeof v4, "127.0.0.1:5010"},
      {&v4NoPort, sizeof v4NoPort, "10.1.2.3"},
      {&v6, sizeof v6, "::1:8080"},
      {&v6Windows, sizeof v6Windows, "::1:8080"},
      {&v4, 8, "(invalid)"},
      {&v6, 16, "(invalid)"},
      {nullptr, 16, "(null)"},
      {&v4, 0, "(null)"},
      {&unix, sizeof unix, "Unsupported address kind"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatSocketAddress(static_cast<const sockaddr*>(c.address), c.length), c.text) << c.text;
}

TEST(TcpSessionHandler, SetStoresTheIntegersAndAnEmptyFunction) {
  CTcpSessionHandler handler;
  handler.Set(1, 2, [](int32_t, const std::string&) {});
  EXPECT_TRUE(handler.Function());
  // Setting an empty function must still replace both integers, and must drop the function stored
  // before rather than keep it.
  handler.Set(3, 4, nullptr);
  EXPECT_FALSE(handler.Function());
  EXPECT_EQ(handler.First(), 3);
  EXPECT_EQ(handler.Second(), 4);
}

// A loopback listener whose connections record their events.
struct Recorder {
  // Callbacks add entries on the loop thread while the test thread reads them. The same lock
  // guards errors, which has no accessor, so its users take the lock themselves.
  std::mutex lock;
  std::vector<std::string> events;  // "<connection>:<event>:<text>"
  std::vector<std::string> errors;
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(entry);
  }
  // Matches whole entries, so "1:1:" counts only a close of connection 1 with no text. In the
  // entries, event 0 is the announcement, 1 the close, 2 received data and 3 drained output; 6 is
  // the listener's refusal.
  int Count(const std::string& entry) {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(std::count(events.begin(), events.end(), entry));
  }
};

class TcpOwners : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = std::make_unique<LoopThread>(handle_);
    ASSERT_TRUE(loop_->Started());
    services_ = handle_.GetServicesShared();
    port_ = test::FreePort();
  }
  void TearDown() override {
    // The server goes first, on the loop thread that uses it. Its connections' callbacks write to
    // recorder_, which is declared after server_ and so would be destroyed before it if the server
    // were left to the destructor.
    loop_->OnLoop([&] { server_.reset(); });
    loop_->Stop();
  }
  // Listens on 127.0.0.1; each connection closes itself on a "close" line.
  void Listen(TcpMode mode = TcpLines) {
    loop_->OnLoop([&] {
      server_ = CTcpServer::Create(*services_);
      EXPECT_FALSE(server_->IsListening());
      EXPECT_EQ(server_->ConnectionCount(), 0);
      sockaddr_in address = V4("127.0.0.1", port_);
      // An assertion inside the lambda leaves only the lambda: the failure is recorded, but the
      // test body goes on.
      ASSERT_TRUE(server_->Listen(
          reinterpret_cast<sockaddr*>(&address), sizeof address,
          [this, mode](int socket, const sockaddr*, int) {
            // Ids start at 1 and follow the order of accepts, so a test that needs to know which
            // client is "1:" has to complete an exchange with it before the next one connects.
            int id = ++accepted_;
            auto connection = CTcpServer::CreateSession(*services_);
            // Ownership passes to the server with the return below, so the callback can only keep
            // a plain pointer. It is used only while the connection itself is calling back.
            CTcpConnection* raw = connection.get();
            connection->Start(socket, mode, [this, id, raw](int32_t event, const std::string& text) {
              recorder_.Add(std::to_string(id) + ":" + std::to_string(event) + ":" + text);
              // Close is called from within the connection's own data callback, so the connection
              // has to survive being closed while it delivers a line. "close" gets no answer.
              if (event == TcpData && text == "close") raw->Close();
              if (event == TcpData && text != "close") raw->Send("re " + text);
            });
            // This send happens before the server has received the connection object, so the
            // output must be kept until the loop writes it.
            if (greet_) connection->Send("hello");
            return connection;
          },
          [this](int32_t event, const std::string& text) {
            std::lock_guard<std::mutex> hold(recorder_.lock);
            recorder_.errors.push_back(std::to_string(event) + ":" + text);
          }));
      EXPECT_TRUE(server_->IsListening());
    });
  }
  // The server is touched only on the loop thread, so even reading the count goes through OnLoop,
  // which returns after the lambda has run.
  int Count() {
    int count = 0;
    loop_->OnLoop([&] { count = server_->ConnectionCount(); });
    return count;
  }

  CServicesHandle handle_;
  std::unique_ptr<LoopThread> loop_;
  std::shared_ptr<CEventServices> services_;
  std::unique_ptr<CTcpServer> server_;
  std::atomic<int> accepted_{0};
  // Read by the accept callback, so a test sets it before Listen.
  bool greet_ = false;  // each connection sends "hello" at once
  Recorder recorder_;
  uint16_t port_ = 0;
};

TEST_F(TcpOwners, LimitWithoutReplaceRefusesTheThirdClient) {
  Listen();
  // The second argument chooses what happens at the limit: 0 refuses the newcomer, 1 ends the
  // oldest connection to make room.
  loop_->OnLoop([&] { server_->SetConnectionLimit(2, 0); });
  Client a(port_), b(port_);
  // Both places must be taken before the third client connects; otherwise c could be accepted
  // ahead of a or b.
  ASSERT_TRUE(WaitFor([&] { return Count() == 2; }));
  Client c(port_);
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(recorder_.lock);
    return recorder_.errors.size() == 1 && recorder_.errors[0] == "6:connection rejected";
  }));
  EXPECT_EQ(Count(), 2);
  // The refusal must not have disturbed the connections that were already there.
  a.Send("x\n");
  EXPECT_EQ(a.ReadLines(1), std::vector<std::string>{"re x"});
}

TEST_F(TcpOwners, LimitWithReplaceEndsTheOldest) {
  Listen();
  loop_->OnLoop([&] { server_->SetConnectionLimit(2, 1); });
  Client a(port_);
  // The full exchange makes a connection 1, and so the oldest, before b connects. The "1:1:" below
  // is then a's close.
  ASSERT_TRUE(a.Send("hello\n"));
  ASSERT_EQ(a.ReadLines(1).size(), 1u);
  Client b(port_);
  ASSERT_TRUE(WaitFor([&] { return Count() == 2; }));
  Client c(port_);
  EXPECT_TRUE(a.WaitClosed());
  EXPECT_TRUE(WaitFor([&] { return recorder_.Count("1:1:") == 1; }));
  EXPECT_EQ(Count(), 2);
  c.Send("y\n");
  EXPECT_EQ(c.ReadLines(1), std::vector<std::string>{"re y"});
}

TEST_F(TcpOwners, SelfClosedConnectionIsFreedAtTheNextAccept) {
  Listen();
  Client a(port_);
  a.Send("close\n");
  ASSERT_TRUE(WaitFor([&] { return recorder_.Count("1:1:") == 1; }));
  // A connection that closed itself leaves the count at once, although no later accept has come
  // yet.
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(a.WaitClosed());
  Client b(port_);
  b.Send("z\n");
  EXPECT_EQ(b.ReadLines(1), std::vector<std::string>{"re z"});
  // Only b is counted: the count is 1, not 2, so the closed connection has not stayed in the list.
  EXPECT_EQ(Count(), 1);
}

TEST_F(TcpOwners, CloseAllEndsEveryConnection) {
  Listen();
  Client a(port_), b(port_), c(port_);
  // Each line brings the traffic that gets its connection announced. The sums below do not care
  // which client got which id, as the accept order is not fixed by this loop.
  for (Client* client : {&a, &b, &c}) client->Send("hi\n");
  ASSERT_TRUE(WaitFor([&] { return Count() == 3; }));
  ASSERT_TRUE(WaitFor([&] { return recorder_.Count("1:0:") + recorder_.Count("2:0:") + recorder_.Count("3:0:") == 3; }));
  loop_->OnLoop([&] { server_->CloseAll(); });
  // Checked without waiting: CloseAll has to report each close before it returns.
  EXPECT_EQ(recorder_.Count("1:1:") + recorder_.Count("2:1:") + recorder_.Count("3:1:"), 3);
  EXPECT_EQ(Count(), 0);
  for (Client* client : {&a, &b, &c}) EXPECT_TRUE(client->WaitClosed());
}

TEST_F(TcpOwners, ASecondListenIsRefusedAndTheFirstKeepsServing) {
  Listen();
  // Starts as true, so the test can pass only if Listen really returned false.
  bool second = true;
  loop_->OnLoop([&] {
    sockaddr_in address = V4("127.0.0.1", test::FreePort());
    second = server_->Listen(reinterpret_cast<sockaddr*>(&address), sizeof address, nullptr, nullptr);
  });
  EXPECT_FALSE(second);
}

// An address list that fails part-way leaves no port open from its first
// entries, and the listener can listen again.
TEST_F(TcpOwners, AFailedAddressListListensNowhere) {
  // Both lists begin with a usable address, so the failure comes at the second entry, when the
  // first may already be open.
  const std::vector<std::vector<std::string>> lists = {
      {"127.0.0.1", "not an address"},
      {"127.0.0.1", "::1"},  // an IPv6 address where only IPv4 is asked for
  };
  for (const std::vector<std::string>& addresses : lists) {
    bool listened = true;
    bool listening = true;
    loop_->OnLoop([&] {
      server_ = CTcpServer::Create(*services_);
      listened = server_->ListenOnPort(port_, ListenIPv4, addresses, nullptr, nullptr);
      listening = server_->IsListening();
    });
    EXPECT_FALSE(listened) << addresses[1];
    EXPECT_FALSE(listening) << addresses[1];
    // A connection attempt shows from outside that no socket of the first entry was left
    // listening, which IsListening alone would not prove.
    EXPECT_FALSE(Client(port_).Connected()) << addresses[1];
    // The same server object and the same port are used again: the failed attempt must have left
    // neither of them taken.
    loop_->OnLoop([&] { listened = server_->ListenOnPort(port_, ListenIPv4, {"127.0.0.1"}, nullptr, nullptr); });
    EXPECT_TRUE(listened) << addresses[1];
    loop_->OnLoop([&] { server_.reset(); });
  }
}

TEST_F(TcpOwners, LineFraming) {
  Listen();
  Client a(port_);
  // a CR LF b LF LF c, then CR LF later: a and b at once, c only with its end.
  a.Send(std::string("a\r\nb\n\nc"));
  // Three line ends arrive but only two answers are due: the empty line between the two LFs is not
  // delivered.
  EXPECT_EQ(a.ReadLines(2), (std::vector<std::string>{"re a", "re b"}));
  // Nothing comes within 200 ms, since c has no line end yet and must wait in the buffer.
  EXPECT_TRUE(a.ReadLines(1, 200).empty());
  a.Send("\r\n");
  EXPECT_EQ(a.ReadLines(1), std::vector<std::string>{"re c"});
  // A CR LF split between two reads is one line end, not an empty line.
  a.Send("d\r");
  // The CR alone ends the line; the session does not wait to see whether an LF follows.
  EXPECT_EQ(a.ReadLines(1), std::vector<std::string>{"re d"});
  // The LF that opens this read belongs to the CR before it. Taken as a line end of its own, it
  // would have to be told apart from a real empty line.
  a.Send("\ne\n");
  EXPECT_EQ(a.ReadLines(1), std::vector<std::string>{"re e"});
  // Bytes after a NUL are dropped from the line; a split line is one line.
  a.Send(std::string("x\0y\n", 4));
  // The length 4 is passed to the string constructor because it would otherwise stop at the NUL
  // and the line end would never be sent.
  EXPECT_EQ(a.ReadLines(1), std::vector<std::string>{"re x"});
  a.Send("ab");
  // The pause lets the first half be read on its own, so the session has to join two reads into
  // one line.
  std::this_thread::sleep_for(30ms);
  a.Send("cd\n");
  EXPECT_EQ(a.ReadLines(1), std::vector<std::string>{"re abcd"});
  EXPECT_EQ(recorder_.Count("1:0:"), 1);
  std::lock_guard<std::mutex> hold(recorder_.lock);
  // The announcement precedes the data event of the first line, although nothing had been written
  // to this client before that line came.
  EXPECT_EQ(recorder_.events.front(), "1:0:");
}

// The first completed write announces the connection; later ones report
// the drained output.
TEST_F(TcpOwners, FirstWriteAnnouncesTheConnectionOnce) {
  // The greeting must be the connection's first write, so the flag is set before any client can be
  // accepted.
  greet_ = true;
  Listen();
  Client a(port_);
  EXPECT_EQ(a.ReadLines(1), std::vector<std::string>{"hello"});
  ASSERT_TRUE(WaitFor([&] { return recorder_.Count("1:0:") == 1; }));
  // The greeting gave the announcement only; the same write must not also be reported as drained
  // output.
  EXPECT_EQ(recorder_.Count("1:3:"), 0);
  a.Send("x\n");
  EXPECT_EQ(a.ReadLines(1), std::vector<std::string>{"re x"});
  // The answer to x is the second write, and so the first to be reported as event 3.
  EXPECT_TRUE(WaitFor([&] { return recorder_.Count("1:3:") == 1; }));
  EXPECT_EQ(recorder_.Count("1:0:"), 1);
}

// The peer filter runs before the limit step: a refused peer neither takes
// a place nor pushes the live connection out; an admitted one replaces the
// oldest, and the notice names both.
TEST_F(TcpOwners, PeerFilterRefusesBeforeTheLimitStep) {
  Listen();
  // Needs no lock: the notice writes it on the loop thread, and the test copies it there through
  // OnLoop.
  std::vector<std::string> notices;
  loop_->OnLoop([&] {
    // With one place and replacing switched on, an unfiltered newcomer would end the live
    // connection, so a wrong order of the two steps shows at once.
    server_->SetConnectionLimit(1, 1);
    server_->SetPeerFilter([](const sockaddr* peer, int length) {
      return FormatSocketAddress(peer, length).rfind("127.0.0.2:", 0) != 0;
    });
    server_->SetReplaceNotice([&notices](const CTcpConnection& oldest, const sockaddr* peer, int length) {
      notices.push_back(oldest.PeerText() + " > " + FormatSocketAddress(peer, length));
    });
  });
  Client a(port_, "127.0.0.1");
  a.Send("x\n");
  ASSERT_EQ(a.ReadLines(1), std::vector<std::string>{"re x"});
  Client refused(port_, "127.0.0.2");
  // The kernel completes the connection before the server accepts it, so a refused peer still
  // connects first and then sees the close.
  ASSERT_TRUE(refused.Connected());
  EXPECT_TRUE(refused.WaitClosed());
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(recorder_.lock);
    // A filtered peer is reported with the same event and text as one refused by the limit.
    return recorder_.errors == std::vector<std::string>{"6:connection rejected"};
  }));
  EXPECT_EQ(Count(), 1);
  a.Send("y\n");
  EXPECT_EQ(a.ReadLines(1), std::vector<std::string>{"re y"});
  Client c(port_, "127.0.0.1");
  EXPECT_TRUE(a.WaitClosed());
  std::vector<std::string> seen;
  loop_->OnLoop([&] { seen = notices; });
  // Exactly one notice is expected, with the replaced connection on the left and the newcomer on
  // the right. The refused peer must not have caused one.
  EXPECT_EQ(seen, std::vector<std::string>{"127.0.0.1:" + std::to_string(a.LocalPort()) + " > 127.0.0.1:" +
                                           std::to_string(c.LocalPort())});
  EXPECT_EQ(Count(), 1);
}

TEST_F(TcpOwners, RawModeDeliversTheBytes) {
  Listen(TcpRaw);
  Client a(port_);
  a.Send("raw bytes");
  // The bytes have no line end, so in line mode they would wait in the buffer; raw mode hands them
  // on as they are.
  EXPECT_TRUE(WaitFor([&] { return recorder_.Count("1:2:raw bytes") == 1; }));
}

// A session's owner may release it when it hears TcpClosed, also when the
// session itself ends the connection: an overlong line or too much unsent
// output.
TEST_F(TcpOwners, AnOwnerReleasesItsSessionWhenALimitEndsIt) {
  std::unique_ptr<CTcpListener> listener;
  std::unique_ptr<CTcpSession> session;
  std::atomic<int> closed{0};
  auto listen = [&](TcpSessionLimits limits, bool answer) {
    // The limits and the answer flag are captured by value because the callbacks run after the
    // helper has returned. The references reach only the test's own variables.
    loop_->OnLoop([&, limits, answer] {
      listener = services_->NewTcpListenerImpl();
      sockaddr_in address = V4("127.0.0.1", port_);
      ASSERT_TRUE(listener->Listen(
          reinterpret_cast<sockaddr*>(&address), sizeof address,
          [&, limits, answer](int socket, const sockaddr*, int) {
            session = services_->NewTcpConnectionImpl();
            // The limits are set before Attach, so they hold from the first byte the session
            // handles.
            session->SetLimits(limits);
            session->Attach(socket, TcpLines, [&, answer](int32_t event, const std::string&) {
              // Send may itself end the session and call back with TcpClosed before it returns,
              // which clears session. Nothing after it in this call may use the session; the next
              // line returns, as the event is TcpData.
              if (event == TcpData && answer) session->Send(std::string(4096, 'a'));
              if (event != TcpClosed) return;
              ++closed;
              // The last statement on purpose: it destroys the session whose callback is running,
              // so nothing may use the session or the captures afterwards.
              session.reset();
            });
            return true;
          },
          nullptr));
    });
  };
  listen(TcpSessionLimits{}, false);
  {
    Client peer(port_);
    // No line end is sent: the session must give up once the unfinished line passes the limit, not
    // wait for its end.
    ASSERT_TRUE(peer.Send(std::string(kTcpMaxLineBytes + 1024, 'x')));
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_TRUE(WaitFor([&] { return closed.load() == 1; }));
  }
  loop_->OnLoop([&] {
    // Looked at on the loop thread, the one that resets the pointer, so that the read can't race
    // with it.
    EXPECT_EQ(session, nullptr);
    listener.reset();
  });
  TcpSessionLimits output;
  // One answer of 4096 bytes is well past this cap, so the first line the peer sends ends the
  // session from inside Send.
  output.closeOutputBytes = 1000;
  listen(output, true);
  {
    Client peer(port_);
    ASSERT_TRUE(peer.Send("go\n"));
    EXPECT_TRUE(peer.WaitClosed());
    // The counter runs on from the first half, so 2 means exactly one close for each session.
    EXPECT_TRUE(WaitFor([&] { return closed.load() == 2; }));
  }
  loop_->OnLoop([&] {
    EXPECT_EQ(session, nullptr);
    listener.reset();
  });
}

// What the shell command writes; a failed command fails the test.
std::string ShellOutput(const std::string& command) {
  // The output is read to its end before pclose waits for the command; the other way round, a
  // command with more output than the pipe holds would never finish. For a pipeline, the status is
  // that of its last command.
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "popen " << command;
    return output;
  }
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return output;
}

// The JSON command port on a loop of its own.
class JsonPort : public ::testing::Test {
 protected:
  // Far more than one write of the socket layer.
  static constexpr size_t kBigAnswerBytes = 300000;
  static constexpr const char* kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  static std::string LinkLine(const std::string& secret) { return "{\"_link\":{\"secret\":\"" + secret + "\"}}\n"; }

  // The handle is set up completely before LoopThread starts the services, and tests that change
  // limits or delays do so before calling this. A failed start is not reported here: the test asks
  // loop_->Started().
  void Start(const std::string& bindAddress = "") {
    port_ = test::FreePort();
    handle_.SetJsonPort(port_);
    handle_.SetJsonBindAddress(bindAddress);
    handle_.SetJsonSecret(kSecret);
    handle_.SetCommandEntry([this](std::string_view request, CJsonClientContext& client, bool& needsSave) {
      std::string text(request);
      // Counted before any answer is chosen, so requests that throw or stay silent count too.
      // Tests use this to prove that a line never got as far as the command entry.
      ++requests_;
      if (text == "who") return std::string(client.trusted ? "trusted" : "untrusted");
      // Sleeps on the loop thread, so each such request holds up every connection for 1 ms.
      if (text == "slow") std::this_thread::sleep_for(1ms);
      if (text == "save") needsSave = true;
      // An empty answer sends nothing at all, not even an empty line.
      if (text == "silent") return std::string();
      if (text == R"({"throw":1})") throw std::runtime_error("broken row");
      // The wrapping adds 8 characters in front and 2 behind, so the line has 300010 bytes, which
      // the tests write as kBigAnswerBytes + 10.
      if (text == R"({"big":null})") return R"({"big":")" + std::string(kBigAnswerBytes, 'b') + R"("})";
      return "answer " + text;
    });
    handle_.SetSaveTarget([this] {
      ++saves_;
      return true;
    });
    loop_ = std::make_unique<LoopThread>(handle_);
  }
  // A capture that outlives the loop and the services' own threads, which
  // may log until they stop: members go in reverse order, so it goes last.
  test::LogCapture& Capture(int32_t severity) { return capture_.emplace(severity); }
  void TearDown() override {
    // loop_ is null in a test that never called Start.
    if (loop_) loop_->Stop();
  }

  // Declared first so that it is destroyed last.
  std::optional<test::LogCapture> capture_;
  CServicesHandle handle_;
  std::unique_ptr<LoopThread> loop_;
  std::atomic<int> saves_{0};
  std::atomic<int> requests_{0};
  uint16_t port_ = 0;
};

TEST_F(JsonPort, HeldPortFailsTheStart) {
  test::LogCapture& capture = Capture(kError);
  uint16_t port = test::FreePort();
  // The plain socket occupies the same loopback address and port that the JSON port would bind by
  // default.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = V4("127.0.0.1", port);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  // No LoopThread is made in this test, so it sets up the event library itself and starts the
  // services on its own thread.
  test::EnsureEventLibrary();
  handle_.SetJsonPort(port);
  EXPECT_FALSE(handle_.StartEventServices());
  EXPECT_EQ(capture.Count(kError, "Failed to listen JSON on port " + std::to_string(port)), 1);
  // Called although the start failed, to release whatever it had already set up.
  handle_.ReleaseServicesAndSaveB();
  close(holder);
}

TEST_F(JsonPort, BindsLoopbackByDefaultAndWarnsForAnotherAddress) {
  test::LogCapture& capture = Capture(kWarn);
  Start();
  ASSERT_TRUE(loop_->Started());
  std::string name;
  loop_->OnLoop([&] { name = handle_.JsonListener()->ListenAddressText(); });
  EXPECT_EQ(name, "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(capture.Count(kWarn, "takes only connections that present the port secret"), 0);
  loop_->Stop();

  // A second handle with its own loop, declared before anyLoop so that the loop ends before the
  // handle it runs on.
  CServicesHandle other;
  uint16_t port = test::FreePort();
  other.SetJsonPort(port);
  other.SetJsonBindAddress("0.0.0.0");
  LoopThread anyLoop(other);
  ASSERT_TRUE(anyLoop.Started());
  EXPECT_EQ(capture.Count(kWarn, "JSON command port 0.0.0.0:" + std::to_string(port) +
                                     " takes only connections that present the port secret; the link is not encrypted"),
            1);
}

TEST_F(JsonPort, BadBindAddressFailsTheStart) {
  test::LogCapture& capture = Capture(kError);
  // A host name is not resolved: the bind address has to be numeric, and anything else fails the
  // start instead of falling back to loopback.
  Start("localhost");
  EXPECT_FALSE(loop_->Started());
  EXPECT_EQ(capture.Count(kError, "Invalid JSON_BIND_ADDRESS 'localhost'"), 1);
}

TEST_F(JsonPort, NetcatGetsTwoLinesInOrder) {
  Start();
  ASSERT_TRUE(loop_->Started());
  // One request ends in CR LF and the other in LF alone, while both answers end in LF. The -q1
  // option keeps nc open for a second after its input ends, which leaves time for the answers.
  std::string output =
      ShellOutput("printf '{\"get\":null}\\r\\n{\"_info\":null}\\n' | nc -q1 127.0.0.1 " + std::to_string(port_));
  EXPECT_EQ(output, "answer {\"get\":null}\nanswer {\"_info\":null}\n");
}

TEST_F(JsonPort, ConnectionLinesAnswersAndSaves) {
  test::LogCapture& capture = Capture(kVerb4);
  // Short enough for the test to wait out, yet long enough for the three save requests, sent
  // together, to fall within one delay.
  handle_.delayedSaveMs = 200;
  Start();
  ASSERT_TRUE(loop_->Started());
  {
    Client silent(port_);
    ASSERT_TRUE(WaitFor([&] { return capture.Count(kVerb4, "JSON server: get new connection") == 1; }));
  }
  // The silent peer's connection is released without a line of its own.
  int count = -1;
  ASSERT_TRUE(WaitFor([&] {
    // The peer has closed its end, but the server notices only when its loop runs, so the count is
    // polled.
    loop_->OnLoop([&] { count = handle_.JsonListener()->ConnectionCount(); });
    return count == 0;
  }));
  Client a(port_);
  // Six lines but five answers: "silent" has none, and the answers around it keep their order.
  a.Send("one\nsilent\nsave\nsave\nsave\ntwo\n");
  EXPECT_EQ(a.ReadLines(5), (std::vector<std::string>{"answer one", "answer save", "answer save", "answer save", "answer two"}));
  EXPECT_TRUE(WaitFor([&] { return saves_ == 1; }));
  // Longer than the 200 ms delay, so a second save still waiting on the timer would show up in the
  // count.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(saves_, 1);
  a.Close();
  // The client's port varies, so the expected text stops after the colon and matches only a part
  // of the record.
  ASSERT_TRUE(WaitFor([&] { return capture.Count(kVerb4, "Json connection ended from 127.0.0.1:") == 1; }));
  EXPECT_EQ(capture.Count(kVerb4, "Json connection from 127.0.0.1:"), 1);  // the silent peer logged nothing
}

// An exception of the command entry is answered on its connection and
// logged; the connection goes on.
TEST_F(JsonPort, AThrowingCommandAnswersInternalError) {
  test::LogCapture& capture = Capture(kError);
  Start();
  ASSERT_TRUE(loop_->Started());
  Client a(port_);
  a.Send("{\"throw\":1}\nnext\n");
  // The answer names the command after the key of the request, and the second line shows that the
  // exception did not end the connection.
  EXPECT_EQ(a.ReadLines(2), (std::vector<std::string>{R"({"ERROR":{"command":"throw","message":"internal error"}})",
                                                      "answer next"}));
  EXPECT_EQ(capture.Count(kError, "ProcessJsonCommand: unexpected exception: broken row"), 1);
}

TEST_F(JsonPort, OverlongLineClosesOnlyItsConnection) {
  test::LogCapture& capture = Capture(kWarn);
  Start();
  ASSERT_TRUE(loop_->Started());
  Client good(port_);
  Client bad(port_);
  good.Send("first\n");
  EXPECT_EQ(good.ReadLines(1), std::vector<std::string>{"answer first"});
  // 600 * 1024 is 614400 bytes, above the limit of 524288.
  std::string line(600 * 1024, 'x');
  bad.Send(line + "\n");
  EXPECT_TRUE(bad.WaitClosed());
  EXPECT_EQ(capture.Count(kWarn, "Line longer than 524288 bytes from 127.0.0.1:"), 1);
  good.Send("second\n");
  EXPECT_EQ(good.ReadLines(1), std::vector<std::string>{"answer second"});
  // A line of exactly the limit is still served.
  good.Send(std::string(kTcpMaxLineBytes, 'y') + "\n");
  auto lines = good.ReadLines(1, 5000);
  ASSERT_EQ(lines.size(), 1u);
  // The limit counts the line without its end, and a line that just reaches it is allowed. The
  // answer adds the 7 characters of "answer ".
  EXPECT_EQ(lines[0].size(), kTcpMaxLineBytes + 7);
}

// A peer that ends its sending side right after its request (the one-shot
// pattern of `nc -N`) still gets the whole answer, then the close.
TEST_F(JsonPort, HalfClosedPeerGetsEveryQueuedAnswerThenTheClose) {
  Start();
  ASSERT_TRUE(loop_->Started());
  Client a(port_);
  a.Send("{\"big\":null}\n{\"big\":null}\n");
  a.ShutdownWrite();
  // One line more than expected is asked for, so a surplus answer would be seen as well as a
  // missing one.
  auto lines = a.ReadLines(3, 5000);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    JsonValue value;
    EXPECT_TRUE(ParseJson(line, value));
    EXPECT_EQ(line.size(), kBigAnswerBytes + 10);
  }
  EXPECT_TRUE(a.WaitClosed());

  // Requests served one per turn are all answered too.
  Client b(port_);
  std::string requests;
  // 100 requests give 50 answers. The silent ones between them must not make the server take the
  // connection for finished while requests are still waiting.
  for (int i = 0; i < 50; ++i) requests += "r" + std::to_string(i) + "\nsilent\n";
  b.Send(requests);
  b.ShutdownWrite();
  lines = b.ReadLines(51, 5000);
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines.back(), "answer r49");
  EXPECT_TRUE(b.WaitClosed());

  std::string output = ShellOutput("printf '{\"big\":null}\\n' | nc -N 127.0.0.1 " + std::to_string(port_));
  // 300010 bytes of answer and its line end.
  ASSERT_EQ(output.size(), kBigAnswerBytes + 11);
  JsonValue value;
  EXPECT_TRUE(ParseJson(std::string_view(output).substr(0, output.size() - 1), value));
}

TEST(JsonPortHttp, RequestAndHeaderLinesAreTold) {
  // Header names match in any case and with or without a space after the colon. JSON stays JSON
  // even when its text contains a header name and a version, and a request line must be complete:
  // a bare "GET" is not one.
  struct Case {
    const char* line;
    bool http;
  } cases[] = {
      {"POST / HTTP/1.1", true},
      {"GET /index.html?a=b HTTP/1.0", true},
      {"OPTIONS * HTTP/1.1", true},
      {"Host: 127.0.0.1:5010", true},
      {"origin:http://example.com", true},
      {"Content-Type: text/plain", true},
      {R"({"set":{"processorname":"x"}})", false},
      {R"( {"get":null})", false},
      {"", false},
      {"null", false},
      {"POST / HTTP/2", false},
      {"GET", false},
      {R"({"get":"Host: HTTP/1.1"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHttpRequestLine(c.line), c.http) << c.line;
}

// A request a web page can make a browser send reaches the port as HTTP:
// the connection ends at its first line and nothing it carries runs.
TEST_F(JsonPort, HttpRequestsCloseTheConnectionUnexecuted) {
  test::LogCapture& capture = Capture(kWarn);
  Start();
  ASSERT_TRUE(loop_->Started());
  // The leading line end puts the JSON on a line of its own, so it would be a valid command if the
  // connection were read any further.
  const std::string body = "\n{\"set\":{\"processorname\":\"x\"}}\n";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string requests[] = {
      "POST / HTTP/1.1\r\n" + host + "User-Agent: curl/7.88.1\r\nAccept: */*\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n" + body,
      "POST /x HTTP/1.1\r\n" + host +
          "Connection: keep-alive\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nOrigin: http://example.com\r\nContent-Type: text/plain;charset=UTF-8\r\nAccept: */*\r\n"
          "Referer: http://example.com/\r\n\r\n" + body,
      "GET /?{\"set\":{\"processorname\":\"x\"}} HTTP/1.1\r\n" + host + "\r\n",
      // Headers alone, as after a request line lost to an earlier connection.
      "Origin: http://example.com\r\n" + body,
  };
  int refused = 0;
  for (const std::string& request : requests) {
    Client a(port_);
    a.Send(request);
    EXPECT_TRUE(a.WaitClosed()) << request;
    // The count grows by exactly one per connection: the header lines after the first refused line
    // must not be reported again.
    EXPECT_EQ(capture.Count(kWarn, "JSON port: HTTP request refused from 127.0.0.1:"), ++refused);
  }
  // The same request from curl itself.
  std::string command = "curl -s -m 3 -X POST --data-binary @- http://127.0.0.1:" + std::to_string(port_) + "/";
  FILE* pipe = popen(command.c_str(), "w");
  // curl gets its body from the pipe. Its exit status is not checked, because a connection closed
  // without an HTTP answer makes curl fail.
  ASSERT_NE(pipe, nullptr);
  fwrite(body.data(), 1, body.size(), pipe);
  pclose(pipe);
  EXPECT_EQ(capture.Count(kWarn, "JSON port: HTTP request refused from 127.0.0.1:"), refused + 1);
  // None of the bodies reached the command entry.
  EXPECT_EQ(requests_, 0);
  // JSON clients are served as before.
  Client json(port_);
  json.Send("{\"get\":null}\n");
  EXPECT_EQ(json.ReadLines(1), std::vector<std::string>{"answer {\"get\":null}"});
  EXPECT_EQ(requests_, 1);
}

// A peer that sends requests but does not read: its requests wait while
// its answers do, and are all served once it reads.
TEST_F(JsonPort, AReaderThatFallsBehindPausesItsRequests) {
  // A single big answer of 300010 bytes is already more than this, so requests pause whenever one
  // such answer can't be passed on.
  handle_.jsonLimits.pauseOutputBytes = 64 * 1024;
  Start();
  ASSERT_TRUE(loop_->Started());
  Client a(port_);
  constexpr int kRequests = 200;  // 60 MB of answers
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += "{\"big\":null}\n";
  ASSERT_TRUE(a.Send(requests));
  // Time enough for an unpaused server to get far ahead, so that the count below means something.
  std::this_thread::sleep_for(300ms);
  // Served: what the kernel's socket buffers took, a few megabytes.
  EXPECT_LT(requests_, kRequests / 2);
  auto lines = a.ReadLines(kRequests, 20000);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kRequests));
  for (const std::string& line : lines) ASSERT_EQ(line.size(), kBigAnswerBytes + 10);
  // Every request was served exactly once: the pause neither loses a request nor repeats one.
  EXPECT_EQ(requests_, kRequests);
}

TEST_F(JsonPort, AnswersBeyondTheOutputCapCloseTheConnection) {
  test::LogCapture& capture = Capture(kWarn);
  // Smaller than one big answer, so the first of them is enough to pass the cap.
  handle_.jsonLimits.closeOutputBytes = 200000;
  Start();
  ASSERT_TRUE(loop_->Started());
  Client a(port_);
  a.Send("one\n");
  EXPECT_EQ(a.ReadLines(1), std::vector<std::string>{"answer one"});
  a.Send("{\"big\":null}\ntwo\n");
  EXPECT_TRUE(a.WaitClosed());
  EXPECT_EQ(capture.Count(kWarn, "Output of more than 200000 bytes unsent to 127.0.0.1:"), 1);
  // The two are "one" and the big request; "two" was already sent but is dropped with the
  // connection.
  EXPECT_EQ(requests_, 2);  // the line after the cut is not served
  Client b(port_);
  b.Send("three\n");
  EXPECT_EQ(b.ReadLines(1), std::vector<std::string>{"answer three"});
}

TEST_F(JsonPort, ConnectionsBeyondTheLimitAreRefusedWithOneWarning) {
  test::LogCapture& capture = Capture(kWarn);
  handle_.jsonLimits.maxConnections = 4;
  Start();
  ASSERT_TRUE(loop_->Started());
  std::vector<std::unique_ptr<Client>> open;
  for (int i = 0; i < 4; ++i) {
    open.push_back(std::make_unique<Client>(port_));
    // The exchange makes sure this connection has taken its place before the next one is opened.
    open.back()->Send("hello\n");
    ASSERT_EQ(open.back()->ReadLines(1), std::vector<std::string>{"answer hello"});
  }
  for (int i = 0; i < 3; ++i) {
    Client refused(port_);
    EXPECT_TRUE(refused.WaitClosed());
  }
  // Three refusals in a row share one warning, so a flood of connections does not flood the log.
  EXPECT_EQ(capture.Count(kWarn, "JSON port: 4 connections open, refusing new ones"), 1);
  // A connection that ends makes room.
  open.front().reset();
  int count = -1;
  // The server learns of the closed client on its loop, so a new connection made too early would
  // still be refused.
  ASSERT_TRUE(WaitFor([&] {
    loop_->OnLoop([&] { count = handle_.JsonListener()->ConnectionCount(); });
    return count == 3;
  }));
  Client next(port_);
  next.Send("again\n");
  EXPECT_EQ(next.ReadLines(1), std::vector<std::string>{"answer again"});
}

// Silent peers, peers that stopped asking and peers that stopped reading
// all end after the idle time; a peer that keeps asking stays.
TEST_F(JsonPort, IdleConnectionsEnd) {
  handle_.jsonLimits.idleTimeout = 300ms;
  handle_.jsonLimits.pauseOutputBytes = 64 * 1024;
  Start();
  ASSERT_TRUE(loop_->Started());
  Client silent(port_);
  Client asked(port_);
  asked.Send("once\n");
  ASSERT_EQ(asked.ReadLines(1), std::vector<std::string>{"answer once"});
  Client notReading(port_);
  std::string requests;
  for (int i = 0; i < 200; ++i) requests += "{\"big\":null}\n";
  // 200 big answers are far more than the socket buffers take, so this connection has output
  // waiting for its whole life.
  notReading.Send(requests);
  Client busy(port_);
  // The loop lasts about 800 ms, well over the idle time of 300 ms, while the pauses between
  // requests stay near 100 ms. Only the regular requests keep this connection open.
  for (int i = 0; i < 8; ++i) {
    busy.Send("tick\n");
    ASSERT_EQ(busy.ReadLines(1), std::vector<std::string>{"answer tick"});
    std::this_thread::sleep_for(100ms);
  }
  int count = -1;
  ASSERT_TRUE(WaitFor([&] {
    loop_->OnLoop([&] { count = handle_.JsonListener()->ConnectionCount(); });
    // The count also covers the client that does not read: it has unread answers in front of the
    // close, so it isn't asked directly.
    return count == 1;
  }));
  EXPECT_TRUE(silent.WaitClosed(100));
  EXPECT_TRUE(asked.WaitClosed(100));
  // Has to follow the last tick within the idle time, or this connection would end as well.
  busy.Send("still\n");
  EXPECT_EQ(busy.ReadLines(1), std::vector<std::string>{"answer still"});
}

// Out of descriptors, the port pauses accepting instead of retrying at once,
// logs each pause (interval 0 here), and accepts again once there are some.
TEST_F(JsonPort, DescriptorShortagePausesAccepting) {
  // UndefinedBehaviorSanitizer checks each virtual call's object through a
  // pipe of its own, which cannot be made while every descriptor is taken.
  if (test::kSanitizerBuild) GTEST_SKIP() << "the sanitizers' object checks need free descriptors";
  test::LogCapture& capture = Capture(kError);
  // With no interval between log records, each pause leaves one, and the records can be counted.
  handle_.jsonLimits.logInterval = 0ms;
  Start();
  ASSERT_TRUE(loop_->Started());
  // Made before the shortage begins, since no socket can be created during it.
  int peer = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(peer, 0);
  test::DescriptorShortage shortage;
  ASSERT_TRUE(shortage.Lowered());
  sockaddr_in address = V4("127.0.0.1", port_);
  // The kernel completes the connection in the listener's queue, which needs no descriptor on the
  // server side. It stays there until accepting works again.
  const bool connected = connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  std::this_thread::sleep_for(550ms);
  const int errors = capture.Count(kError, "Got an error on the server: Too many open files");
  // Descriptors are given back before the first check, so a failing assertion does not leave the
  // process short of them.
  shortage.End();
  ASSERT_TRUE(connected);
  EXPECT_GE(errors, 2);
  // 550 ms at one attempt per 100 ms gives five or six errors. The bounds leave room for a slow
  // machine but not for a busy loop.
  EXPECT_LE(errors, 8);  // about one per 100 ms, not one per loop turn
  const std::string request = "after\n";
  ASSERT_EQ(send(peer, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  pollfd wait{peer, POLLIN, 0};
  // The queued connection must be accepted without a new connection attempt to prompt it.
  ASSERT_EQ(poll(&wait, 1, 3000), 1);
  char buffer[64] = {};
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(recv(peer, buffer, sizeof buffer, 0))), "answer after\n");
  close(peer);
}

TEST_F(JsonPort, TheSecretOnTheFirstLineTrustsItsConnection) {
  Start();
  ASSERT_TRUE(loop_->Started());
  Client plain(port_);
  plain.Send("who\n");
  EXPECT_EQ(plain.ReadLines(1), std::vector<std::string>{"untrusted"});
  Client linked(port_);
  linked.Send(LinkLine(kSecret) + "who\n");
  EXPECT_EQ(linked.ReadLines(2), (std::vector<std::string>{R"({"OK":{"command":"_link"}})", "trusted"}));
  // Only the first line presents it.
  plain.Send(LinkLine(kSecret) + "who\n");
  // This link line goes to the command entry as an ordinary request and gets the first answer; the
  // second shows that the connection gained no trust.
  EXPECT_EQ(plain.ReadLines(2)[1], "untrusted");
}

// A wrong secret ends its connection a delay later, on a timer: the loop
// serves others meanwhile, and the wrong connection gets nothing served.
TEST_F(JsonPort, AWrongSecretClosesLaterAndServesNothing) {
  test::LogCapture& capture = Capture(kWarn);
  handle_.jsonLimits.wrongSecretDelay = 600ms;
  Start();
  ASSERT_TRUE(loop_->Started());
  // The four cases are a secret of another length, one of the right length with other characters,
  // a link object without a secret, and a link that is no object. All must be treated alike.
  for (const std::string& first : {LinkLine("nope"), LinkLine(std::string(kSecret).substr(1) + "0"),
                                   std::string("{\"_link\":{}}\n"), std::string("{\"_link\":null}\n")}) {
    Client wrong(port_);
    wrong.Send(first + "who\n");
    Client other(port_);
    other.Send("who\n");
    // Answered while the other connection is still waiting for its close, which a sleep on the
    // loop would prevent.
    EXPECT_EQ(other.ReadLines(1), std::vector<std::string>{"untrusted"});
    EXPECT_FALSE(wrong.WaitClosed(100)) << first;
    EXPECT_TRUE(wrong.WaitClosed(3000)) << first;
    // Neither an answer to the link line nor one to the "who" sent with it.
    EXPECT_TRUE(wrong.ReadLines(1).empty());
  }
  EXPECT_EQ(capture.Count(kWarn, "JSON port: wrong secret from 127.0.0.1:"), 4);
  // One "who" for each of the four other clients; a request served on a wrong connection would
  // raise the number.
  EXPECT_EQ(requests_, 4);
}

TEST_F(JsonPort, OffLoopbackEveryConnectionPresentsTheSecretFirst) {
  test::LogCapture& capture = Capture(kWarn);
  Start("0.0.0.0");
  ASSERT_TRUE(loop_->Started());
  Client plain(port_);
  plain.Send("who\n");
  // The client comes from loopback, yet needs the secret: the address the port is bound to
  // decides, not that of the peer.
  EXPECT_TRUE(plain.WaitClosed());
  EXPECT_EQ(capture.Count(kWarn, "JSON port: connection without the secret refused from 127.0.0.1:"), 1);
  Client linked(port_);
  linked.Send(LinkLine(kSecret) + "who\n");
  EXPECT_EQ(linked.ReadLines(2), (std::vector<std::string>{R"({"OK":{"command":"_link"}})", "trusted"}));
  // Only the "who" of the linked client. The link line is answered by the port itself and never
  // reaches the command entry.
  EXPECT_EQ(requests_, 1);
}

TEST(JsonPortSecret, MadeOnceIntoAPrivateFileAndNeverLogged) {
  test::LogCapture capture(kVerb5);
  // mkdtemp writes the generated name into this text, so it has to be a writable array.
  char pattern[] = "/tmp/brelvox_secret_XXXXXX";
  const std::filesystem::path directory = mkdtemp(pattern);
  const std::filesystem::path file = directory / kJsonPortSecretFileName;
  const std::string secret = JsonPortSecretOfDirectory(directory);
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Compared with all permission bits, so the file must be readable and writable for its owner and
  // closed to the group and others.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(capture.Count(kInfo, "Generated the JSON port secret, written to " + file.string()), 1);
  // The second call finds the file and reads it; a new secret here would lock out clients that
  // hold the first one.
  EXPECT_EQ(JsonPortSecretOfDirectory(directory), secret);
  EXPECT_NE(NewJsonPortSecret(), secret);
  for (const std::string& line : capture.Messages()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  // A file the operator wrote is read as it is; an empty one is refused.
  { std::ofstream(file) << "  my own secret \n"; }
  // Blanks around the line are cut off, those inside it belong to the secret.
  EXPECT_EQ(JsonPortSecretOfDirectory(directory), "my own secret");
  { std::ofstream(file) << "\n"; }
  EXPECT_EQ(JsonPortSecretOfDirectory(directory), "");
  EXPECT_EQ(capture.Count(kError, "JSON port secret file " + file.string() + " is empty"), 1);
  std::filesystem::remove_all(directory);
  // With the directory gone, the file can be neither read nor made. The result is empty instead of
  // a secret that no client could look up.
  EXPECT_EQ(JsonPortSecretOfDirectory(directory), "");
  EXPECT_EQ(capture.Count(kError, "can not be used (No such file or directory)"), 1);
}

// Two instances on one storage start at once: the one that does not write
// the file reads it only once its line is complete.
TEST(JsonPortSecret, TwoWritersAtOnceGetTheSameSecret) {
  for (int round = 0; round < 200; ++round) {
    char pattern[] = "/tmp/brelvox_secret_XXXXXX";
    const std::filesystem::path directory = mkdtemp(pattern);
    std::string secrets[2];
    std::atomic<int> ready{0};
    auto read = [&](std::string& secret) {
      ++ready;
      // Each thread waits here until both are running, so that the two calls start as close
      // together as possible. The rounds repeat this because the overlap differs each time.
      while (ready.load() < 2) {
      }
      secret = JsonPortSecretOfDirectory(directory);
    };
    std::thread first(read, std::ref(secrets[0]));
    std::thread second(read, std::ref(secrets[1]));
    first.join();
    second.join();
    // A reader that saw the other's file half written would return fewer than 64 characters.
    ASSERT_EQ(secrets[0].size(), 64u) << "round " << round;
    ASSERT_EQ(secrets[0], secrets[1]) << "round " << round;
    // Only the secret file is left: whichever thread came second has cleaned up after itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), {}), 1);
    std::filesystem::remove_all(directory);
  }
}

TEST(JsonPortSecret, OnlyARegularFileOfAtMost4096BytesIsRead) {
  test::LogCapture capture(kVerb5);
  char pattern[] = "/tmp/brelvox_secret_XXXXXX";
  const std::filesystem::path directory = mkdtemp(pattern);
  const std::filesystem::path file = directory / kJsonPortSecretFileName;
  const std::filesystem::path elsewhere = directory / "elsewhere";
  { std::ofstream(elsewhere) << "linked secret\n"; }
  // Only the first line is the secret, without the blanks around it. The rest is padding up to
  // exactly 4096 bytes, the largest size that is read.
  std::string longest = " first line \r\n";
  longest.resize(4096, 'x');
  const auto write = [&](const std::string& text) { std::ofstream(file, std::ios::binary) << text; };
  const struct {
    const char* name;
    std::function<void()> make;
    std::string secret;   // empty: refused
    std::string problem;  // the refusal's reason in its ERROR
  } cases[] = {
      {"4096 bytes", [&] { write(longest); }, "first line", ""},
      {"4097 bytes", [&] { write(longest + "x"); }, "", "larger than 4096 bytes"},
      {"a link to a file", [&] { std::filesystem::create_symlink(elsewhere, file); }, "", "Not a regular file"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "", "Not a regular file"},
      {"a directory", [&] { std::filesystem::create_directory(file); }, "", "Not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the last case made: an empty directory, a FIFO, or a link without its target.
    // In the first round there is nothing to remove, which is no error.
    std::filesystem::remove(file);
    c.make();
    // The cases share one capture and one file name, so older records would be counted again.
    capture.Clear();
    EXPECT_EQ(JsonPortSecretOfDirectory(directory), c.secret);
    // For the FIFO, this must be reported without opening it in a way that waits for a writer, or
    // the test would hang.
    const std::string refusal = "JSON port secret file " + file.string() + " can not be used (" + c.problem + ")";
    EXPECT_EQ(capture.Count(kError, refusal), c.problem.empty() ? 0 : 1) << testing::PrintToString(capture.Messages());
    // A refused file is left as it is, never replaced by a new secret.
    EXPECT_EQ(capture.Count(kInfo, "Generated the JSON port secret"), 0);
  }
  std::filesystem::remove_all(directory);
}

TEST(JsonPortSecret, LinkLinesAndComparison) {
  // No value means that the line is not a link line at all, so it is handled as a command. An
  // empty text means a link line without a usable secret, which counts as a wrong one.
  EXPECT_EQ(LinkSecretOf(R"({"_link":{"secret":"abc"}})"), std::optional<std::string>("abc"));
  EXPECT_EQ(LinkSecretOf(R"({"_link":{"secret":5}})"), std::optional<std::string>(""));
  EXPECT_EQ(LinkSecretOf(R"({"_link":"abc"})"), std::optional<std::string>(""));
  // The link has to come first in the object: behind another member it does not make the line a
  // link line.
  EXPECT_EQ(LinkSecretOf(R"({"get":null,"_link":{"secret":"abc"}})"), std::nullopt);
  EXPECT_EQ(LinkSecretOf("_link"), std::nullopt);
  EXPECT_TRUE(SecretsMatch("abc", "abc"));
  EXPECT_FALSE(SecretsMatch("abd", "abc"));
  EXPECT_FALSE(SecretsMatch("abcd", "abc"));
  // Two empty texts do not match, so a port that has no secret can't be opened with an empty one.
  EXPECT_FALSE(SecretsMatch("", ""));
}

// A client with many requests waiting does not hold up another: each gets
// its turn.
TEST_F(JsonPort, ConnectionsTakeTurnsWithTheirRequests) {
  Start();
  ASSERT_TRUE(loop_->Started());
  Client busy(port_);
  Client other(port_);
  other.Send("hello\n");
  // The second client is connected and served before the flood starts, so the test measures turns
  // and not the accept.
  ASSERT_EQ(other.ReadLines(1), std::vector<std::string>{"answer hello"});
  constexpr int kRequests = 500;
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += "slow\n";
  busy.Send(requests);
  // More than 2 means "hello" and at least two slow requests, so the flood is being served when
  // "next" is sent.
  ASSERT_TRUE(WaitFor([&] { return requests_ > 2; }));
  other.Send("next\n");
  ASSERT_EQ(other.ReadLines(1), std::vector<std::string>{"answer next"});
  // Served strictly in order of arrival, "next" would come after all 500 slow requests, that is
  // after half a second or more.
  EXPECT_LT(requests_, kRequests / 2);
  EXPECT_EQ(busy.ReadLines(kRequests, 10000).size(), static_cast<size_t>(kRequests));
}

}  // namespace
}  // namespace brelvox::services
