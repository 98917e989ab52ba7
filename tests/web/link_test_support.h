// Peers of the process link for tests: airhost with its JSON port on a free
// loopback port, and a scripted fake JSON port.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/free_port.h"

namespace brelvox::test {

inline bool PortAnswers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// airhost in raw mode on an input that never delivers, with a temporary
// storage and its JSON port on 127.0.0.1; stopped by its pid.
class Airhost {
 public:
  explicit Airhost(int port, std::vector<std::string> extra = {}, const std::string& name = "airhost")
      : dir_(std::filesystem::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()) + "-" +
                                                             std::to_string(port))),
        port_(port) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "st" / "state");
    fifo_ = dir_ / "input.fifo";
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    holder_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    Start(std::move(extra));
  }
  ~Airhost() {
    Stop();
    if (holder_ >= 0) ::close(holder_);
    std::filesystem::remove_all(dir_);
  }

  void Start(std::vector<std::string> extra) {
    std::vector<std::string> args = {BRELVOX_AIRHOST, "-vvvvv", "-r", "-D", (dir_ / "st").string(), "-J",
                                     "127.0.0.1", "-j", std::to_string(port_)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, fifo_.c_str(), O_RDONLY, 0);
    const std::string err = (dir_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    char* env[] = {nullptr};
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!PortAnswers(port_) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  bool Running() const { return pid_ > 0 && PortAnswers(port_); }
  int Port() const { return port_; }
  std::string Err() const {
    std::ifstream in(dir_ / "stderr.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path fifo_;
  int port_;
  int holder_ = -1;
  pid_t pid_ = -1;
};

// A loopback listener on an ephemeral port; each accepted connection is
// handed to the script on a thread of its own. The script sees the socket and
// must end when the peer goes or Stopping() turns true.
class FakePeer {
 public:
  using Script = std::function<void(int fd, FakePeer& peer)>;
  explicit FakePeer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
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
