// An update loop on a thread of its own, run the way the update thread runs
// it (main run, take-down with the JSON port closed, drain run, release), and
// small blocking socket clients.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "services/library_setup.h"
#include "tests/support/free_port.h"
#include "services/services_handle.h"

namespace brelvox::test {

inline void EnsureEventLibrary() {
  static const bool once = (services::LibraryInitB(), true);
  (void)once;
}

class LoopThread {
 public:
  explicit LoopThread(services::CServicesHandle& handle) : handle_(handle) {
    EnsureEventLibrary();
    std::promise<bool> started;
    std::future<bool> result = started.get_future();
    thread_ = std::thread([this, &started] {
      bool ok = handle_.StartEventServices();
      if (ok) handle_.AddServicesRunRef(1);
      started.set_value(ok);
      if (!ok) {
        handle_.ReleaseServicesAndSaveB();
        return;
      }
      handle_.RunServices();
      mainRunEnded_ = true;
      handle_.CloseJsonPortAndFlushSave();
      handle_.RunServices();
      handle_.ReleaseServicesAndSaveB();
    });
    started_ = result.get();
  }
  ~LoopThread() { Stop(); }

  bool Started() const { return started_; }
  bool MainRunEnded() const { return mainRunEnded_; }
  // Releases the loop's own run reference and waits for the thread.
  void Stop() {
    if (!thread_.joinable()) return;
    if (started_ && !stopped_.exchange(true)) handle_.ReleaseServicesRunRef(0);
    thread_.join();
  }
  // Runs fn on the loop thread and waits for it.
  void OnLoop(const std::function<void()>& fn) {
    auto services = handle_.GetServicesShared();
    ASSERT_TRUE(services);
    std::promise<void> done;
    auto event = services->NewEvent([&] {
      fn();
      done.set_value();
    });
    event->Trigger();
    done.get_future().wait();
    event.reset();
  }

 private:
  services::CServicesHandle& handle_;
  bool started_ = false;
  std::atomic<bool> mainRunEnded_{false};
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

// A blocking loopback client.
class Client {
 public:
  // from: the local address to connect from (any loopback address).
  explicit Client(uint16_t port, const char* from = nullptr) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, from, &local.sin_addr);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return connected_; }
  uint16_t LocalPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    return getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0 ? ntohs(local.sin_port) : 0;
  }
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads until count LF-ended lines have arrived, the peer closes or the
  // time runs out; returns the lines without their LF.
  std::vector<std::string> ReadLines(size_t count, int timeoutMs = 3000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::string> lines;
    while (true) {
      size_t end;
      while (lines.size() < count && (end = pending_.find('\n')) != std::string::npos) {
        lines.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
      }
      if (lines.size() >= count) return lines;
      if (!Wait(deadline)) return lines;
      char buffer[4096];
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closedByPeer_ = true;
        return lines;
      }
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }
  // True when the peer closes within the time (bytes on the way are skipped).
  bool WaitClosed(int timeoutMs = 3000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!closedByPeer_ && Wait(deadline)) {
      char buffer[4096];
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) closedByPeer_ = true;
    }
    return closedByPeer_;
  }
  // Ends the sending side only, as `nc -N` does after its input.
  void ShutdownWrite() { shutdown(fd_, SHUT_WR); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  bool Wait(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(left.count())) > 0;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closedByPeer_ = false;
  std::string pending_;
};

// Polls cond every millisecond until it holds or the time runs out.
inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 3000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace brelvox::test
