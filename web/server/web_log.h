// The web server's log lines: formatted only when the library's logger would
// record them, then handed to the library's process-wide logger.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "core/log.h"

namespace brelvox::web {

// One argument of a log line, held by reference for the length of the call.
// A class type takes part through `std::string String() const` (its text
// form) and optionally `std::string Literal() const` (its form for "%#v").
class LogArg {
 public:
  enum class Kind { kText, kSigned, kUnsigned, kBool, kPointer, kTextList, kObject };

  LogArg(std::string_view text) : kind_(Kind::kText), text_(text) {}
  LogArg(const std::string& text) : kind_(Kind::kText), text_(text) {}
  LogArg(const char* text) : kind_(Kind::kText), text_(text ? text : "(null)") {}
  LogArg(bool value) : kind_(Kind::kBool), unsigned_(value) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
  LogArg(T value) : kind_(Kind::kSigned), signed_(value) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
  LogArg(T value) : kind_(Kind::kUnsigned), unsigned_(value) {}
  LogArg(const void* pointer) : kind_(Kind::kPointer), pointer_(pointer) {}
  LogArg(const std::vector<std::string>& list) : kind_(Kind::kTextList), pointer_(&list) {}
  LogArg(const std::error_code& error) : kind_(Kind::kText), owned_(error.message()) { text_ = owned_; }
  LogArg(const std::exception& error) : kind_(Kind::kText), text_(error.what()) {}
  template <typename T>
    requires requires(const T& t) {
      { t.String() } -> std::convertible_to<std::string>;
    }
  LogArg(const T& object) : kind_(Kind::kObject), pointer_(&object) {
    text_of_ = [](const void* p) { return std::string(static_cast<const T*>(p)->String()); };
    if constexpr (requires(const T& t) { t.Literal(); })
      literal_of_ = [](const void* p) { return std::string(static_cast<const T*>(p)->Literal()); };
  }

  LogArg(const LogArg&) = delete;
  LogArg& operator=(const LogArg&) = delete;

  // Appends the argument as the verb (with the '#' flag or not) asks.
  void Append(std::string& out, char verb, bool sharp) const;

 private:
  void AppendDefault(std::string& out) const;

  Kind kind_;
  std::string_view text_;
  std::string owned_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  const void* pointer_ = nullptr;
  std::string (*text_of_)(const void*) = nullptr;
  std::string (*literal_of_)(const void*) = nullptr;
};

// Formats with the verbs %s %d %v %q %x %p %w, "%#v" and "%%". A verb without
// an argument gives "%!v(MISSING)", arguments left over "%!(EXTRA …)".
std::string FormatLogText(std::string_view format, std::span<const LogArg> args);

// Appends text in double quotes, escaping \" \\ \n \r \t and writing other
// control bytes as \xNN.
void AppendQuoted(std::string& out, std::string_view text);

// The library logger's level and its writer, seen through the C interface.
int32_t WebLogLevel();
void WebLogWrite(int32_t severity, const std::string& text);

// Logs one line at the severity; nothing is formatted when the library's
// logger would not record it. The level is asked anew for every line.
template <typename... Args>
void WebLog(int32_t severity, std::string_view format, const Args&... args) {
  if (WebLogLevel() < severity) return;
  if constexpr (sizeof...(Args) == 0) {
    WebLogWrite(severity, FormatLogText(format, {}));
  } else {
    const LogArg list[] = {LogArg(args)...};
    WebLogWrite(severity, FormatLogText(format, list));
  }
}

template <typename... Args>
void WebVerbose5(std::string_view format, const Args&... args) {
  WebLog(kVerb5, format, args...);
}

// The receiving side of the library's forwarding appender: records handed in
// under a handle go to the logger registered under it.
class CustomLogger {
 public:
  virtual ~CustomLogger() = default;
  virtual void Log(int32_t severity, const std::string& text) = 0;
};

// Registers a logger and gives its handle (never 0, never reused).
uintptr_t RegisterCustomLogger(std::shared_ptr<CustomLogger> logger);

}  // namespace brelvox::web

extern "C" {
// Hands one record to the logger registered under the handle (a copy of the
// text); an unknown handle drops it.
void PLOG_CustomLog(uintptr_t handle, int32_t severity, const char* text);
// Releases the handle; later records under it are dropped.
void PLOG_CustomLog_Close(uintptr_t handle);
}
