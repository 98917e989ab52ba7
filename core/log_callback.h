// Hands the default logger's records to the host's log callback.
#pragma once

#include <mutex>

#include "core/log.h"

namespace brelvox::log {

using HostLogCallback = void (*)(int32_t severity, const char* text);

class CLogCallbackAppender : public IAppender {
 public:
  // The process-wide appender (no callback at load).
  static CLogCallbackAppender& Instance();

  // Calls the callback with the severity and the message, prefixed with the
  // writer's log tag unless the message already begins with it. Serialised:
  // the callback never runs on two threads at once.
  void write(const LogRecord& record) override;

  // Installs or removes the callback. A different callback makes this
  // appender (or, for none, the console appender) the default logger's only
  // appender, creating the logger at defaultSeverity, and sets up the ring.
  void SetCallback(HostLogCallback callback, int32_t defaultSeverity);

 private:
  std::mutex lock_;
  HostLogCallback callback_ = nullptr;
};

}  // namespace brelvox::log
