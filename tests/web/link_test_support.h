// Peers of the process link for tests: airhost with its JSON port on a free
// loopback port, and a scripted fake JSON port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/free_port.h"
#include "tests/web/peer_process.h"

namespace brelvox::test {

// airhost as the tests start it.
class Airhost : public PeerProcess {
 public:
  explicit Airhost(int port, std::vector<std::string> extra = {})
      : PeerProcess(BRELVOX_AIRHOST, port, ::testing::TempDir() + "airhost", std::move(extra)) {}
};

// A loopback listener on an ephemeral port; each accepted connection is
// handed to the script on a thread of its own. The script sees the socket and
// must end when the peer goes or Stopping() turns true.
class FakePeer {
 public:
  using Script = std::function<void(int fd, FakePeer& peer)>;
  // port 0: an ephemeral port.
  explicit FakePeer(Script script, uint16_t port = 0) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 16);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~FakePeer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : sessions_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listener_);
  }
  int Port() const { return port_; }
  bool Stopping() const { return stopping_; }
  int Accepted() const { return accepted_; }
  // Ends every connection accepted so far; the peer keeps listening.
  void DropConnections() {
    std::lock_guard lock(mutex_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  std::vector<std::chrono::steady_clock::time_point> AcceptTimes() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

  // One line from fd without its "\n"; false at the end of the stream.
  static bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c;
    for (;;) {
      const ssize_t n = ::recv(fd, &c, 1, 0);
      if (n <= 0) return false;
      if (c == '\n') return true;
      line += c;
    }
  }
  static void Send(int fd, const std::string& text) {
    for (size_t sent = 0; sent < text.size();) {
      const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

 private:
  void Accept() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      std::lock_guard lock(mutex_);
      times_.push_back(std::chrono::steady_clock::now());
      fds_.push_back(fd);
      ++accepted_;
      sessions_.emplace_back([this, fd] { script_(fd, *this); });
    }
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
  std::vector<int> fds_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

}  // namespace brelvox::test
