// The process link over TCP, against airhost's JSON port and scripted peers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "tests/support/log_capture.h"
#include "tests/web/link_test_support.h"
#include "web/server/link/line_scanner.h"
#include "web/server/link/tcp_link.h"
#include "web/server/task/link_error.h"

namespace brelvox::web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void Send(ConnInstance& connection, const std::string& text) {
  // An ASSERT leaves only the function it stands in, so a failed write ends this helper and marks
  // the test failed, but the caller goes on.
  size_t count = 0;
  ASSERT_FALSE(connection.Write(text.data(), text.size(), count));
}

bool LogsMention(const test::LogCapture& capture, const std::string& text) {
  for (const std::string& message : capture.Messages())
    if (message.find(text) != std::string::npos) return true;
  return false;
}

TEST(TcpLink, AgainstAirhostsJsonPort) {
  const int port = test::FreePort();
  test::Airhost airhost(port);
  ASSERT_TRUE(airhost.Running()) << airhost.Err();
  test::LogCapture capture(kDebug);
  std::shared_ptr<Conn> conn = NewTcpConn("127.0.0.1", port, "");
  EXPECT_EQ(conn->String(), "tcp/127.0.0.1/" + std::to_string(port));
  EXPECT_FALSE(conn->IsLocalConnection());
  // With no connection open yet, CloseAll has to do nothing and log nothing, even with debug
  // messages captured.
  conn->CloseAll();
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{});

  std::shared_ptr<ConnInstance> connection;
  ASSERT_FALSE(conn->Connect({}, {}, connection));
  LineScanner lines(*connection);
  std::string line;
  // Two requests go out in one write, one ended by a bare newline and one by CR LF, and each must
  // get its own answer line.
  Send(*connection, "{\"get\":{\"processorname\":null}}\n{\"get\":{\"processorname\":null}}\r\n");
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(lines.Next(line));
    EXPECT_TRUE(line.starts_with("{\"get\":{\"processorname\":")) << line;
    // Ending in the brace shows that the scanner has taken the line end off, a carriage return
    // included.
    EXPECT_TRUE(line.ends_with("}")) << line;
  }
  EXPECT_FALSE(connection->Close());
  // Only the Close that really closes returns no error; a later one reports kEndOfStream. The
  // tests below use this to learn whether somebody else closed the connection first. A read after
  // the close gives kClosedNetwork instead, which keeps a local close apart from the peer ending
  // the stream.
  EXPECT_TRUE(Is(connection->Close(), LinkError::kEndOfStream));
  EXPECT_TRUE(Is(lines.Next(line), LinkError::kClosedNetwork));

  // A reader blocked in recv wakes when the life token is cancelled; CloseAll
  // then has nothing left to close.
  std::stop_source life;
  // The first token covers only the connecting; the second, the life token, stays tied to the open
  // connection and closes it when cancelled.
  ASSERT_FALSE(conn->Connect({}, life.get_token(), connection));
  // Written by the reader thread and read here only after the join, so it needs no lock.
  std::error_code readError;
  std::thread reader([&] {
    LineScanner scanner(*connection);
    std::string ignored;
    readError = scanner.Next(ignored);
  });
  // Gives the reader time to block in its read, so that the cancel has to wake it rather than be
  // seen beforehand.
  std::this_thread::sleep_for(100ms);
  life.request_stop();
  reader.join();
  EXPECT_TRUE(Is(readError, LinkError::kClosedNetwork)) << readError.message();
  EXPECT_TRUE(Is(connection->Close(), LinkError::kEndOfStream));
  // CloseAll closes what is open.
  ASSERT_FALSE(conn->Connect({}, {}, connection));
  conn->CloseAll();
  EXPECT_TRUE(Is(connection->Close(), LinkError::kEndOfStream));
}

TEST(TcpLink, NothingListening) {
  const int port = test::FreePort();
  std::shared_ptr<Conn> conn = NewTcpConn("127.0.0.1", port, "");
  std::shared_ptr<ConnInstance> connection;
  const std::error_code error = conn->Connect({}, {}, connection);
  // A refused connection keeps the system's own error code, while a name that does not resolve
  // becomes kConnectFailed. The .invalid domain is reserved, so no resolver should find the host.
  EXPECT_EQ(error, std::error_code(ECONNREFUSED, std::system_category())) << error.message();
  EXPECT_FALSE(connection);
  EXPECT_TRUE(Is(NewTcpConn("no-such-host.invalid", port, "")->Connect({}, {}, connection), LinkError::kConnectFailed));
}

// A port outside 1 to 65535 reaches nobody: the system's resolver would take
// it modulo 65536 and hand the link secret to another port.
TEST(TcpLink, APortOutOfRangeConnectsNowhere) {
  std::atomic<bool> reached{false};
  test::FakePeer peer([&](int, test::FakePeer&) { reached = true; });
  // For a peer on port 40000 these are 105536, -25536, 0 and 171072. All but the zero equal 40000
  // modulo 65536, so a port number cut to 16 bits would reach the peer.
  for (int port : {peer.Port() + 65536, peer.Port() - 65536, 0, 65536 * 2 + peer.Port()}) {
    std::shared_ptr<ConnInstance> connection;
    const std::error_code error = NewTcpConn("127.0.0.1", port, "a-secret-of-twenty-c")->Connect({}, {}, connection);
    EXPECT_TRUE(Is(error, LinkError::kConnectFailed)) << port << ": " << error.message();
    EXPECT_FALSE(connection) << port;
  }
  // A connection made by mistake would be accepted on the peer's thread, so it gets a moment to
  // show up before the counts are read.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(peer.Accepted(), 0);
  EXPECT_FALSE(reached.load());
}

TEST(TcpLink, TheLinkSecretOfAirhostsPort) {
  const std::string secret = "twenty-characters-ok";
  const int port = test::FreePort();
  test::Airhost airhost(port, {"-a", "JSON_PORT_SECRET=" + secret});
  ASSERT_TRUE(airhost.Running()) << airhost.Err();
  test::LogCapture capture(kDebug);
  // The right secret: the connection works, with "_auth" among what it reaches.
  std::shared_ptr<Conn> right = NewTcpConn("127.0.0.1", port, secret);
  right->SetLogHeader("[r] ");
  std::shared_ptr<ConnInstance> connection;
  ASSERT_FALSE(right->Connect({}, {}, connection));
  LineScanner lines(*connection);
  std::string line;
  // The request and its newline go in separate writes: the port has to join them into one line
  // before it answers.
  Send(*connection, "{\"get\":{\"processorname\":null}}");
  Send(*connection, "\n");
  ASSERT_FALSE(lines.Next(line));
  EXPECT_TRUE(line.starts_with("{\"get\":{\"processorname\":")) << line;
  // A wrong one is refused.
  std::shared_ptr<Conn> wrong = NewTcpConn("127.0.0.1", port, "a-wrong-secret-of-20");
  wrong->SetLogHeader("[w] ");
  std::shared_ptr<ConnInstance> refused;
  EXPECT_TRUE(Is(wrong->Connect({}, {}, refused), LinkError::kLinkSecretRefused));
  EXPECT_FALSE(refused);
  // The log header tells the two factories apart, so this count covers only the refused one.
  EXPECT_EQ(capture.Count(kError, "[w] JSON port refused the link secret"), 1);
  // A cancelled connect token ends the wait for the answer at once (the port
  // holds a wrong secret's answer back).
  std::stop_source connect;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    connect.request_stop();
  });
  const auto started = Clock::now();
  EXPECT_TRUE(wrong->Connect(connect.get_token(), {}, refused));
  // The cancel comes about 100ms in; the rest of the limit is slack for a busy machine. The
  // connect must fail, but which error it gives is left open here.
  EXPECT_LT(Clock::now() - started, 600ms);
  canceller.join();
  // Neither secret may reach the log, not even in the debug messages this capture includes.
  EXPECT_FALSE(LogsMention(capture, secret));
  EXPECT_FALSE(LogsMention(capture, "a-wrong-secret-of-20"));
}

// A port that takes the link line and never answers holds the connect no
// longer than the link's answer time.
TEST(TcpLink, ASilentPortTimesTheLinkLineOut) {
  test::FakePeer peer([](int fd, test::FakePeer&) {
    std::string line;
    // Reads and drops the lines until the connection ends. The peer must keep it open, since a
    // close would count as an answer, namely a refusal.
    while (test::FakePeer::ReadLine(fd, line)) {
    }
  });
  test::LogCapture capture(kDebug);
  std::shared_ptr<Conn> conn = NewTcpConn("127.0.0.1", peer.Port(), "a-secret-of-twenty-c");
  conn->SetLogHeader("[s] ");
  std::stop_source connect;
  std::promise<std::error_code> outcome;
  // The connect runs on its own thread so that the test can limit its wait. If the connect
  // overstays, the stop request below releases it and the join cannot hang the whole run.
  std::thread connector([&] {
    std::shared_ptr<ConnInstance> connection;
    outcome.set_value(conn->Connect(connect.get_token(), {}, connection));
  });
  const auto started = Clock::now();
  std::future<std::error_code> done = outcome.get_future();
  // Noted before the stop request, because afterwards the connect would end in either case and the
  // test could not tell a timeout from the cancel.
  const bool ended = done.wait_for(kLinkAnswerTime + 2s) == std::future_status::ready;
  connect.request_stop();
  connector.join();
  EXPECT_TRUE(ended) << "the connect still waits for the link answer";
  const std::error_code error = done.get();
  EXPECT_TRUE(Is(error, LinkError::kTimeout)) << error.message();
  // The lower bound catches a connect that gives up before the port has had its full answer time.
  EXPECT_GE(Clock::now() - started, kLinkAnswerTime);
  EXPECT_EQ(capture.Count(kError, "[s] JSON port did not answer the link secret in time"), 1);
  EXPECT_FALSE(LogsMention(capture, "a-secret-of-twenty-c"));
}

// How a port's answer to the link line is taken.
TEST(TcpLink, AnswersToTheLinkLine) {
  const struct {
    const char* answer;  // null: the peer closes without answering
    // Whether Connect hands out a usable connection. An error answer is not enough to refuse it: a
    // port that does not know the command is used with a warning, while a refused secret or a
    // close without an answer fails the connect.
    bool used;
    const char* log;
  } cases[] = {
      {R"({"OK":{"command":"_link"}})", true, nullptr},
      {R"({"_link":{"ok":true}})", true, nullptr},
      {R"({"ERROR":{"command":"_link","message":"unknown command"}})", true, "[p] JSON port takes no link secret"},
      {R"({"ERROR":{"command":"_link","message":"link secret refused"}})", false,
       "[p] JSON port refused the link secret"},
      {nullptr, false, "[p] JSON port refused the link secret"},
  };
  for (const auto& c : cases) {
    // The peer's handler writes the received line on another thread, and with two connections it
    // does so twice.
    std::mutex receivedMutex;
    std::string received;
    test::FakePeer peer([&](int fd, test::FakePeer&) {
      std::string line;
      if (!test::FakePeer::ReadLine(fd, line)) return;
      {
        std::lock_guard lock(receivedMutex);
        received = line;
      }
      if (c.answer == nullptr) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
      test::FakePeer::Send(fd, std::string(c.answer) + "\n");
      while (test::FakePeer::ReadLine(fd, line)) test::FakePeer::Send(fd, "{\"echo\":" + line + "}\n");
    });
    test::LogCapture capture(kDebug);
    // The quotes in the secret check that it is escaped as JSON; unescaped they would end the
    // string early and break the link line.
    std::shared_ptr<Conn> conn = NewTcpConn("127.0.0.1", peer.Port(), "the \"secret\" text");
    conn->SetLogHeader("[p] ");
    std::shared_ptr<ConnInstance> connection;
    const std::error_code error = conn->Connect({}, {}, connection);
    EXPECT_EQ(!error, c.used) << (c.answer ? c.answer : "(close)") << ": " << error.message();
    if (c.used) {
      // Once per factory.
      std::shared_ptr<ConnInstance> second;
      // A second connection sends the link line again, yet the count below still expects a single
      // warning, so the factory has to remember that it has warned.
      ASSERT_FALSE(conn->Connect({}, {}, second));
      Send(*second, "1\n");
      LineScanner lines(*second);
      std::string line;
      ASSERT_FALSE(lines.Next(line));
      // The first line the scanner sees is the echo. The answer to the link line must therefore
      // have been consumed inside Connect, or it would turn up here.
      EXPECT_EQ(line, "{\"echo\":1}");
    }
    {
      std::lock_guard lock(receivedMutex);
      EXPECT_EQ(received, R"({"_link":{"secret":"the \"secret\" text"}})");
    }
    // A connection used in spite of the answer logs a warning, a refused one an error. Where the
    // case names no text, the log must stay empty.
    if (c.log) EXPECT_EQ(capture.Count(c.used ? kWarn : kError, c.log), 1) << c.log;
    else EXPECT_EQ(capture.Messages(), std::vector<std::string>{});
    // Looks for the secret in its escaped form, the one it would have if the link line itself were
    // logged.
    EXPECT_FALSE(LogsMention(capture, "secret\\\" text"));
    conn->CloseAll();
  }
}

// CloseAll from another thread while connections open (as a restart of the
// link manager's connections meets the requests opening theirs): each
// connection closes once, by one side or the other. Run under the thread
// checker too.
TEST(TcpLink, CloseAllWhileConnecting) {
  test::FakePeer peer([](int fd, test::FakePeer&) {
    std::string line;
    while (test::FakePeer::ReadLine(fd, line)) {
    }
  });
  std::shared_ptr<Conn> conn = NewTcpConn("127.0.0.1", peer.Port(), "");
  std::atomic<bool> done{false};
  std::thread closer([&] {
    while (!done) conn->CloseAll();
  });
  for (int i = 0; i < 100; ++i) {
    std::stop_source life;
    std::shared_ptr<ConnInstance> connection;
    ASSERT_FALSE(conn->Connect({}, life.get_token(), connection));
    // In odd rounds the life token joins in, so up to three sides compete to close the connection:
    // CloseAll, the token and the Close below.
    if (i % 2) life.request_stop();
    const std::error_code error = connection->Close();
    // No error means this Close came first, kEndOfStream that another side did. Another error
    // would mean that the sides got in each other's way.
    EXPECT_TRUE(!error || Is(error, LinkError::kEndOfStream)) << error.message();
  }
  // The closer loops until it sees the flag, so the flag has to be set before the join.
  done = true;
  closer.join();
}

// Line ends as the scanner takes them, through a peer that sends a script.
TEST(LineScanner, LinesAsThePeerEndsThem) {
  // An empty line counts as a line, a last line without an end is still delivered before the
  // stream's end is reported, and a lone carriage return at the end is dropped. The last two cases
  // sit on either side of the length limit: one byte below kMaxAnswerLineBytes passes, exactly
  // that many fails, and the line read before it is kept.
  const struct {
    std::string sent;
    std::vector<std::string> lines;
    LinkError end;
  } cases[] = {
      {"a\nb\r\n\r\nlast", {"a", "b", "", "last"}, LinkError::kEndOfStream},
      {"x\r", {"x"}, LinkError::kEndOfStream},
      {std::string(kMaxAnswerLineBytes - 1, 'y') + "\nz\n", {std::string(kMaxAnswerLineBytes - 1, 'y'), "z"}, LinkError::kEndOfStream},
      {"ok\n" + std::string(kMaxAnswerLineBytes, 'y') + "\n", {"ok"}, LinkError::kAnswerTooLong},
  };
  for (const auto& c : cases) {
    test::FakePeer peer([&](int fd, test::FakePeer&) {
      // The handler then shuts down only its sending side, so the scanner reads the whole script
      // first and meets the end of the stream after it.
      test::FakePeer::Send(fd, c.sent);
      ::shutdown(fd, SHUT_WR);
    });
    std::shared_ptr<ConnInstance> connection;
    ASSERT_FALSE(NewTcpConn("127.0.0.1", peer.Port(), "")->Connect({}, {}, connection));
    LineScanner lines(*connection);
    std::vector<std::string> got;
    std::string line;
    std::error_code error;
    while (!(error = lines.Next(line))) got.push_back(line);
    EXPECT_EQ(got.size(), c.lines.size());
    // Compared as a plain bool with a short excerpt, because on failure an EXPECT_EQ would print
    // lines as long as the limit.
    EXPECT_TRUE(got == c.lines) << c.sent.substr(0, 20);
    EXPECT_TRUE(Is(error, c.end)) << error.message();
    connection->Close();
  }
}

}  // namespace
}  // namespace brelvox::web
