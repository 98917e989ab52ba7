// Logging: the ten-level severity scale, log records, two logger instances
// (0: default, writes at once; 1: ring, never waits) and the log statements.
#pragma once

#include <atomic>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace brelvox {

// Lower numbers are more severe. 0 as a logger level lets nothing through.
enum LogSeverity : int32_t {
  kNone = 0,
  kFatal = 1,
  kError = 2,
  kWarn = 3,
  kInfo = 4,
  kVerb = 5,
  kVerb2 = 6,
  kVerb3 = 7,
  kVerb4 = 8,
  kVerb5 = 9,
  kDebug = 10,
};

// "FATAL" ... "DEBUG"; "NONE" for every value outside 1..10.
const char* SeverityName(int32_t severity);

namespace log {

inline constexpr int kDefaultLogger = 0;
inline constexpr int kRingLogger = 1;
inline constexpr size_t kThreadTagBytes = 128;

// One log record. The texts are views: the record lives only while it is
// handed to the appenders.
struct LogRecord {
  int64_t seconds = 0;        // since 1970-01-01 00:00:00 UTC
  uint32_t microseconds = 0;  // 0..999999
  int32_t severity = 0;
  uint32_t thread = 0;
  uint32_t line = 0;
  const char* file = nullptr;
  std::string_view function;
  std::string_view message;
  // Log tag of the thread that wrote the record, for records replayed from
  // the ring; null means the tag of the thread that dispatches it.
  const char* tag = nullptr;
};

void FillRecordHeader(LogRecord& record, int32_t severity);

class IAppender {
 public:
  virtual ~IAppender() = default;
  virtual void write(const LogRecord& record) = 0;
};

// A logger instance: a level and at most one appender. Appenders are objects
// of static lifetime, so the appender is exchanged atomically and a concurrent
// dispatch sees the old or the new one, never a dangling one.
class Logger {
 public:
  int32_t Level() const { return level_.load(std::memory_order_relaxed); }
  void SetLevel(int32_t level) { level_.store(level, std::memory_order_relaxed); }
  bool Passes(int32_t severity) const { return severity <= Level(); }
  IAppender* Appender() const { return appender_.load(std::memory_order_acquire); }
  void SetAppender(IAppender* appender) { appender_.store(appender, std::memory_order_release); }
  // Hands the record to the appender when its severity passes the level.
  void Write(const LogRecord& record) const;

  std::atomic<bool> exists{false};

 private:
  std::atomic<int32_t> level_{0};
  std::atomic<IAppender*> appender_{nullptr};
};

// The logger instance, or null when it has not been created.
Logger* GetLogger(int instance);
// Creates the instance with the level when it does not exist (an existing one
// keeps its level), then makes the appender its only appender (none: empty).
void SetLoggerAppender(int instance, int32_t level, IAppender* appender);
// Marks both instances as gone; later log calls find no logger.
void DestroyLoggers();

// Null when the instance is missing or the severity does not pass.
inline Logger* LoggerIfPasses(int instance, int32_t severity) {
  Logger* logger = GetLogger(instance);
  return logger && logger->Passes(severity) ? logger : nullptr;
}

// Process-wide default level (INFO at load); used when the default logger is created.
int32_t DefaultLevel();
void SetDefaultLevel(int32_t level);

// Creates the default logger with the console appender when it is missing,
// then sets up the ring when it is not enabled.
void EnsureLogging();

IAppender& ColorConsoleAppenderInstance();

// Per-thread log tag, at most 127 bytes. Returns 1 when the tag changed.
int SetThreadLogTag(const char* text);
const char* ThreadLogTag();
void SaveThreadLogTag(char (&saved)[kThreadTagBytes]);

// Text collected by a log statement. With growable false (the ring logger)
// it never allocates: text beyond the inline buffer is cut at a character
// boundary.
class LogStream {
 public:
  explicit LogStream(bool growable) : growable_(growable) {}
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  std::string_view view() const { return heap_.empty() ? std::string_view(inline_, size_) : heap_; }

  LogStream& operator<<(std::string_view text) {
    Append(text.data(), text.size());
    return *this;
  }
  LogStream& operator<<(const char* text) { return *this << std::string_view(text ? text : "(null)"); }
  LogStream& operator<<(char* text) { return *this << static_cast<const char*>(text); }
  LogStream& operator<<(const std::string& text) { return *this << std::string_view(text); }
  LogStream& operator<<(char c) {
    Append(&c, 1);
    return *this;
  }
  LogStream& operator<<(bool value) { return *this << (value ? '1' : '0'); }
  template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>)
  LogStream& operator<<(T value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    Append(buffer, result.ptr - buffer);
    return *this;
  }
  // Floating-point numbers as a stream prints them by default (6 significant digits).
  LogStream& operator<<(double value);
  LogStream& operator<<(float value) { return *this << static_cast<double>(value); }
  LogStream& operator<<(const void* pointer);
  // Anything else a standard stream can print; this allocates.
  template <class T>
    requires(!std::is_arithmetic_v<T> && !std::is_pointer_v<T> && !std::is_convertible_v<const T&, std::string_view>)
  LogStream& operator<<(const T& value) {
    std::ostringstream out;
    out << value;
    return *this << out.str();
  }

 private:
  void Append(const char* data, size_t size);

  static constexpr size_t kInlineBytes = 512;
  bool growable_;
  bool cut_ = false;
  size_t size_ = 0;
  char inline_[kInlineBytes];
  std::string heap_;
};

// One log statement: collects the text and writes the record when it ends.
class Statement {
 public:
  Statement(Logger& logger, int32_t severity, const char* file, uint32_t line, const char* function, bool growable)
      : logger_(logger), severity_(severity), file_(file), line_(line), function_(function), stream_(growable) {}
  ~Statement();
  LogStream& stream() { return stream_; }

 private:
  Logger& logger_;
  int32_t severity_;
  const char* file_;
  uint32_t line_;
  const char* function_;
  LogStream stream_;
};

}  // namespace log
}  // namespace brelvox

// Log through the default logger: the record is written at once, on the calling thread.
#define BVX_LOG(severity) BVX_LOG_TO_(::brelvox::log::kDefaultLogger, severity, true)

// Log through the ring logger: never locks, allocates or waits; for the audio thread.
#define BVX_RTLOG(severity) BVX_LOG_TO_(::brelvox::log::kRingLogger, severity, false)

// One statement; the loop runs at most once and only when the record passes.
#define BVX_LOG_TO_(instance, severity, growable)                                                       \
  for (::brelvox::log::Logger* bvx_logger_ = ::brelvox::log::LoggerIfPasses((instance), (severity));    \
       bvx_logger_; bvx_logger_ = nullptr)                                                              \
  ::brelvox::log::Statement(*bvx_logger_, (severity), __FILE__, __LINE__, __func__, (growable)).stream()
