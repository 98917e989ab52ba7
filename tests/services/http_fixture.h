// A test HTTP server in a child process and a services loop driven on the
// test thread until a condition holds.
#pragma once

#include <event2/event.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "services/event_services.h"
#include "services/http_client.h"
#include "services/http_request.h"
#include "tests/services/loop_fixture.h"

namespace brelvox::test {

// Runs a program whose first output line is its port; it ends when its
// standard input closes (or at the kill in the destructor).
class ChildServer {
 public:
  explicit ChildServer(std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    FILE* output = fdopen(out[0], "r");
    char line[64] = {};
    if (output && fgets(line, sizeof line, output)) port_ = static_cast<uint16_t>(std::atoi(line));
    output_ = output;
  }
  ~ChildServer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (output_) fclose(output_);
  }
  uint16_t Port() const { return port_; }
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* output_ = nullptr;
  uint16_t port_ = 0;
};

inline std::string ServerScript() { return std::string(BRELVOX_SOURCE_DIR) + "/tests/support/http_test_server.py"; }

// The outcome of one request.
struct HttpResult {
  int calls = 0;
  int code = -1;
  long status = -1;
  services::HttpHeaders headers;
  std::string body;
  std::string message;
  std::thread::id thread;
  std::chrono::steady_clock::time_point at;
  services::HttpCompletion Completion() {
    return [this](int c, long s, services::HttpHeaders h, std::string b, std::string m) {
      ++calls;
      code = c;
      status = s;
      headers = std::move(h);
      body = std::move(b);
      message = std::move(m);
      thread = std::this_thread::get_id();
      at = std::chrono::steady_clock::now();
    };
  }
};

// Services started on the test thread; Pump runs their loop here.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureEventLibrary();
    ASSERT_TRUE(services_.Start());
  }
  void TearDown() override { services_.Stop(); }

  // Runs the loop until cond holds or the time runs out.
  bool Pump(const std::function<bool()>& cond, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      timeval slice{0, 5000};
      event_base_loopexit(services_.Base(), &slice);
      event_base_loop(services_.Base(), 0);
    }
    return true;
  }
  bool PumpFor(HttpResult& result, int timeoutMs = 10000) {
    return Pump([&] { return result.calls > 0; }, timeoutMs);
  }
  std::unique_ptr<services::CHttpRequest> NewRequest() {
    return std::make_unique<services::CHttpRequest>(services_.HttpClient());
  }
  services::CEventCurl& Engine() { return *services_.HttpClient(); }

  services::CEventServices services_;
};

}  // namespace brelvox::test
