// Rate limiting of repeated log lines, per call site: a limiter lets a number
// of lines through per window and counts the rest, which its owner reports
// when the next window opens. Windows are read on a monotonic clock that tests
// can replace. A limiter is a plain value without a lock: one owner thread at
// a time; Report never allocates, locks or waits.
#pragma once

#include <cstdint>
#include <string_view>

namespace brelvox::log {

// Nanoseconds of a monotonic clock.
using MonotonicClock = int64_t (*)();
int64_t MonotonicNanoseconds();

class LogRateLimiter {
 public:
  // Repeated lines of one call site: ten a second.
  static constexpr uint32_t kDefaultLines = 10;
  static constexpr int64_t kDefaultWindowMilliseconds = 1000;

  struct Decision {
    bool message = false;    // write the event's own line
    bool suspended = false;  // the first swallowed event of its window
    uint32_t skipped = 0;    // not 0: events swallowed in the window just over
  };

  explicit LogRateLimiter(uint32_t linesPerWindow = kDefaultLines,
                          int64_t windowMilliseconds = kDefaultWindowMilliseconds,
                          MonotonicClock clock = MonotonicNanoseconds)
      : clock_(clock), linesPerWindow_(linesPerWindow), windowMilliseconds_(windowMilliseconds) {}

  // One event. A window starts at the first event after the previous one
  // ended; an event belongs to it while its age in whole milliseconds is at
  // most the window length.
  Decision Report();

  // The count of a window that is over, for an owner that reports it without
  // waiting for the next event; the next event then opens a new window.
  // 0 (and no clock read) while nothing was swallowed.
  uint32_t TakeExpiredSkips();

 private:
  MonotonicClock clock_;
  uint32_t linesPerWindow_;
  int64_t windowMilliseconds_;
  bool windowOpen_ = false;
  int64_t windowStart_ = 0;
  uint32_t loggedInWindow_ = 0;
  uint32_t skippedInWindow_ = 0;
};

// For a call site with its own limiter: when the logger instance admits the
// severity, asks the limiter, writes "<site>: N similar lines suppressed"
// first when lines were swallowed, and answers whether the line itself is to
// be written. The ring logger's instance never allocates.
bool AdmitLimitedLine(LogRateLimiter& limiter, int instance, int32_t severity, std::string_view site);
// Writes the notice of a window that is over (TakeExpiredSkips), if any.
void FlushLimitedLines(LogRateLimiter& limiter, int instance, int32_t severity, std::string_view site);

}  // namespace brelvox::log
