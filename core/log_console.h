// Console output of the default logger: standard error, coloured with ANSI
// escapes only when the stream is a terminal.
#pragma once

#include <mutex>

#include "core/log.h"

namespace brelvox::log {

class ConsoleAppender : public IAppender {
 public:
  // The terminal test is made once, when the appender is built.
  explicit ConsoleAppender(int fd);
  void write(const LogRecord& record) override;
  bool IsConsole() const { return console_; }

 protected:
  void WriteLine(const char* prefix, const std::string& line, const char* suffix);

 private:
  int fd_;
  bool console_;
  std::mutex lock_;
};

class ColorConsoleAppender : public ConsoleAppender {
 public:
  using ConsoleAppender::ConsoleAppender;
  void write(const LogRecord& record) override;
  // The escape sequence that starts a line of this severity; empty for
  // severities outside 1..10, which keep the current colour.
  static const char* ColorOf(int32_t severity);
};

}  // namespace brelvox::log
