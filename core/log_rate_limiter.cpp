#include "core/log_rate_limiter.h"

#include <time.h>

#include "core/log.h"

namespace brelvox::log {

int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

LogRateLimiter::Decision LogRateLimiter::Report() {
  Decision decision;
  const uint32_t skippedBefore = skippedInWindow_;
  const int64_t now = clock_();
  if (!windowOpen_) {
    windowOpen_ = true;
    windowStart_ = now;
    if (loggedInWindow_ < linesPerWindow_) {
      ++loggedInWindow_;
      decision.message = true;
    } else {
      ++skippedInWindow_;
      decision.suspended = true;
    }
    return decision;
  }
  // Whole milliseconds: an event 0.9 ms past the window's length still belongs.
  if ((now - windowStart_) / 1000000 <= windowMilliseconds_) {
    if (loggedInWindow_ >= linesPerWindow_) {
      ++skippedInWindow_;
      decision.suspended = skippedBefore == 0;
    } else {
      ++loggedInWindow_;
      decision.message = true;
    }
    return decision;
  }
  windowStart_ = now;
  skippedInWindow_ = 0;
  loggedInWindow_ = 1;
  decision.skipped = skippedBefore;
  decision.message = true;
  return decision;
}

uint32_t LogRateLimiter::TakeExpiredSkips() {
  if (skippedInWindow_ == 0 || (clock_() - windowStart_) / 1000000 <= windowMilliseconds_) return 0;
  const uint32_t skipped = skippedInWindow_;
  windowOpen_ = false;
  loggedInWindow_ = 0;
  skippedInWindow_ = 0;
  return skipped;
}

namespace {

void WriteSuppressed(Logger& logger, int instance, int32_t severity, std::string_view site, uint32_t count) {
  while (!site.empty() && site.back() == ' ') site.remove_suffix(1);
  Statement(logger, severity, __FILE__, __LINE__, __func__, instance != kRingLogger).stream()
      << site << ": " << count << " similar lines suppressed";
}

}  // namespace

bool AdmitLimitedLine(LogRateLimiter& limiter, int instance, int32_t severity, std::string_view site) {
  Logger* logger = LoggerIfPasses(instance, severity);
  if (!logger) return false;
  const LogRateLimiter::Decision decision = limiter.Report();
  if (decision.skipped != 0) WriteSuppressed(*logger, instance, severity, site, decision.skipped);
  return decision.message;
}

void FlushLimitedLines(LogRateLimiter& limiter, int instance, int32_t severity, std::string_view site) {
  if (const uint32_t skipped = limiter.TakeExpiredSkips()) {
    if (Logger* logger = LoggerIfPasses(instance, severity))
      WriteSuppressed(*logger, instance, severity, site, skipped);
  }
}

}  // namespace brelvox::log
