#include "core/log.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "core/log_console.h"
#include "core/log_ring.h"
#include "core/no_destructor.h"

namespace brelvox {

const char* SeverityName(int32_t severity) {
  static const char* const kNames[] = {"FATAL", "ERROR", "WARN",  "INFO",  "VERB",
                                       "VERB2", "VERB3", "VERB4", "VERB5", "DEBUG"};
  return severity >= 1 && severity <= 10 ? kNames[severity - 1] : "NONE";
}

namespace log {

namespace {

Logger g_loggers[2];
std::atomic<int32_t> g_defaultLevel{kInfo};
std::mutex g_ensureLock;

// Thread tags live in static TLS so the audio thread never allocates for them.
__attribute__((tls_model("initial-exec"))) thread_local char t_tag[kThreadTagBytes];
// The thread's id, asked of the system once per thread (0: not yet); a forked
// child asks again.
__attribute__((tls_model("initial-exec"))) thread_local uint32_t t_thread = 0;

uint32_t ThreadId() {
  if (t_thread == 0) t_thread = static_cast<uint32_t>(::gettid());
  return t_thread;
}

struct ThreadIdAfterFork {
  ThreadIdAfterFork() {
    pthread_atfork(nullptr, nullptr, [] { t_thread = 0; });
  }
} g_threadIdAfterFork;

struct LoggersAtUnload {
  ~LoggersAtUnload() { DestroyLoggers(); }
} g_loggersAtUnload;

}  // namespace

void Logger::Write(const LogRecord& record) const {
  if (record.severity > Level()) return;
  if (IAppender* appender = Appender()) appender->write(record);
}

Logger* GetLogger(int instance) {
  Logger& logger = g_loggers[instance];
  return logger.exists.load(std::memory_order_acquire) ? &logger : nullptr;
}

void SetLoggerAppender(int instance, int32_t level, IAppender* appender) {
  Logger& logger = g_loggers[instance];
  if (!logger.exists.load(std::memory_order_acquire)) {
    logger.SetLevel(level);
    logger.exists.store(true, std::memory_order_release);
  }
  logger.SetAppender(appender);
}

void DestroyLoggers() {
  for (Logger& logger : g_loggers) logger.exists.store(false, std::memory_order_release);
}

int32_t DefaultLevel() { return g_defaultLevel.load(std::memory_order_relaxed); }

void SetDefaultLevel(int32_t level) { g_defaultLevel.store(level, std::memory_order_relaxed); }

IAppender& ColorConsoleAppenderInstance() {
  static NoDestructor<ColorConsoleAppender> appender(STDERR_FILENO);
  return *appender;
}

void EnsureLogging() {
  {
    std::lock_guard<std::mutex> guard(g_ensureLock);
    if (!GetLogger(kDefaultLogger)) SetLoggerAppender(kDefaultLogger, DefaultLevel(), &ColorConsoleAppenderInstance());
  }
  SetUpLogRing();
}

void FillRecordHeader(LogRecord& record, int32_t severity) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  record.seconds = now.tv_sec;
  record.microseconds = static_cast<uint32_t>(now.tv_nsec / 1000);
  record.severity = severity;
  record.thread = ThreadId();
}

int SetThreadLogTag(const char* text) {
  if (!text) text = "";
  if (std::strncmp(text, t_tag, kThreadTagBytes) == 0) return 0;
  size_t size = strnlen(text, kThreadTagBytes - 1);
  std::memcpy(t_tag, text, size);
  std::memset(t_tag + size, 0, kThreadTagBytes - size);
  return 1;
}

const char* ThreadLogTag() { return t_tag; }

void SaveThreadLogTag(char (&saved)[kThreadTagBytes]) { std::memcpy(saved, t_tag, kThreadTagBytes); }

LogStream& LogStream::operator<<(double value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  Append(buffer, result.ptr - buffer);
  return *this;
}

LogStream& LogStream::operator<<(const void* pointer) {
  char buffer[24] = "0x";
  auto result = std::to_chars(buffer + 2, buffer + sizeof buffer, reinterpret_cast<uintptr_t>(pointer), 16);
  Append(buffer, result.ptr - buffer);
  return *this;
}

void LogStream::Append(const char* data, size_t size) {
  if (size == 0) return;
  if (!heap_.empty()) {
    heap_.append(data, size);
    return;
  }
  // Nothing follows a cut.
  if (cut_) return;
  if (size_ + size <= kInlineBytes) {
    std::memcpy(inline_ + size_, data, size);
    size_ += size;
    return;
  }
  if (growable_) {
    heap_.reserve(2 * (size_ + size));
    heap_.append(inline_, size_);
    heap_.append(data, size);
    return;
  }
  size_t room = kInlineBytes - size_;
  // Cut before a continuation byte so the text stays well-formed.
  while (room > 0 && (static_cast<unsigned char>(data[room]) & 0xC0) == 0x80) --room;
  std::memcpy(inline_ + size_, data, room);
  size_ += room;
  cut_ = true;
}

Statement::~Statement() {
  LogRecord record;
  FillRecordHeader(record, severity_);
  record.line = line_;
  record.file = file_;
  record.function = function_;
  record.message = stream_.view();
  logger_.Write(record);
}

}  // namespace log
}  // namespace brelvox
