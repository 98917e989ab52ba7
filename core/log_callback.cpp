#include "core/log_callback.h"

#include <string>

#include "core/log_format.h"
#include "core/log_ring.h"
#include "core/no_destructor.h"

namespace brelvox::log {

CLogCallbackAppender& CLogCallbackAppender::Instance() {
  static NoDestructor<CLogCallbackAppender> appender;
  return *appender;
}

namespace {
// Set while this thread runs the host's callback.
thread_local bool t_inCallback = false;
}  // namespace

void CLogCallbackAppender::write(const LogRecord& record) {
  // A record the callback itself causes (a library call that logs) goes to
  // the console: waiting for the lock this thread holds would never end.
  if (t_inCallback) return ColorConsoleAppenderInstance().write(record);
  std::lock_guard<std::mutex> guard(lock_);
  if (!callback_) return;
  const char* tag = record.tag ? record.tag : ThreadLogTag();
  std::string_view tagText(tag, strnlen(tag, kThreadTagBytes));
  std::string text;
  if (!tagText.empty() && !record.message.starts_with(tagText)) {
    text.reserve(tagText.size() + record.message.size());
    text.append(tagText);
  }
  AppendLogText(text, record.message);
  struct InCallback {
    InCallback() { t_inCallback = true; }
    ~InCallback() { t_inCallback = false; }
  } inside;
  callback_(record.severity, text.c_str());
}

void CLogCallbackAppender::SetCallback(HostLogCallback callback, int32_t defaultSeverity) {
  std::lock_guard<std::mutex> guard(lock_);
  if (callback == callback_) return;
  callback_ = callback;
  SetLoggerAppender(kDefaultLogger, defaultSeverity, callback ? static_cast<IAppender*>(this)
                                                              : &ColorConsoleAppenderInstance());
  SetUpLogRing();
}

}  // namespace brelvox::log
