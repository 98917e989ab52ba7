#include "core/log_console.h"

#include <unistd.h>

#include <cerrno>

#include "core/log_format.h"

namespace brelvox::log {

namespace {

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // output failures are ignored
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
}

}  // namespace

ConsoleAppender::ConsoleAppender(int fd) : fd_(fd), console_(::isatty(fd) != 0) {}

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
    WriteAll(fd_, coloured.data(), coloured.size());
  } else {
    WriteAll(fd_, line.data(), line.size());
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
