#include "core/log_format.h"

#include <cstdio>
#include <ctime>

namespace brelvox::log {

std::string TxtFormatterMilli::format(const LogRecord& record) {
  time_t seconds = static_cast<time_t>(record.seconds);
  struct tm local {};
  localtime_r(&seconds, &local);
  char head[64];
  int length = std::snprintf(head, sizeof head, "%d-%02d-%02d %02d:%02d:%02d.%03u %-5s ", local.tm_year + 1900,
                             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                             record.microseconds / 1000, SeverityName(record.severity));
  std::string line;
  line.reserve(static_cast<size_t>(length) + record.message.size() + 1);
  line.append(head, static_cast<size_t>(length));
  line.append(record.message);
  line.push_back('\n');
  return line;
}

}  // namespace brelvox::log
