#include "web/server/link/tcp_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "web/server/json/json_writer.h"
#include "web/server/link/log_header.h"
#include "web/server/task/cancel.h"
#include "web/server/task/link_error.h"
#include "web/server/web_log.h"

namespace brelvox::web {
namespace {

std::error_code SystemError(int code) { return {code, std::system_category()}; }

// An eventfd that a token's cancellation makes readable.
class CancelEvent {
 public:
  explicit CancelEvent(std::stop_token token) : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ >= 0) registration_ = RegisterStop(std::move(token), [fd = fd_] {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
      });
  }
  ~CancelEvent() {
    registration_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  int Fd() const { return fd_; }

 private:
  int fd_;
  StopRegistration registration_;
};

using Clock = std::chrono::steady_clock;

// Waits until fd has the events or the cancel event fires (or the deadline,
// when there is one, passes); false when cancelled or late.
bool WaitFor(int fd, short events, const CancelEvent& cancel, std::optional<Clock::time_point> deadline = {}) {
  for (;;) {
    int wait = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      wait = static_cast<int>(std::min<int64_t>(left, INT32_MAX));
    }
    pollfd fds[2] = {{fd, events, 0}, {cancel.Fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// A connected, blocking socket to one of the addresses, or -1 with the error.
int ConnectSocket(const std::string& host, int port, const CancelEvent& cancel, std::error_code& error) {
  // The resolver takes a number outside the range modulo 65536: another port.
  if (port < 1 || port > 65535) {
    error = MakeError(LinkError::kConnectFailed);
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (resolved != 0) {
    error = MakeError(LinkError::kConnectFailed);
    return -1;
  }
  error = MakeError(LinkError::kConnectFailed);
  int result = -1;
  for (addrinfo* address = list; address != nullptr && result < 0; address = address->ai_next) {
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) {
      error = SystemError(errno);
      continue;
    }
    int status = ::connect(fd, address->ai_addr, address->ai_addrlen);
    if (status < 0 && errno == EINPROGRESS) {
      if (!WaitFor(fd, POLLOUT, cancel)) {
        ::close(fd);
        error = MakeError(LinkError::kConnectFailed);
        break;
      }
      int code = 0;
      socklen_t length = sizeof code;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length);
      status = code == 0 ? 0 : -1;
      errno = code;
    }
    if (status < 0) {
      error = SystemError(errno);
      ::close(fd);
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    error.clear();
    result = fd;
  }
  ::freeaddrinfo(list);
  return result;
}

class TcpConn;

class TcpConnInstance : public ConnInstance {
 public:
  TcpConnInstance(int fd, std::weak_ptr<TcpConn> conn) : fd_(fd), conn_(std::move(conn)) {}
  ~TcpConnInstance() override {
    stopAfter_.reset();
    ::close(fd_);
  }

  std::error_code Read(char* buffer, size_t size, size_t& count) override {
    count = 0;
    if (closed_.load()) return MakeError(LinkError::kClosedNetwork);
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, size, 0);
      if (got < 0 && errno == EINTR) continue;
      if (closed_.load()) return MakeError(LinkError::kClosedNetwork);
      if (got < 0) return SystemError(errno);
      if (got == 0) return MakeError(LinkError::kEndOfStream);
      count = static_cast<size_t>(got);
      return {};
    }
  }

  std::error_code Write(const char* bytes, size_t size, size_t& count) override {
    count = 0;
    while (count < size) {
      if (closed_.load()) return MakeError(LinkError::kClosedNetwork);
      const ssize_t sent = ::send(fd_, bytes + count, size - count, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (closed_.load()) return MakeError(LinkError::kClosedNetwork);
      if (sent < 0) return SystemError(errno);
      count += static_cast<size_t>(sent);
    }
    return {};
  }

  std::error_code Close() override;

  // The life token's call; a later Close then reports end of stream. A
  // connection closed meanwhile (CloseAll, the token) keeps no registration.
  void Watch(std::stop_token life, const std::shared_ptr<TcpConnInstance>& self) {
    std::weak_ptr<TcpConnInstance> weak = self;
    // Released after the lock: it waits for a close running on another thread.
    StopRegistration registration = RegisterStop(std::move(life), [weak] {
      if (auto connection = weak.lock()) connection->Close();
    });
    std::lock_guard lock(watchMutex_);
    if (!closed_.load()) stopAfter_ = std::move(registration);
  }

  int Fd() const { return fd_; }

 private:
  const int fd_;
  std::weak_ptr<TcpConn> conn_;
  std::atomic<bool> closed_{false};
  std::mutex watchMutex_;
  StopRegistration stopAfter_;
};

class TcpConn : public Conn, public std::enable_shared_from_this<TcpConn> {
 public:
  TcpConn(std::string host, int port, std::string secret)
      : host_(std::move(host)), port_(port), secret_(std::move(secret)) {}

  void CloseAll() override {
    std::vector<std::shared_ptr<TcpConnInstance>> list;
    {
      std::lock_guard lock(mxconn_);
      list.swap(connections_);
    }
    for (const auto& connection : list) {
      std::error_code error = connection->Close();
      if (error && !Is(error, LinkError::kEndOfStream))
        WebLog(kError, "%sError stopping TCP connection to %v: %v", LogHeader(), String(), error);
    }
  }

  std::error_code Connect(std::stop_token connect, std::stop_token life,
                          std::shared_ptr<ConnInstance>& result) override {
    CancelEvent cancel(connect);
    std::error_code error;
    const int fd = ConnectSocket(host_, port_, cancel, error);
    if (fd < 0) return error;
    auto connection = std::make_shared<TcpConnInstance>(fd, weak_from_this());
    if (!secret_.empty()) {
      if (std::error_code refused = PresentSecret(fd, cancel)) return refused;
    }
    {
      std::lock_guard lock(mxconn_);
      connections_.push_back(connection);
    }
    connection->Watch(std::move(life), connection);
    result = connection;
    return {};
  }

  bool IsLocalConnection() const override { return false; }
  std::string LogHeader() const override { return logheader_.Get(); }
  void SetLogHeader(const std::string& header) override { logheader_.Set(header); }
  std::string String() const override { return "tcp/" + host_ + "/" + std::to_string(port_); }

  void Remove(const TcpConnInstance* connection) {
    std::lock_guard lock(mxconn_);
    auto found = std::find_if(connections_.begin(), connections_.end(),
                              [&](const auto& listed) { return listed.get() == connection; });
    if (found != connections_.end()) connections_.erase(found);
  }

 private:
  // Sends the link line and reads its answer, within the connect token. The
  // line is never logged.
  std::error_code PresentSecret(int fd, const CancelEvent& cancel) {
    std::string line = "{\"_link\":{\"secret\":";
    AppendJsonString(line, secret_);
    line += "}}\n";
    for (size_t sent = 0; sent < line.size();) {
      const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SystemError(errno);
      sent += static_cast<size_t>(n);
    }
    // One byte at a time, so nothing after the answer's line end is taken.
    // A port that never answers must not hold the link.
    const Clock::time_point deadline = Clock::now() + kLinkAnswerTime;
    std::string answer;
    for (;;) {
      if (!WaitFor(fd, POLLIN, cancel, deadline)) {
        if (Clock::now() < deadline) return MakeError(LinkError::kConnectFailed);
        WebLog(kError, "%sJSON port did not answer the link secret in time", LogHeader());
        return MakeError(LinkError::kTimeout);
      }
      char c;
      const ssize_t n = ::recv(fd, &c, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (c == '\n') break;
      answer += c;
      if (answer.size() > 4096) break;
    }
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    if (answer.find("\"ERROR\"") == std::string::npos && answer.find("_link") != std::string::npos) return {};
    if (answer.find("unknown command") != std::string::npos) {
      if (!warnedNoSecret_.exchange(true)) WebLog(kWarn, "%sJSON port takes no link secret", LogHeader());
      return {};
    }
    WebLog(kError, "%sJSON port refused the link secret", LogHeader());
    return MakeError(LinkError::kLinkSecretRefused);
  }

  const std::string host_;
  const int port_;
  const std::string secret_;
  LogHeaderText logheader_;
  mutable std::mutex mxconn_;
  std::vector<std::shared_ptr<TcpConnInstance>> connections_;
  std::atomic<bool> warnedNoSecret_{false};
};

std::error_code TcpConnInstance::Close() {
  if (closed_.exchange(true)) return MakeError(LinkError::kEndOfStream);
  if (auto conn = conn_.lock()) conn->Remove(this);
  StopRegistration watch;
  {
    std::lock_guard lock(watchMutex_);
    watch = std::move(stopAfter_);
  }
  watch.reset();
  // The descriptor stays until the object goes, so a reader still in recv
  // never reads another socket; shutting down wakes it.
  if (::shutdown(fd_, SHUT_RDWR) < 0 && errno != ENOTCONN) return SystemError(errno);
  return {};
}

}  // namespace

std::shared_ptr<Conn> NewTcpConn(std::string host, int port, std::string linkSecret) {
  return std::make_shared<TcpConn>(std::move(host), port, std::move(linkSecret));
}

}  // namespace brelvox::web
