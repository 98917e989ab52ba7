// A services loop driven on the test thread until a condition holds, with
// the outcome of each request.
#pragma once

#include <event2/event.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "services/event_services.h"
#include "services/http_client.h"
#include "services/http_request.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/child_server.h"

namespace brelvox::test {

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
