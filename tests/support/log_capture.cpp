#include "tests/support/log_capture.h"

#include "core/log_ring.h"

namespace brelvox::test {

LogCapture::LogCapture(int32_t level) {
  log::EnsureLogging();
  log::Logger* logger = log::GetLogger(log::kDefaultLogger);
  log::Logger* ring = log::GetLogger(log::kRingLogger);
  FlushRing();  // records of earlier tests do not belong to this one
  previous_ = logger->Appender();
  previousLevel_ = logger->Level();
  previousRingLevel_ = ring->Level();
  logger->SetLevel(level);
  ring->SetLevel(level);
  logger->SetAppender(this);
}

LogCapture::~LogCapture() {
  FlushRing();
  log::Logger* logger = log::GetLogger(log::kDefaultLogger);
  logger->SetAppender(previous_);
  logger->SetLevel(previousLevel_);
  log::GetLogger(log::kRingLogger)->SetLevel(previousRingLevel_);
}

void LogCapture::write(const log::LogRecord& record) {
  std::lock_guard<std::mutex> guard(lock_);
  records_.push_back({record.severity, std::string(record.message),
                      record.tag ? std::string(record.tag) : std::string(log::ThreadLogTag()), record.seconds,
                      record.microseconds, record.thread});
}

std::vector<CapturedRecord> LogCapture::Records() const {
  std::lock_guard<std::mutex> guard(lock_);
  return records_;
}

std::vector<std::string> LogCapture::Messages() const {
  std::vector<std::string> messages;
  for (const CapturedRecord& record : Records()) messages.push_back(record.message);
  return messages;
}

int LogCapture::Count(int32_t severity, const std::string& contains) const {
  int count = 0;
  for (const CapturedRecord& record : Records())
    if (record.severity == severity && record.message.find(contains) != std::string::npos) ++count;
  return count;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  records_.clear();
}

void LogCapture::FlushRing() { log::CLogCallbackRing::Flush(); }

}  // namespace brelvox::test
