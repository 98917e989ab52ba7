// Reads answer lines from a connection through one fixed buffer.
#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "web/server/process_link.h"

namespace brelvox::web {

// Longest line, with its line end.
inline constexpr size_t kMaxLineBytes = 524288;

class LineScanner {
 public:
  explicit LineScanner(ConnInstance& connection);

  // The next line without its "\n" (and a "\r" before it). A last line ended
  // by the end of the stream counts; after it, end of stream. A line that
  // does not fit the buffer: kAnswerTooLong.
  std::error_code Next(std::string& line);

 private:
  ConnInstance& connection_;
  std::unique_ptr<char[]> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
};

}  // namespace brelvox::web
