// The library's text line for one log record.
#pragma once

#include <string>
#include <string_view>

#include "core/log.h"

namespace brelvox::log {

// Appends message to line as one line: a line feed, a carriage return and
// the other control bytes but the tab (the C1 controls in UTF-8 among them,
// as their two bytes) are written as \n, \r and \xNN, so that outside text
// in a message cannot start a line of its own or reach a terminal as a
// control sequence.
void AppendLogText(std::string& line, std::string_view message);

class TxtFormatterMilli {
 public:
  // "YYYY-MM-DD HH:MM:SS.mmm SEVER message\n" in local time; milliseconds are
  // truncated, the severity name is left-aligned in five columns.
  static std::string format(const LogRecord& record);
};

}  // namespace brelvox::log
