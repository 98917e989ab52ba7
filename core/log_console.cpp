#include "core/log_console.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/log_format.h"

namespace brelvox::log {

ConsoleAppender::ConsoleAppender(int fd) : fd_(fd), console_(::isatty(fd) != 0) {}

size_t ConsoleAppender::WriteAll(const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    pollfd ready{fd_, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, stalled_ ? 0 : kStallMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      stalled_ = true;
      return done;
    }
    // A piece of at most PIPE_BUF bytes: a pipe with any room takes it at once.
    const size_t piece = size - done < PIPE_BUF ? size - done : PIPE_BUF;
    const ssize_t written = ::write(fd_, data + done, piece);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return size;  // other output failures are ignored
    }
    stalled_ = false;
    done += static_cast<size_t>(written);
  }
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
