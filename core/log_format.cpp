#include "core/log_format.h"

#include <cstdio>
#include <ctime>

namespace brelvox::log {

void AppendLogText(std::string& line, std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [&line](unsigned char byte) {
    const char escaped[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    line.append(escaped, 4);
  };
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    const auto byte = static_cast<unsigned char>(c);
    const auto next = i + 1 < message.size() ? static_cast<unsigned char>(message[i + 1]) : 0;
    if (byte == 0xC2 && (next & 0xE0) == 0x80) {
      // U+0080 .. U+009F, the C1 controls (CSI among them), in UTF-8.
      escape(byte);
      escape(next);
      ++i;
    } else if ((byte >= 0x20 && byte != 0x7F) || c == '\t') {
      line.push_back(c);
    } else if (c == '\n') {
      line.append("\\n");
    } else if (c == '\r') {
      line.append("\\r");
    } else {
      escape(byte);
    }
  }
}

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
  AppendLogText(line, record.message);
  line.push_back('\n');
  return line;
}

}  // namespace brelvox::log
