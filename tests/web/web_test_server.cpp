// Runs one web server for the scripted tests.
//
//   web_test_server [--http P] [--https P] [-a key=value]... [--test-routes]
//                   [--cert FILE] [--key FILE] [--session-key-default FILE]
//                   [--limit name=value]... [--wait-signal]
//
// Prints "status <http> <https>" (1 or 0 for each listener) once the server
// runs, then reads commands from standard input: "stop <ms>" stops the server
// and prints "stopped <result>" ("ok" or the failure); "quit" or the end of
// the input stops it with 1000 ms and ends the program. With --wait-signal it
// ignores standard input and stops at SIGTERM or SIGINT instead. Log lines go
// to standard error at VERB5.
#include <signal.h>

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/log.h"
#include "web/server/cookie_store.h"
#include "web/server/link/tcp_link.h"
#include "web/server/serve.h"

namespace {

using namespace brelvox::web;

// A process link whose every connect fails.
class NoProcess : public Conn {
 public:
  void CloseAll() override {}
  std::error_code Connect(std::stop_token, std::stop_token, std::shared_ptr<ConnInstance>&) override {
    return std::make_error_code(std::errc::connection_refused);
  }
  bool IsLocalConnection() const override { return true; }
  std::string LogHeader() const override { return header_; }
  void SetLogHeader(const std::string& header) override { header_ = header; }
  std::string String() const override { return "none"; }

 private:
  std::string header_;
};

std::chrono::milliseconds Milliseconds(const std::string& value) { return std::chrono::milliseconds(std::stol(value)); }

void SetLimit(ServerLimits& limits, const std::string& name, const std::string& value) {
  if (name == "max_connections") limits.max_connections = std::stoul(value);
  else if (name == "max_per_client") limits.max_per_client = std::stoul(value);
  else if (name == "header_bytes") limits.header_bytes = std::stoul(value);
  else if (name == "head_ms") limits.head_time = Milliseconds(value);
  else if (name == "body_ms") limits.body_time = Milliseconds(value);
  else if (name == "idle_ms") limits.idle_time = Milliseconds(value);
  else if (name == "write_ms") limits.write_time = Milliseconds(value);
  else if (name == "handshake_ms") limits.handshake_time = Milliseconds(value);
  else if (name == "first_pages_ms") limits.first_pages_wait = Milliseconds(value);
  else throw std::invalid_argument("unknown limit " + name);
}

// Routes that show the layers' rules on answers of known shapes.
void AddTestRoutes(Router& router) {
  router.Get("/test/sized/*any", [](Context& c) {
    c.PlainText(http::status::ok, std::string(std::stoul(c.tail.substr(1)), 'a'));
  });
  router.Get("/test/missing", [](Context& c) { c.PlainText(http::status::not_found, "a missing thing here"); });
  router.Get("/test/flushed", [](Context& c) {
    c.flushed = true;
    c.PlainText(http::status::ok, std::string(100, 'f'));
  });
  router.Get("/test/image.png", [](Context& c) {
    c.response.set(http::field::content_type, "image/png");
    c.response.body() = std::string(1000, 'p');
  });
  router.Get("/test/page.html", [](Context& c) {
    c.response.set(http::field::content_type, "text/html; charset=utf-8");
    c.response.body() = std::string(1000, 'h');
  });
  router.Add("POST", "/test/post", [](Context& c) { c.PlainText(http::status::ok, "posted " + c.request.body()); });
  router.Get("/test/slow/*any", [](Context& c) {
    auto timer = std::make_shared<boost::asio::steady_timer>(c.Executor());
    timer->expires_after(std::chrono::milliseconds(std::stol(c.tail.substr(1))));
    auto resume = c.Defer();
    timer->async_wait([&c, timer, resume](boost::system::error_code) {
      c.PlainText(http::status::ok, "slow");
      resume();
    });
  });
  // A session cookie through the server's store: "set?<text>" issues one
  // holding the text, "get" answers the text of a valid one, else 401.
  router.Get("/test/session/set", [](Context& c) {
    SessionValues session;
    session.issued = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    session.values["v"] = c.query;
    c.response.set(http::field::set_cookie,
                   c.cookies->SetCookie("login_session_test", c.cookies->Encode(session).value(), c.tls));
    c.PlainText(http::status::ok, "set");
  });
  router.Get("/test/session/get", [](Context& c) {
    std::vector<std::string_view> headers;
    for (auto [at, end] = c.request.equal_range(http::field::cookie); at != end; ++at)
      headers.push_back(StdView(at->value()));
    std::optional<SessionValues> session;
    if (auto text = RequestCookie(headers, "login_session_test"))
      session = c.cookies->Decode(*text, std::chrono::system_clock::now());
    if (session)
      c.PlainText(http::status::ok, session->values["v"]);
    else
      c.PlainText(http::status::unauthorized, "no session");
  });
  router.Get("/test/throw", [](Context&) -> void { throw std::runtime_error("test handler failed"); });
}

}  // namespace

int main(int argc, char** argv) {
  brelvox::log::EnsureLogging();
  brelvox::log::GetLogger(brelvox::log::kDefaultLogger)->SetLevel(brelvox::kVerb5);
  int http_port = 0, https_port = 0;
  Config config;
  config.listen_address = "127.0.0.1";
  // Without an instance no pages come: the start does not wait for them.
  config.limits.first_pages_wait = std::chrono::milliseconds(0);
  std::shared_ptr<Conn> process = std::make_shared<NoProcess>();
  bool test_routes = false;
  bool wait_signal = false;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
        return argv[++i];
      };
      auto pair = [](const std::string& text) {
        const size_t equal = text.find('=');
        if (equal == std::string::npos) throw std::invalid_argument(text + " is not key=value");
        return std::make_pair(text.substr(0, equal), text.substr(equal + 1));
      };
      if (arg == "--http") http_port = std::stoi(next());
      else if (arg == "--https") https_port = std::stoi(next());
      else if (arg == "-a") {
        auto [key, value] = pair(next());
        config.params.insert_or_assign(key, value);
      }
      else if (arg == "--test-routes") test_routes = true;
      else if (arg == "--json-port") process = NewTcpConn("127.0.0.1", std::stoi(next()), "");
      else if (arg == "--quit-on-generate-error") config.QuitOnGenerateError = true;
      else if (arg == "--wait-signal") wait_signal = true;
      else if (arg == "--cert") config.SSL_cert_path = next();
      else if (arg == "--key") config.SSL_priv_path = next();
      else if (arg == "--session-key-default") config.session_key_default_path = next();
      else if (arg == "--limit") {
        auto [name, value] = pair(next());
        SetLimit(config.limits, name, value);
      } else throw std::invalid_argument("unknown argument " + arg);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "web_test_server: %s\n", error.what());
    return 2;
  }
  if (test_routes) config.AdditionalMux = AddTestRoutes;
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocked before the server's threads start, so they inherit it.
  if (wait_signal) pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  auto server = Serve(http_port, https_port, process, config);
  auto [http, https] = server->IsListening();
  // Everything the start logged comes before this line.
  std::fprintf(stderr, "web_test_server ready\n");
  std::fflush(stderr);
  std::printf("status %d %d\n", http ? 1 : 0, https ? 1 : 0);
  std::fflush(stdout);
  std::string line;
  if (wait_signal) {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
  }
  while (!wait_signal && std::getline(std::cin, line)) {
    if (line.rfind("stop ", 0) == 0) {
      const std::string result = server->Stop(std::stoi(line.substr(5)));
      std::printf("stopped %s\n", result.empty() ? "ok" : result.c_str());
      std::fflush(stdout);
    } else if (line == "quit") {
      break;
    }
  }
  server->Stop(1000);
  server->Wait();
  return 0;
}
