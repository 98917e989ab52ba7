// Console output of the default logger: standard error, coloured with ANSI
// escapes only when the stream is a terminal. A stream nobody reads (a full
// pipe) holds no writer: each write waits at most kStallMs for room, a line
// that does not get through is dropped and counted, and while the stream
// stays stalled the next lines do not wait; the first line that gets through
// again is preceded by the count.
#pragma once

#include <mutex>

#include "core/log.h"

namespace brelvox::log {

class ConsoleAppender : public IAppender {
 public:
  // The terminal test is made once, when the appender is built.
  explicit ConsoleAppender(int fd);
  static constexpr int kStallMs = 100;
  void write(const LogRecord& record) override;
  bool IsConsole() const { return console_; }

 protected:
  void WriteLine(const char* prefix, const std::string& line, const char* suffix);

 private:
  struct Target {
    int fd;
    bool socket;
    bool blocking;
    bool owned;  // closed after the text
  };
  Target Choose() const;
  // Writes data unless the stream stays full: the bytes written.
  size_t WriteAll(const char* data, size_t size);
  // One whole text, or a count of one more line dropped.
  void Send(const std::string& text);

  int fd_;
  bool console_;
  std::mutex lock_;
  bool stalled_ = false;     // the last write gave up
  bool cutLine_ = false;     // ... inside a line, after some of its bytes
  uint64_t dropped_ = 0;     // lines given up since the last one through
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
