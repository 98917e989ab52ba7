// libFuzzer target. Arbitrary bytes as everything a client sends on one
// connection to a plain HTTP listener (pipelined requests, chunked bodies,
// any header) before it closes its sending side. The listener must run every
// request it can read whole, up to one that ends the connection, answer each
// exactly once and in order, add at most one refusal of a request it did not
// read to its end, and close the connection.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/fuzz/fuzz_check.h"
#include "tests/support/free_port.h"
#include "web/server/http_listener.h"

namespace {

using namespace brelvox::web;
using brelvox::test::Check;
namespace beast = boost::beast;

constexpr size_t kHeaderBytes = 2048;
constexpr uint64_t kBodyBytes = 4096;
constexpr uint64_t kJsonBodyBytes = 8192;

// The requests a server with these limits reads whole from the input, up to
// the first that ends the connection or cannot be read.
size_t CompleteRequests(std::string_view input) {
  size_t complete = 0;
  while (!input.empty()) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderBytes);
    parser.body_limit(std::numeric_limits<uint64_t>::max());
    beast::error_code error;
    auto feed = [&] {
      if (input.empty()) return false;
      const size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), error);
      input.remove_prefix(used);
      return !error;
    };
    while (!parser.is_header_done())
      if (!feed()) return complete;
    const std::string_view target(parser.get().target().data(), parser.get().target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    const uint64_t limit = path == "/json" || path.starts_with("/json/") ? kJsonBodyBytes : kBodyBytes;
    if (parser.content_length() && *parser.content_length() > limit) return complete;
    parser.body_limit(limit);
    while (!parser.is_done())
      if (!feed()) return complete;
    ++complete;
    if (!parser.get().keep_alive()) break;
  }
  return complete;
}

struct Server {
  std::mutex lock;
  std::vector<http::verb> methods;  // of the requests the router ran, in order
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  std::shared_ptr<HttpListener> listener;
  uint16_t port = 0;

  Server() {
    auto router = std::make_shared<Router>();
    auto answer = [this](http::status status) {
      return [this, status](Context& context) {
        {
          std::lock_guard guard(lock);
          methods.push_back(context.request.method());
        }
        context.PlainText(status, "ok " + std::to_string(context.request.body().size()));
      };
    };
    router->Any("/*any", answer(http::status::ok));
    router->SetNotFound(answer(http::status::not_found));
    ServerLimits limits;
    limits.header_bytes = kHeaderBytes;
    limits.body_bytes = kBodyBytes;
    limits.json_body_bytes = kJsonBodyBytes;
    listener = std::make_shared<HttpListener>(io, router, limits, "fuzz: ", nullptr);
    port = brelvox::test::FreePort();
    Check(!listener->Open("127.0.0.1", port));
    listener->Start();
    for (int i = 0; i < 2; ++i) std::thread([this] { io.run(); }).detach();
  }
};

Server& TheServer() {
  static Server* server = new Server;
  return *server;
}

// Waits for the socket to become ready for events within 10 s, across
// libFuzzer's timer signals.
short Wait(int fd, short events, const char* what) {
  pollfd watch{fd, events, 0};
  int ready = 0;
  do ready = poll(&watch, 1, 10000);
  while (ready < 0 && errno == EINTR);
  Check(ready == 1, what);
  return watch.revents;
}

// Everything the server sends until it closes; aborts on a hang.
std::string Exchange(uint16_t port, std::string_view input) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  Check(fd >= 0, "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Each connection from another loopback address: the ends closed first
  // wait in TIME_WAIT, and one address's local ports would run out.
  static uint32_t next = 0;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(0x7f010000u | (next++ & 0xffffu));
  Check(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0, "bind");
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Check(errno == EINPROGRESS, "connect");
    Wait(fd, POLLOUT, "no connection within 10 s");
    int error = 0;
    socklen_t length = sizeof error;
    Check(getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0, "connect");
  }
  std::string answers;
  size_t sent = 0;
  bool shut = false;
  for (;;) {
    const short events = Wait(fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), "no answer or close within 10 s");
    if (events & POLLOUT) {
      const ssize_t n = send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN) || sent == input.size()) {
        shutdown(fd, SHUT_WR);
        shut = true;
      }
    }
    if (events & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[8192];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) break;
      answers.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Server& server = TheServer();
  {
    std::lock_guard guard(server.lock);
    server.methods.clear();
  }
  // Longer inputs only repeat what the limits refuse.
  const std::string_view input(reinterpret_cast<const char*>(data), std::min<size_t>(size, 65536));
  const std::string received = Exchange(server.port, input);
  std::string_view answers = received;
  std::vector<http::verb> methods;
  {
    std::lock_guard guard(server.lock);
    methods = server.methods;
  }
  size_t count = 0;
  http::status last = http::status::ok;
  while (!answers.empty()) {
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    // The answer to a HEAD request has no body.
    if (count < methods.size() && methods[count] == http::verb::head) parser.skip(true);
    beast::error_code error;
    while (!parser.is_done() && !answers.empty()) {
      const size_t used = parser.put(boost::asio::buffer(answers.data(), answers.size()), error);
      Check(!error);
      answers.remove_prefix(used);
    }
    Check(parser.is_done());
    last = parser.get().result();
    if (count < methods.size()) Check(last == http::status::ok || last == http::status::not_found);
    ++count;
  }
  const bool refused = count == methods.size() + 1 &&
                       (last == http::status::payload_too_large || last == http::status::request_header_fields_too_large);
  Check(count == methods.size() || refused, "one answer for each request run");
  // Every request sent whole is run, unless one before it was refused.
  const size_t complete = CompleteRequests(input);
  Check(refused ? methods.size() <= complete : methods.size() == complete, "every whole request run");
  return 0;
}
