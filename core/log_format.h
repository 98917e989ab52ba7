// The library's text line for one log record.
#pragma once

#include <string>

#include "core/log.h"

namespace brelvox::log {

class TxtFormatterMilli {
 public:
  // "YYYY-MM-DD HH:MM:SS.mmm SEVER message\n" in local time; milliseconds are
  // truncated, the severity name is left-aligned in five columns.
  static std::string format(const LogRecord& record);
};

}  // namespace brelvox::log
