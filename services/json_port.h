// The JSON command port: every connection is a JSON client of the instance,
// every line it sends one request, every answer one line back.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace brelvox::services {

class CEventServices;
class CServicesHandle;
class CTcpConnection;

// An HTTP request line ("POST / HTTP/1.1") or header line ("Host: x"): what
// a browser sends when a web page aims a request at the port. No JSON
// request has either form.
bool IsHttpRequestLine(std::string_view line);

// What the port takes from its peers; members that tests lower.
struct JsonPortLimits {
  uint32_t maxConnections = 128;
  // A connection's requests wait while this much output waits for it...
  size_t pauseOutputBytes = size_t{1} << 20;
  // ...and it ends with more unsent output than this.
  size_t closeOutputBytes = size_t{4} << 20;
  std::chrono::milliseconds idleTimeout = std::chrono::minutes(10);
  // Requests of one connection served before the others get their turn, and
  // the input read ahead meanwhile.
  size_t requestsPerTurn = 1;
  size_t inputBytes = 64 * 1024;
  // Accepting pauses this long when the process is out of descriptors.
  std::chrono::milliseconds acceptPause{100};
  // The shortest time between two log lines about refused connections or
  // accept errors.
  std::chrono::milliseconds logInterval = std::chrono::seconds(10);
  // A wrong secret closes its connection this much later.
  std::chrono::milliseconds wrongSecretDelay{1000};
};

// One log line at most every interval, on the monotonic clock.
class CLogGate {
 public:
  bool Pass(std::chrono::milliseconds interval);

 private:
  std::chrono::steady_clock::time_point next_{};
};

// Accepts one connection: a client context of its own, a connection in line
// mode whose handler answers each line. Never null.
std::shared_ptr<CTcpConnection> AcceptJsonClient(CServicesHandle& handle, CEventServices& services, int socket,
                                                 const sockaddr* peer, int length);
// Listener-level events: a refused connection (the limit is reached) logs a
// WARN, an accept error ERROR "Got an error on the server: <text>", each at
// most once per log interval.
void OnJsonServerEvent(CServicesHandle& handle, int32_t event, const std::string& text);

}  // namespace brelvox::services
