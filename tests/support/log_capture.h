// Captures what reaches the default logger, for the scope of a test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace brelvox::test {

struct CapturedRecord {
  int32_t severity;
  std::string message;
  std::string tag;  // the writer's tag as the appender would prefix it
  int64_t seconds;
  uint32_t microseconds;
  uint32_t thread;
};

class LogCapture : public log::IAppender {
 public:
  // Becomes the default logger's appender at the given level; makes sure the
  // ring exists and sets the ring logger's level too. Restores both on exit.
  explicit LogCapture(int32_t level = kDebug);
  ~LogCapture() override;

  void write(const log::LogRecord& record) override;

  std::vector<CapturedRecord> Records() const;
  std::vector<std::string> Messages() const;
  // Messages of records with this severity that contain the text.
  int Count(int32_t severity, const std::string& contains) const;
  void Clear();
  // Replays the ring into the default logger (and so into this capture).
  static void FlushRing();

 private:
  mutable std::mutex lock_;
  std::vector<CapturedRecord> records_;
  log::IAppender* previous_;
  LogCapture* outer_;  // the capture this one stands in for
  int32_t previousLevel_;
  int32_t previousRingLevel_;
};

}  // namespace brelvox::test
