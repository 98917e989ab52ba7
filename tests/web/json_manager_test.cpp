// The link manager against scripted peers: pairing, time-outs, reconnects and
// what it logs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "tests/commands/station_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_build.h"
#include "tests/support/thread_shortage.h"
#include "tests/web/link_test_support.h"
#include "web/server/json/json_writer.h"
#include "web/server/link/direct_link.h"
#include "web/server/link/json_manager.h"
#include "web/server/link/line_scanner.h"
#include "web/server/link/tcp_link.h"
#include "web/server/task/link_error.h"

namespace brelvox::web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::FakePeer;

// Times tests shorten; each full-size value has a test of its own.
constexpr JsonManagerTimes kShort{500ms, 200ms, 800ms};

// Answers every request line with the line the function makes of it.
FakePeer::Script Answering(std::function<std::string(const std::string&)> answer) {
  return [answer](int fd, FakePeer&) {
    std::string line;
    while (FakePeer::ReadLine(fd, line)) FakePeer::Send(fd, answer(line) + "\n");
  };
}

std::shared_ptr<Conn> TcpTo(const FakePeer& peer) {
  auto conn = NewTcpConn("127.0.0.1", peer.Port(), "");
  conn->SetLogHeader("[m] ");
  return conn;
}

int ThreadCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
  }
  return count;
}

TEST(JsonManager, WhatCountsAsAnErrorAnswer) {
  const struct {
    const char* answer;
    bool error;
  } cases[] = {{R"(  {  "ERROR":{}})", true}, {"\t\n{\"ERROR\":1}", true}, {R"({"OK":{}})", false},
               {R"({"ERROR" :1})", false},  {R"([{"ERROR":1}])", false}, {R"(x{"ERROR":1})", false},
               {R"({"OK":1,"ERROR":2})", false}};
  for (const auto& c : cases) EXPECT_EQ(IsErrorAnswer(c.answer), c.error) << c.answer;
}

TEST(JsonManager, AnswersAndTheirErrors) {
  FakePeer peer(Answering([](const std::string& request) {
    JsonValue value;
    EXPECT_TRUE(ParseJson(request, value)) << request;
    return std::string(value["answer"].GetString());
  }));
  JsonManager manager({}, {}, TcpTo(peer), kShort);
  const struct {
    const char* answer;
    std::error_code error;
    const char* log;
  } cases[] = {
      {R"(  {  "ERROR":{}})", MakeError(LinkError::kServerError), "[m] ProcessRequest: returned error for "},
      {R"({"OK":{}})", {}, nullptr},
      {R"({"ERROR" :1})", {}, nullptr},
      {R"([{"ERROR":1}])", {}, nullptr},
      {"{", MakeError(LinkError::kJsonParsing), "[m] ProcessRequest: decode error "},
  };
  for (const auto& c : cases) {
    test::LogCapture capture(kError);
    JsonValue request(rapidjson::kObjectType);
    request.AddMember("answer", JsonValue(c.answer, JsonAlloc()), JsonAlloc());
    JsonValue answer;
    EXPECT_EQ(manager.ProcessRequest(request, answer), c.error) << c.answer;
    if (!c.error) {
      EXPECT_FALSE(answer.IsNull()) << c.answer;
    }
    EXPECT_EQ(capture.Messages().size(), c.log ? 1u : 0u) << c.answer;
    if (c.log) {
      EXPECT_EQ(capture.Count(kError, c.log), 1) << c.answer;
    }
    std::string line;
    EXPECT_FALSE(manager.ProcessRequestString(WriteJson(request).value(), line));
    EXPECT_EQ(line, c.answer);
  }
  std::string answer;
  EXPECT_TRUE(Is(manager.GetAnswer(answer), LinkError::kNoPendingCommand));
}

// Lines of 16 MiB with the line end are taken; one byte more drops the
// connection, which comes back after the full pause of 1 s.
TEST(JsonManager, LongAnswerLinesAndTheReconnectPause) {
  const std::string longest(kMaxAnswerLineBytes - 1, 'a');
  FakePeer peer(Answering([&](const std::string& request) {
    return request == "\"long\"" ? longest : request == "\"longer\"" ? longest + "a" : request;
  }));
  // A 16 MiB line takes seconds under the sanitizers: the waits for it bound
  // a hang, not the speed.
  constexpr auto kLongWait = 30s;
  JsonManagerTimes times = kShort;
  times.reconnectDelay = JsonManagerTimes{}.reconnectDelay;
  times.answerTimeout = kLongWait;
  test::LogCapture capture(kError);
  JsonManager manager({}, {}, TcpTo(peer), times);
  std::string line;
  ASSERT_FALSE(manager.ProcessRequestStringTimed("\"long\"", kLongWait, line));
  EXPECT_EQ(line, longest);
  EXPECT_TRUE(Is(manager.ProcessRequestStringTimed("\"longer\"", kLongWait, line), LinkError::kEndOfStream));
  const auto dropped = std::chrono::steady_clock::now();
  EXPECT_EQ(capture.Count(kError, "[m] jsonmanager scanner: Answer is too long, increase the buffer size"), 1);
  ASSERT_FALSE(manager.ProcessRequestStringTimed("3", 3s, line));
  EXPECT_EQ(line, "3");
  // The pause runs from the drop, which the failed request's caller sees.
  const auto accepted = peer.AcceptTimes();
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_GE(accepted[1] - dropped, 900ms);
  EXPECT_LE(accepted[1] - dropped, 1200ms + test::kTimerLateness);
}

TEST(JsonManager, ALineWithoutRequestIsDropped) {
  FakePeer peer([](int fd, FakePeer&) {
    FakePeer::Send(fd, "{\"unasked\":1}\n");
    std::string line;
    while (FakePeer::ReadLine(fd, line)) FakePeer::Send(fd, line + "\n");
  });
  test::LogCapture capture(kError);
  JsonManager manager({}, {}, TcpTo(peer), kShort);
  ASSERT_TRUE(manager.WaitConnected(true, 2s));
  std::this_thread::sleep_for(100ms);
  std::string line;
  ASSERT_FALSE(manager.ProcessRequestString("{\"asked\":2}", line));
  EXPECT_EQ(line, "{\"asked\":2}");
  EXPECT_EQ(capture.Count(kError, "[m] Unexpected answer without command"), 1);
}

// The instance's port ends a connection that sends nothing for a while (ten
// minutes; 300 ms here): a manager with nothing to ask keeps its connection
// in use, so it stays on its first one.
TEST(JsonManager, AnIdleConnectionIsKeptInUse) {
  std::atomic<int> keepAlives{0};
  FakePeer peer([&](int fd, FakePeer&) {
    const timeval idle{0, 300000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    std::string line;
    while (FakePeer::ReadLine(fd, line)) {
      if (line == R"({"get":{"processorname":null}})") ++keepAlives;
      FakePeer::Send(fd, line + "\n");
    }
    ::shutdown(fd, SHUT_RDWR);
  });
  JsonManagerTimes times = kShort;
  times.keepAlive = 100ms;
  JsonManager manager({}, {}, TcpTo(peer), times);
  ASSERT_TRUE(manager.WaitConnected(true, 2s));
  std::this_thread::sleep_for(1s);
  std::string line;
  ASSERT_FALSE(manager.ProcessRequestStringTimed("\"after\"", 2s, line));
  EXPECT_EQ(line, "\"after\"");
  EXPECT_EQ(peer.Accepted(), 1);
  EXPECT_EQ(manager.Connects(), 1u);
  EXPECT_GE(keepAlives.load(), 3);
}

TEST(JsonManager, AskCommandAndGetAnswer) {
  FakePeer peer(Answering([](const std::string& request) { return "{\"echo\":" + request + "}"; }));
  JsonManager manager({}, {}, TcpTo(peer), kShort);
  std::string answer;
  EXPECT_TRUE(Is(manager.GetAnswer(answer), LinkError::kNoPendingCommand));
  manager.AskCommand("1");
  manager.AskCommand("2");
  ASSERT_FALSE(manager.GetAnswer(answer));
  EXPECT_EQ(answer, "{\"echo\":2}");
  EXPECT_TRUE(Is(manager.GetAnswer(answer), LinkError::kNoPendingCommand));
  // A hand-over that fails keeps its error for GetAnswer.
  manager.Close();
  manager.AskCommand("3");
  EXPECT_TRUE(Is(manager.GetAnswer(answer), LinkError::kEndOfStream));
}

// A peer that stays silent on its first connection: the caller's full 5 s
// time-out, the connection closed at 6 s, and the next request answered on
// the new one.
TEST(JsonManager, ASilentPeerTimesOutAndIsDropped) {
  std::atomic<int> sessions{0};
  std::atomic<int64_t> closedAfterMs{-1};
  FakePeer peer([&](int fd, FakePeer&) {
    std::string line;
    if (sessions++ == 0) {
      if (!FakePeer::ReadLine(fd, line)) return;
      const auto read = Clock::now();
      while (FakePeer::ReadLine(fd, line)) {
      }
      closedAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - read).count();
      return;
    }
    while (FakePeer::ReadLine(fd, line)) FakePeer::Send(fd, line + "\n");
  });
  test::LogCapture capture(kVerb5);
  JsonManager manager({}, {}, TcpTo(peer));
  ASSERT_TRUE(manager.WaitConnected(true, 2s));
  std::string line;
  const auto started = Clock::now();
  EXPECT_TRUE(Is(manager.ProcessRequestString("1", line), LinkError::kTimeout));
  const auto waited = Clock::now() - started;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LE(waited, 5000ms + test::kTimerLateness);
  ASSERT_FALSE(manager.ProcessRequestString("2", line));
  EXPECT_EQ(line, "2");
  EXPECT_GE(closedAfterMs.load(), 5900);
  EXPECT_LE(closedAfterMs.load(), 6000 + test::kTimerLateness.count());
  EXPECT_EQ(capture.Count(kVerb5, "[m] No answer in time, reconnecting"), 1);
}

// A TCP link whose connect, once made, returns only when the gate opens.
class GatedConn : public Conn {
 public:
  explicit GatedConn(std::shared_ptr<Conn> inner) : inner_(std::move(inner)) {}
  void Open() { gate_.set_value(); }

  std::error_code Connect(std::stop_token connect, std::stop_token life,
                          std::shared_ptr<ConnInstance>& connection) override {
    const std::error_code error = inner_->Connect(std::move(connect), std::move(life), connection);
    opened_.wait();
    return error;
  }
  void CloseAll() override { inner_->CloseAll(); }
  bool IsLocalConnection() const override { return inner_->IsLocalConnection(); }
  std::string LogHeader() const override { return inner_->LogHeader(); }
  void SetLogHeader(const std::string& header) override { inner_->SetLogHeader(header); }
  std::string String() const override { return inner_->String(); }

 private:
  std::shared_ptr<Conn> inner_;
  std::promise<void> gate_;
  std::shared_future<void> opened_ = gate_.get_future().share();
};

// A connection whose reader thread cannot start is dropped and made again
// after the pause, instead of the exception ending the program.
TEST(JsonManager, AConnectionWithoutAReaderThreadIsMadeAgain) {
  FakePeer peer(Answering([](const std::string& request) { return request; }));
  auto conn = std::make_shared<GatedConn>(TcpTo(peer));
  JsonManagerTimes times = kShort;
  times.reconnectDelay = 1s;
  test::LogCapture capture(kError);
  JsonManager manager({}, {}, conn, times);
  for (int i = 0; i < 200 && peer.Accepted() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(peer.Accepted(), 1);
  std::this_thread::sleep_for(50ms);  // the peer's own thread has started
  {
    test::ThreadShortage shortage;
    ASSERT_TRUE(shortage.Refusing());
    conn->Open();
    for (int i = 0; i < 200 && capture.Count(kError, "No thread") == 0; ++i) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(capture.Count(kError, "[m] No thread for reading the answers"), 1);
  std::string line;
  ASSERT_FALSE(manager.ProcessRequestStringTimed("3", 3s, line));
  EXPECT_EQ(line, "3");
  EXPECT_EQ(peer.Accepted(), 2);
}

TEST(JsonManager, CloseEndsAnOutstandingRequestAndEveryThread) {
  const int before = ThreadCount();
  {
    FakePeer peer([](int fd, FakePeer&) {
      std::string line;
      while (FakePeer::ReadLine(fd, line)) {
      }
    });
    JsonManager manager({}, {}, TcpTo(peer), kShort);
    ASSERT_TRUE(manager.WaitConnected(true, 2s));
    std::error_code error;
    std::thread caller([&] {
      std::string line;
      error = manager.ProcessRequestStringTimed("1", 10s, line);
    });
    std::this_thread::sleep_for(100ms);
    const auto started = Clock::now();
    manager.Close();
    caller.join();
    EXPECT_LT(Clock::now() - started, 1s);
    EXPECT_TRUE(Is(error, LinkError::kEndOfStream)) << error.message();
    EXPECT_FALSE(manager.IsConnected());
  }
  EXPECT_EQ(ThreadCount(), before);
}

// Close ends a connect that the peer never completes (its accept queue is
// full, so the system would keep trying for two minutes).
TEST(JsonManager, CloseEndsAConnectInProgress) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(100ms);
  {
    JsonManager manager({}, {}, NewTcpConn("127.0.0.1", ntohs(address.sin_port), ""), kShort);
    std::this_thread::sleep_for(300ms);
    const auto started = Clock::now();
    manager.Close();
    EXPECT_LT(Clock::now() - started, 2s);
  }
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

// A factory without an instance refuses with the closed pipe: the manager
// stops at once instead of retrying every second, stays unconnected, and
// its requests run out their time.
TEST(JsonManager, ANullInstanceEndsTheManagerAtOnce) {
  const int before = ThreadCount();
  {
    JsonManager manager({}, {}, NewDirectConn(nullptr), kShort);
    const auto started = Clock::now();
    EXPECT_TRUE(manager.WaitConnected(true, 5s));
    EXPECT_LT(Clock::now() - started, 1s);
    EXPECT_FALSE(manager.IsConnected());
    std::string line;
    EXPECT_TRUE(Is(manager.ProcessRequestStringTimed("{\"change\":null}\n", 300ms, line), LinkError::kTimeout));
    EXPECT_EQ(ThreadCount(), before);
    manager.Close();
  }
  EXPECT_EQ(ThreadCount(), before);
}

TEST(JsonManager, TheSpecialRequests) {
  FakePeer peer(Answering([](const std::string& request) -> std::string {
    if (request == R"({"_vars_xml":""})") return R"({"_vars_xml":"<process/>"})";
    if (request == R"({"_image":""})") return R"({"_image":"not base64!"})";
    if (request == R"({"_ico":""})") return R"({"_ico":"AAABAA=="})";
    return R"({"ERROR":"unknown"})";
  }));
  test::LogCapture capture(kError);
  JsonManager manager({}, {}, TcpTo(peer), kShort);
  std::string text = "x";
  ASSERT_FALSE(GetVarsXML(manager, 4s, text));
  EXPECT_EQ(text, "<process/>");
  EXPECT_TRUE(Is(GetImage(manager, 4s, text), LinkError::kBadBase64));
  EXPECT_EQ(text, "");
  EXPECT_EQ(capture.Count(kError, "[m] Can not decode Image from port tcp/127.0.0.1/" + std::to_string(peer.Port())), 1);
  ASSERT_FALSE(GetIco(manager, 4s, text));
  EXPECT_EQ(text, std::string("\0\0\1\0", 4));
}

// Error lines show "_auth" exchanges only as sub-command and size, and cut
// other texts.
TEST(JsonManager, ErrorLinesKeepPasswordCodesOut) {
  FakePeer peer(Answering([](const std::string& request) {
    return "{\"ERROR\":\"refused " + std::string(request.size() > 100 ? "long" : "code-5f3a9e") + "\"}";
  }));
  JsonManager manager({}, {}, TcpTo(peer), kShort);
  test::LogCapture capture(kError);
  JsonValue auth;
  ASSERT_TRUE(ParseJson(R"({"_auth":{"login":{"user":"a","code":"code-5f3a9e"}}})", auth));
  JsonValue answer;
  EXPECT_TRUE(Is(manager.ProcessRequest(auth, answer), LinkError::kServerError));
  JsonValue big;
  ASSERT_TRUE(ParseJson("{\"set\":{\"processorname\":\"" + std::string(1000, 'n') + "\"}}", big));
  EXPECT_TRUE(Is(manager.ProcessRequest(big, answer), LinkError::kServerError));
  const std::vector<std::string> lines = capture.Messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("code-5f3a9e"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("_auth login ("), std::string::npos) << lines[0];
  EXPECT_LT(lines[1].size(), 700u);
  EXPECT_NE(lines[1].find("bytes)"), std::string::npos) << lines[1];
}

// Many callers at once, against a peer that answers after 0 to 20 ms: each
// gets the answer to its own request.
TEST(JsonManager, ConcurrentCallersGetTheirOwnAnswers) {
  FakePeer peer([](int fd, FakePeer&) {
    std::mt19937 random(7);
    std::string line;
    while (FakePeer::ReadLine(fd, line)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 20)(random)));
      FakePeer::Send(fd, "{\"echo\":" + line + "}\n");
    }
  });
  JsonManager manager({}, {}, TcpTo(peer), {60s, 200ms, 60s});
  constexpr int kThreads = 64;
  constexpr int kRequests = 50;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([&, t] {
      for (int r = 0; r < kRequests; ++r) {
        const std::string id = std::to_string(t * 1000 + r);
        std::string line;
        if (manager.ProcessRequestString(id, line) || line != "{\"echo\":" + id + "}") ++wrong;
      }
    });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(peer.Accepted(), 1);
}

struct SpecialAnswers {
  std::string xml, image, ico;
};

SpecialAnswers AskSpecials(JsonManager& manager) {
  SpecialAnswers answers;
  EXPECT_FALSE(GetVarsXML(manager, 4s, answers.xml));
  EXPECT_FALSE(GetImage(manager, 4s, answers.image));
  EXPECT_FALSE(GetIco(manager, 4s, answers.ico));
  return answers;
}

// Against airhost's port: the three special requests as an in-process link
// gives them, and a request sent while airhost restarts.
TEST(JsonManager, AgainstAirhostAcrossARestart) {
  const int port = test::FreePort();
  test::Airhost airhost(port);
  ASSERT_TRUE(airhost.Running()) << airhost.Err();
  test::LogCapture capture(kVerb5);
  JsonManager manager({}, {}, NewTcpConn("127.0.0.1", port, ""));
  ASSERT_TRUE(manager.WaitConnected(true, 5s));
  const SpecialAnswers tcp = AskSpecials(manager);
  const size_t root = tcp.xml.find('<', tcp.xml.starts_with("<?xml") ? 1 : 0);
  EXPECT_EQ(tcp.xml.substr(root, 8), "<process") << tcp.xml.substr(0, 100);
  EXPECT_TRUE(tcp.image.starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_TRUE(tcp.ico.starts_with(std::string("\0\0\1\0", 4)));
  {
    test::Station station;
    ASSERT_TRUE(station.Ready());
    JsonManager direct({}, {}, NewDirectConn(station.Handle()));
    const SpecialAnswers local = AskSpecials(direct);
    EXPECT_TRUE(local.xml == tcp.xml);
    EXPECT_TRUE(local.image == tcp.image);
    EXPECT_TRUE(local.ico == tcp.ico);
  }
  const std::string name = "tcp/127.0.0.1/" + std::to_string(port);
  airhost.Stop();
  std::error_code error;
  std::string line;
  std::thread caller([&] {
    std::this_thread::sleep_for(100ms);
    error = manager.ProcessRequestStringTimed(R"({"get":{"processorname":null}})", 8s, line);
  });
  airhost.Start({});
  caller.join();
  EXPECT_FALSE(error) << error.message();
  EXPECT_TRUE(line.starts_with(R"({"get":{"processorname":)")) << line;
  const std::vector<std::string> lines = capture.Messages();
  const auto at = [&](const std::string& text, size_t from) {
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i] == text) return i;
    return lines.size();
  };
  const size_t connected = at("Connected to " + name, 0);
  const size_t disconnected = at("Disconnected from " + name, connected);
  EXPECT_LT(disconnected, lines.size());
  EXPECT_LT(at("Connected to " + name, disconnected), lines.size());
}

}  // namespace
}  // namespace brelvox::web
