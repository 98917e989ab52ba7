#include "core/log_console.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "core/log_format.h"

namespace brelvox::log {

ConsoleAppender::ConsoleAppender(int fd) : fd_(fd), console_(::isatty(fd) != 0) {}

// A pipe or a terminal is written through an open file description of its
// own, made for the text, that does not block (a terminal whose reader
// stalls blocks a write even after poll saw room; the stream's own
// description is shared and stays as it is); a socket is sent to without
// waiting; anything else (a regular file) as it is.
ConsoleAppender::Target ConsoleAppender::Choose() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0 || S_ISREG(status.st_mode)) return {fd_, false, true, false};
  if (S_ISSOCK(status.st_mode)) return {fd_, true, false, false};
  if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) return {fd_, false, true, false};
  const int flags = ::fcntl(fd_, F_GETFL);
  const std::string path = "/proc/self/fd/" + std::to_string(fd_);
  const int own =
      ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (flags >= 0 ? flags & O_APPEND : 0));
  if (own < 0) return {fd_, false, true, false};
  return {own, false, false, true};
}

size_t ConsoleAppender::WriteAll(const char* data, size_t size) {
  const Target target = Choose();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stalled_ ? 0 : kStallMs);
  // Milliseconds left to wait for room, or -1 when the time is up.
  const auto left = [&deadline] {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return -1;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
  };
  const auto wait = [&](int ms) {
    pollfd ready{target.fd, POLLOUT, 0};
    return ::poll(&ready, 1, ms) != 0;
  };
  size_t done = 0;
  while (done < size) {
    // A blocking descriptor is written once poll saw room, a piece of at most
    // PIPE_BUF bytes at a time.
    if (target.blocking && !wait(left() < 0 ? 0 : left())) break;
    const size_t piece = target.blocking && size - done > PIPE_BUF ? PIPE_BUF : size - done;
    const ssize_t written = target.socket ? ::send(target.fd, data + done, piece, MSG_DONTWAIT | MSG_NOSIGNAL)
                                          : ::write(target.fd, data + done, piece);
    if (written >= 0) {
      stalled_ = false;
      done += static_cast<size_t>(written);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      done = size;  // other output failures are ignored
      break;
    }
    const int ms = left();
    if (ms < 0 || !wait(ms)) break;
  }
  if (done < size) stalled_ = true;
  if (target.owned) ::close(target.fd);
  return done;
}

void ConsoleAppender::Send(const std::string& text) {
  if (dropped_ > 0) {
    const std::string notice = std::string(cutLine_ ? "\n" : "") + "(" + std::to_string(dropped_) +
                               " log lines dropped: standard error not read)\n";
    const size_t written = WriteAll(notice.data(), notice.size());
    if (written < notice.size()) {
      ++dropped_;
      cutLine_ = cutLine_ || written > 0;
      return;
    }
    dropped_ = 0;
    cutLine_ = false;
  }
  const size_t written = WriteAll(text.data(), text.size());
  if (written == text.size()) return;
  ++dropped_;
  cutLine_ = written > 0;
}

void ConsoleAppender::WriteLine(const char* prefix, const std::string& line, const char* suffix) {
  std::lock_guard<std::mutex> guard(lock_);
  if (console_ && *prefix) {
    // Colour the text, not the line feed, so the reset lands before it.
    std::string coloured;
    coloured.reserve(line.size() + 16);
    coloured.append(prefix);
    coloured.append(line, 0, line.size() - 1);
    coloured.append(suffix);
    coloured.push_back('\n');
    Send(coloured);
  } else {
    Send(line);
  }
}

void ConsoleAppender::write(const LogRecord& record) {
  WriteLine("", TxtFormatterMilli::format(record), "");
}

const char* ColorConsoleAppender::ColorOf(int32_t severity) {
  switch (severity) {
    case kFatal: return "\x1b[97;41m";  // bright white on red
    case kError: return "\x1b[91m";     // bright red
    case kWarn: return "\x1b[33m";      // dark yellow
    case kInfo: return "\x1b[97m";      // bright white
    case kVerb: return "\x1b[96m";      // bright cyan
    case kVerb2: return "\x1b[95m";     // bright magenta
    case kVerb3: return "\x1b[36m";     // dark cyan
    case kVerb4: return "\x1b[35m";     // dark magenta
    case kVerb5: return "\x1b[94m";     // bright blue
    case kDebug: return "\x1b[90m";     // grey
    default: return "";
  }
}

void ColorConsoleAppender::write(const LogRecord& record) {
  const char* color = ColorOf(record.severity);
  WriteLine(color, TxtFormatterMilli::format(record), *color ? "\x1b[0m" : "");
}

}  // namespace brelvox::log
