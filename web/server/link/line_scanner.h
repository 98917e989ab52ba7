// Reads answer lines from a connection through one buffer that grows to the
// longest line.
#pragma once

#include <string>
#include <system_error>
#include <vector>

#include "web/server/process_link.h"

namespace brelvox::web {

// Longest answer line, with its line end: an instance's whole document
// (a state of up to 4 MiB and thousands of presets listed) passes 512 KiB, the
// bound of a request line.
inline constexpr size_t kMaxAnswerLineBytes = size_t(16) << 20;

class LineScanner {
 public:
  explicit LineScanner(ConnInstance& connection);

  // The next line without its "\n" (and a "\r" before it). A last line ended
  // by the end of the stream counts; after it, end of stream. A line that
  // does not fit the buffer: kAnswerTooLong.
  std::error_code Next(std::string& line);

 private:
  ConnInstance& connection_;
  std::vector<char> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
};

}  // namespace brelvox::web
