// One listening HTTP or HTTPS server: accepts connections within the
// connection caps, reads requests within their size and time limits, runs
// them through the router and writes the answers.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "web/server/router.h"

namespace brelvox::web {

// The bounds on what one client may hold; tests lower them.
struct ServerLimits {
  size_t max_connections = 512;
  size_t max_per_client = 128;  // per IPv4 address or IPv6 /64
  size_t header_bytes = 16 * 1024;
  uint64_t json_body_bytes = 524288;  // "/json" and below
  uint64_t body_bytes = 65536;
  std::chrono::milliseconds head_time{10000};
  std::chrono::milliseconds body_time{60000};
  std::chrono::milliseconds idle_time{60000};
  std::chrono::milliseconds write_time{60000};
  std::chrono::milliseconds handshake_time{10000};
  std::chrono::milliseconds limit_warning_interval{10000};
  // How long the start waits for the first generated pages.
  std::chrono::milliseconds first_pages_wait{3000};
};

// The key a connection cap counts under: the IPv4 address (IPv4-mapped IPv6
// included) or the IPv6 address cut to its /64.
std::string ClientKey(const boost::asio::ip::address& address);

// "192.0.2.7:5000" (IPv4-mapped IPv6 as IPv4) or "[2001:db8::1]:5000".
std::string EndpointText(const boost::asio::ip::address& address, uint16_t port);

class ConnectionBase;

class HttpListener : public std::enable_shared_from_this<HttpListener> {
 public:
  // `tls` null: plain HTTP.
  HttpListener(boost::asio::io_context& io, std::shared_ptr<const Router> router, ServerLimits limits,
               std::string log_header, std::shared_ptr<boost::asio::ssl::context> tls);

  // Binds and listens; an empty address means every interface.
  boost::system::error_code Open(const std::string& address, uint16_t port);
  void Start();

  // Stops accepting, closes idle connections and lets the others finish
  // their answer; false when connections are still busy at the deadline.
  bool Shutdown(std::chrono::steady_clock::time_point deadline);
  // Closes every remaining connection at once (after a graceful shutdown
  // only idle ones remain).
  void ForceClose();

  const ServerLimits& Limits() const { return limits_; }
  const Router& GetRouter() const { return *router_; }
  bool Stopping() const { return stopping_.load(); }

  // Called by connections as they start and end.
  bool Admit(const std::shared_ptr<ConnectionBase>& connection, const std::string& key);
  void Release(const std::string& key, bool busy);
  // A connection starts or ends waiting idly for its next request.
  void SetBusy(bool busy);

 private:
  boost::system::error_code Bind(const boost::asio::ip::tcp::endpoint& endpoint);
  void Accept();
  void OnAccept(boost::system::error_code error, boost::asio::ip::tcp::socket socket);
  void AcceptAfterPause(boost::system::error_code error);

  boost::asio::io_context& io_;
  std::shared_ptr<const Router> router_;
  ServerLimits limits_;
  std::string log_header_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // At most one warning per interval.
  class WarningGate {
   public:
    bool Admit(std::chrono::steady_clock::time_point now, std::chrono::milliseconds interval) {
      if (warned_ && now - last_ < interval) return false;
      warned_ = true;
      last_ = now;
      return true;
    }

   private:
    std::chrono::steady_clock::time_point last_{};
    bool warned_ = false;
  };

  // On the strand: the wait before accepting again after a failed accept.
  boost::asio::steady_timer accept_pause_;
  WarningGate accept_warning_;
  std::atomic<bool> stopping_{false};

  std::mutex lock_;
  std::condition_variable ended_;
  size_t total_ = 0;
  size_t busy_ = 0;  // connections not idle
  std::map<std::string, size_t> per_client_;
  std::vector<std::weak_ptr<ConnectionBase>> connections_;
  WarningGate limit_warning_;
};

// What the listener needs of a connection.
class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  virtual void Start() = 0;
  // On the connection's strand: closes it when it is waiting for a request,
  // else closes it after the answer in progress.
  virtual void BeginShutdown() = 0;
  // From any thread: shuts the socket down for both directions.
  virtual void ShutSocket() = 0;
};

}  // namespace brelvox::web
