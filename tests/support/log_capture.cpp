#include "tests/support/log_capture.h"

#include <utility>

#include "core/log_ring.h"

namespace brelvox::test {
namespace {

// A writer may still hold the logger's appender after a capture has ended,
// so the logger is given this one appender of static lifetime, which hands
// each record to the capture of the moment, or drops it.
class Forwarder final : public log::IAppender {
 public:
  static Forwarder& Get() {
    static Forwarder* forwarder = new Forwarder;  // never destroyed: late writers
    return *forwarder;
  }
  void write(const log::LogRecord& record) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (current_) current_->write(record);
  }
  // Returns once no record is on its way to the capture replaced.
  LogCapture* Swap(LogCapture* next) {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(current_, next);
  }

 private:
  std::mutex lock_;
  LogCapture* current_ = nullptr;
};

}  // namespace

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
  outer_ = Forwarder::Get().Swap(this);
  logger->SetAppender(&Forwarder::Get());
}

LogCapture::~LogCapture() {
  FlushRing();
  Forwarder::Get().Swap(outer_);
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
