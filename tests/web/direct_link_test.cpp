// The in-process process link against a running instance.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/commands/station_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_build.h"
#include "web/server/link/direct_link.h"
#include "web/server/task/link_error.h"

namespace brelvox::web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::shared_ptr<ConnInstance> Open(Conn& conn, std::stop_token life = {}) {
  std::shared_ptr<ConnInstance> connection;
  EXPECT_FALSE(conn.Connect({}, life, connection));
  return connection;
}

void Send(ConnInstance& connection, const std::string& text) {
  size_t count = 0;
  ASSERT_FALSE(connection.Write(text.data(), text.size(), count));
  EXPECT_EQ(count, text.size());
}

// Reads up to and with the next line end.
std::string ReadLine(ConnInstance& connection) {
  std::string line;
  char c;
  size_t count = 0;
  while (line.empty() || line.back() != '\n') {
    if (connection.Read(&c, 1, count)) return line + "(error)";
    line.append(&c, count);
  }
  return line;
}

class TempStorage {
 public:
  explicit TempStorage(const std::string& name)
      : path_(std::filesystem::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempStorage() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ino_t InodeOf(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(DirectLink, AnswersComeInOrderAndInPieces) {
  test::Station station;
  ASSERT_TRUE(station.Ready());
  std::shared_ptr<Conn> conn = NewDirectConn(station.Handle());
  EXPECT_TRUE(conn->IsLocalConnection());
  EXPECT_EQ(conn->String(), "direct_lib");
  auto connection = Open(*conn);
  ASSERT_TRUE(connection);
  // Trailing line ends and blanks are dropped; leading blanks stay.
  Send(*connection, " {\"get\":{\"processorname\":null}}\r\n \t");
  const std::string first = ReadLine(*connection);
  EXPECT_TRUE(first.starts_with("{\"get\":{\"processorname\":")) << first;
  EXPECT_EQ(first.find('\n'), first.size() - 1);
  // Two writes, two answers in order; a small read then the rest at once.
  Send(*connection, R"({"set":{"processorname":"Ten"}})");
  Send(*connection, R"({"get":{"processorname":null}})");
  char head[10];
  size_t count = 0;
  ASSERT_FALSE(connection->Read(head, sizeof head, count));
  ASSERT_EQ(count, 10u);
  const std::string rest = ReadLine(*connection);
  EXPECT_TRUE((std::string(head, count) + rest).starts_with("{\"OK\"")) << std::string(head, count) + rest;
  EXPECT_EQ(ReadLine(*connection), "{\"get\":{\"processorname\":\"Ten\"}}\n");
  EXPECT_FALSE(connection->Close());
  EXPECT_TRUE(Is(connection->Close(), LinkError::kClosedPipe));
  EXPECT_TRUE(Is(connection->Write("{}", 2, count), LinkError::kClosedPipe));
}

TEST(DirectLink, BeforeTheLoopRunsTheAnswerIsClientDead) {
  test::InstanceHandle instance = test::MakeInstance();
  ASSERT_TRUE(instance);
  std::shared_ptr<Conn> conn = NewDirectConn(instance.get());
  auto connection = Open(*conn);
  ASSERT_TRUE(connection);
  Send(*connection, R"({"get":null})");
  EXPECT_EQ(ReadLine(*connection), "{\"ERROR\":\"Client dead\"}\n");
}

TEST(DirectLink, ClosingAndCancellingEndTheConnection) {
  test::Station station;
  ASSERT_TRUE(station.Ready());
  std::shared_ptr<Conn> conn = NewDirectConn(station.Handle());
  // A read blocked on an empty connection fails when another thread closes it.
  auto connection = Open(*conn);
  ASSERT_TRUE(connection);
  std::error_code readError;
  std::thread reader([&] {
    char buffer[16];
    size_t count = 0;
    readError = connection->Read(buffer, sizeof buffer, count);
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(connection->Close());
  reader.join();
  EXPECT_TRUE(Is(readError, LinkError::kClosedPipe));
  // The life token closes the connection.
  std::stop_source life;
  auto second = Open(*conn, life.get_token());
  life.request_stop();
  EXPECT_TRUE(Is(second->Close(), LinkError::kClosedPipe));
  // An already cancelled life token fails the connect.
  std::shared_ptr<ConnInstance> none;
  EXPECT_TRUE(Is(conn->Connect({}, life.get_token(), none), LinkError::kClosedPipe));
  EXPECT_FALSE(none);
  // CloseAll closes what is open and leaves the factory usable.
  auto third = Open(*conn);
  auto fourth = Open(*conn);
  conn->CloseAll();
  EXPECT_TRUE(Is(third->Close(), LinkError::kClosedPipe));
  EXPECT_TRUE(Is(fourth->Close(), LinkError::kClosedPipe));
  auto fifth = Open(*conn);
  ASSERT_TRUE(fifth);
  Send(*fifth, R"({"get":{"processorname":null}})");
  EXPECT_TRUE(ReadLine(*fifth).starts_with("{\"get\""));
}

TEST(DirectLink, ANullInstanceRefusesWithClosedPipe) {
  std::shared_ptr<Conn> conn = NewDirectConn(nullptr);
  std::shared_ptr<ConnInstance> connection;
  EXPECT_TRUE(Is(conn->Connect({}, {}, connection), LinkError::kClosedPipe));
  EXPECT_FALSE(connection);
}

// Two changes 3 s apart: one save 5 s after the second, replacing
// "state.json" once, with the three lines of the delayed save.
TEST(DirectLink, OneSaveFiveSecondsAfterTheLastChange) {
  TempStorage storage("direct-save");
  test::Station station(storage.path());
  ASSERT_TRUE(station.Ready());
  const std::filesystem::path state = storage.path() / "state.json";
  ASSERT_EQ(brelvoxa_SaveState(station.Handle()), 0);
  const ino_t before = InodeOf(state);
  ASSERT_NE(before, 0u);
  test::LogCapture capture(kVerb5);
  std::shared_ptr<Conn> conn = NewDirectConn(station.Handle());
  conn->SetLogHeader("[t] ");
  auto connection = Open(*conn);
  Send(*connection, R"({"set":{"processorname":"A"}})");
  ReadLine(*connection);
  std::this_thread::sleep_for(3s);
  Send(*connection, R"({"set":{"processorname":"B"}})");
  ReadLine(*connection);
  // The delay runs to the start of the save; the file's sync after it can
  // take long on a busy disk and is waited for apart.
  const auto second = Clock::now();
  const std::string saving = "[t] WebServer: Saving changes";
  while (capture.Count(kVerb5, saving) == 0 && Clock::now() - second < 7s) std::this_thread::sleep_for(5ms);
  const auto waited = Clock::now() - second;
  EXPECT_GE(waited, 4700ms);
  EXPECT_LE(waited, 5000ms + test::kTimerLateness);
  ino_t now = before;
  while (now == before && Clock::now() - second < 15s) {
    std::this_thread::sleep_for(20ms);
    now = InodeOf(state);
  }
  EXPECT_NE(now, before);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(InodeOf(state), now);
  EXPECT_EQ(capture.Count(kVerb5, "[t] WebServer: Setup timeout to save change"), 1);
  EXPECT_EQ(capture.Count(kVerb5, "[t] WebServer: Delay timeout to save change (updates)"), 1);
  EXPECT_EQ(capture.Count(kVerb5, saving), 1);
  EXPECT_NE(ReadText(state).find("\"B\""), std::string::npos);
}

// Changes that keep coming closer than the delay push the save back only
// up to six delays after the first of them: a steady stream is saved.
TEST(DirectLink, ASteadyStreamOfChangesIsSavedWithinTheBound) {
  TempStorage storage("direct-steady-save");
  test::Station station(storage.path());
  ASSERT_TRUE(station.Ready());
  test::LogCapture capture(kVerb5);
  std::shared_ptr<Conn> conn = NewDirectConn(station.Handle(), 100ms);
  conn->SetLogHeader("[t] ");
  auto connection = Open(*conn);
  const auto start = Clock::now();
  for (int i = 0; Clock::now() - start < 1500ms; ++i) {
    Send(*connection, R"({"set":{"processorname":"N)" + std::to_string(i) + "\"}}");
    ReadLine(*connection);
    std::this_thread::sleep_for(30ms);
  }
  // Saved by 600 ms and again by 1200 ms.
  EXPECT_GE(capture.Count(kVerb5, "[t] WebServer: Saving changes"), 2);
}

// Closing or cancelling a connection that owes a save saves at once.
TEST(DirectLink, AClosedConnectionSavesWhatItOwes) {
  TempStorage storage("direct-close-save");
  test::Station station(storage.path());
  ASSERT_TRUE(station.Ready());
  const std::filesystem::path state = storage.path() / "state.json";
  std::shared_ptr<Conn> conn = NewDirectConn(station.Handle(), 60s);
  std::stop_source life;
  auto byClose = Open(*conn);
  auto byCancel = Open(*conn, life.get_token());
  const struct {
    ConnInstance* connection;
    const char* name;
    std::function<void()> end;
  } cases[] = {{byClose.get(), "Closed", [&] { byClose->Close(); }},
               {byCancel.get(), "Cancelled", [&] { life.request_stop(); }}};
  for (const auto& c : cases) {
    Send(*c.connection, std::string(R"({"set":{"processorname":")") + c.name + "\"}}");
    ReadLine(*c.connection);
    c.end();
    EXPECT_NE(ReadText(state).find(c.name), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace brelvox::web
