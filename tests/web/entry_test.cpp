// The web server's entry points: the id tables, start, status and stop, the
// application-health route, the session-key default and the release stop.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "brelvoxa.h"
#include "tests/capi/capi_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "web/server/entry/entry.h"

namespace brelvox {
namespace {

// A socket connected to the port on loopback; -1 when nothing takes it.
int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// The whole answer to a GET on loopback; empty when the port is closed.
std::string Get(uint16_t port, const std::string& path) {
  const int fd = ConnectLoopback(port);
  std::string answer;
  if (fd >= 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(got));
    }
    close(fd);
  }
  return answer;
}

std::filesystem::path TempDirectory() {
  char pattern[] = "/tmp/bvx_web_entry_XXXXXX";
  EXPECT_NE(mkdtemp(pattern), nullptr);
  return pattern;
}

// Runs first in its program: the ids start at 1 for maps and at 0 for servers.
TEST(WebEntry, TablesAndTheirIds) {
  const int64_t map = GoServer_NewParams();
  EXPECT_EQ(map, 1);
  const std::filesystem::path dir = TempDirectory();
  GoServer_ParamsAdd(map, "SESSION_KEY_FILE", (dir / "first.key").c_str());
  GoServer_ParamsAdd(map, "SESSION_KEY_FILE", (dir / "second.key").c_str());
  {
    test::LogCapture capture;
    GoServer_ParamsAdd(99, "A", "B");
    GoServer_ParamsFree(99);
    EXPECT_EQ(capture.Count(kWarn, "Go Add Param with invalid id"), 1);
    EXPECT_EQ(capture.Count(kWarn, "Go Param Free with invalid id"), 1);
  }
  // Both ports 0: registered all the same; the second key value was used.
  const int64_t server = GoServer_ws(0, 0, "127.0.0.1", 9, 1, map);
  GoServer_ParamsFree(map);
  EXPECT_EQ(server, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "second.key"));
  EXPECT_FALSE(std::filesystem::exists(dir / "first.key"));
  GoServer_Status status = GoServer_GetStatus(server);
  EXPECT_FALSE(status.http || status.https);
  EXPECT_TRUE(GoServer_Stop(server, 1000));
  {
    test::LogCapture capture;
    EXPECT_FALSE(GoServer_Stop(server, 1000));
    EXPECT_EQ(capture.Count(kWarn, "Stop webserver with unknown server id"), 1);
  }
  status = GoServer_GetStatus(server);
  EXPECT_FALSE(status.http || status.https);
  std::filesystem::remove_all(dir);
}

TEST(WebEntry, AnAbsentMapRunsOnDefaults) {
  const uint16_t port = test::FreePort();
  const int64_t server = GoServer_ws(port, 0, "127.0.0.1", 9, 1, 12345);
  const GoServer_Status status = GoServer_GetStatus(server);
  EXPECT_TRUE(status.http);
  EXPECT_FALSE(status.https);
  EXPECT_NE(Get(port, "/health").find("200 OK"), std::string::npos);
  // Only in-process servers have the health route of their host.
  EXPECT_NE(Get(port, "/apphealth").find("404 Not Found"), std::string::npos);
  EXPECT_TRUE(GoServer_Stop(server, 1000));
}

// A stop while another is still waiting for a request in progress answers
// with that stop's outcome when it ends, not success at once.
TEST(WebEntry, ASecondStopAnswersWhenTheFirstHasEnded) {
  const uint16_t port = test::FreePort();
  const int64_t server = GoServer_ws(port, 0, "127.0.0.1", 9, 1, 12345);
  ASSERT_TRUE(GoServer_GetStatus(server).http);
  // A request head begun and never ended holds the first stop to its time-out.
  const int fd = ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  const std::string head = "GET /health HTTP/1.1\r\n";
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  using Clock = std::chrono::steady_clock;
  Clock::time_point firstEnded;
  bool first = true;
  std::thread stopper([&] {
    first = GoServer_Stop(server, 1000);
    firstEnded = Clock::now();
  });
  // The first stop has begun once the port takes no more connections.
  for (const auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
    const int probe = ConnectLoopback(port);
    if (probe < 0) break;
    close(probe);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool second = GoServer_Stop(server, 1000);
  const Clock::time_point secondEnded = Clock::now();
  stopper.join();
  close(fd);
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  // Each side reads the clock after its stop returned, so the second may read
  // it a moment before the first: without the wait it would answer at once,
  // a whole time-out earlier.
  EXPECT_GE(secondEnded + std::chrono::milliseconds(100), firstEnded);
  EXPECT_EQ(Get(port, "/health"), "");  // closed by force all the same
}

TEST(WebEntry, AppHealthAnswersAsTheHostSetIt) {
  test::InstanceHandle instance = test::MakeInstance();
  ASSERT_TRUE(instance);
  const uint16_t port = test::FreePort();
  const int64_t map = GoServer_NewParams();
  test::LogCapture capture;
  const int64_t server = GoServer_internal(port, 0, instance.get(), map, "[H] ");
  GoServer_ParamsFree(map);
  // The in-process link carries the log header into the server's lines
  // (some written by its own threads, through the ring).
  test::LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(kInfo, "[H] Web server running on http://"), 1) << ::testing::PrintToString(capture.Messages());
  std::string answer = Get(port, "/apphealth");
  EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.substr(answer.size() - 6), "\r\n\r\nOK") << answer;

  brelvoxa_Webserver_SetAppHealth(instance.get(), 503, nullptr, nullptr);
  answer = Get(port, "/apphealth");
  EXPECT_NE(answer.find("HTTP/1.1 503 Service Unavailable\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.substr(answer.size() - 4), "\r\n\r\n") << answer;
  EXPECT_TRUE(GoServer_Stop(server, 1000));
}

// Without an instance the server starts all the same; its health route has
// no host to ask.
TEST(WebEntry, ANullInstanceStarts) {
  const uint16_t port = test::FreePort();
  const int64_t server = GoServer_internal(port, 0, nullptr, 0, "");
  EXPECT_TRUE(GoServer_GetStatus(server).http);
  EXPECT_NE(Get(port, "/health").find("200 OK"), std::string::npos);
  EXPECT_NE(Get(port, "/apphealth").find("503 Service Unavailable"), std::string::npos);
  EXPECT_TRUE(GoServer_Stop(server, 1000));
}

// The default key file lies beside the accounts, private to the owner; an
// instance in memory has none.
TEST(WebEntry, SessionKeyDefault) {
  const std::filesystem::path dir = TempDirectory();
  test::ParametersHandle parameters = test::MakeParameters();
  test::InstanceHandle stored(brelvoxa_InitProcess3(dir.c_str(), parameters.get(), 64));
  ASSERT_TRUE(stored);
  int64_t server = GoServer_internal(0, 0, stored.get(), 0, "");
  EXPECT_TRUE(GoServer_Stop(server, 1000));
  struct stat status {};
  ASSERT_EQ(stat((dir / "web-session.key").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  test::InstanceHandle memory = test::MakeInstance();
  ASSERT_TRUE(memory);
  test::LogCapture capture;
  server = GoServer_internal(0, 0, memory.get(), 0, "");
  EXPECT_TRUE(GoServer_Stop(server, 1000));
  EXPECT_EQ(capture.Count(kInfo, "Session key not persistent"), 1);
  stored.reset();
  std::filesystem::remove_all(dir);
}

// A host that releases its instance with the server still running: the
// server is stopped first and its port closes.
TEST(WebEntry, ReleaseStopsTheInstancesServers) {
  test::InstanceHandle instance = test::MakeInstance();
  ASSERT_TRUE(instance);
  const uint16_t port = test::FreePort();
  const int64_t linked = brelvoxa_Webserver(port, 0, instance.get());
  ASSERT_GE(linked, 0);
  const uint16_t other_port = test::FreePort();
  const int64_t other = GoServer_ws(other_port, 0, "127.0.0.1", 9, 1, 0);
  ASSERT_NE(Get(port, "/health"), "");
  {
    test::LogCapture capture;
    instance.reset();
    EXPECT_EQ(capture.Count(kWarn, "Web server " + std::to_string(linked) +
                                       " still running at instance release, stopping it"),
              1);
    EXPECT_EQ(capture.Count(kWarn, "still running at instance release"), 1);
  }
  EXPECT_EQ(Get(port, "/health"), "");
  const GoServer_Status status = GoServer_GetStatus(linked);
  EXPECT_FALSE(status.http);
  EXPECT_TRUE(GoServer_GetStatus(other).http);
  EXPECT_TRUE(GoServer_Stop(other, 1000));
}

}  // namespace
}  // namespace brelvox
