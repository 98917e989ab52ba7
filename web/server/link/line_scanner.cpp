#include "web/server/link/line_scanner.h"

#include <cstring>

#include "web/server/task/link_error.h"

namespace brelvox::web {

LineScanner::LineScanner(ConnInstance& connection)
    : connection_(connection), buffer_(std::make_unique<char[]>(kMaxLineBytes)) {}

std::error_code LineScanner::Next(std::string& line) {
  size_t searched = start_;
  for (;;) {
    const void* found = std::memchr(buffer_.get() + searched, '\n', end_ - searched);
    if (found != nullptr) {
      const size_t at = static_cast<const char*>(found) - buffer_.get();
      size_t stop = at;
      if (stop > start_ && buffer_[stop - 1] == '\r') --stop;
      line.assign(buffer_.get() + start_, stop - start_);
      start_ = at + 1;
      return {};
    }
    if (ended_) {
      if (start_ == end_) return MakeError(LinkError::kEndOfStream);
      size_t stop = end_;
      if (buffer_[stop - 1] == '\r') --stop;
      line.assign(buffer_.get() + start_, stop - start_);
      start_ = end_;
      return {};
    }
    searched = end_;
    if (start_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
      searched -= start_;
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == kMaxLineBytes) return MakeError(LinkError::kAnswerTooLong);
    size_t count = 0;
    std::error_code error = connection_.Read(buffer_.get() + end_, kMaxLineBytes - end_, count);
    end_ += count;
    if (Is(error, LinkError::kEndOfStream)) {
      ended_ = true;
    } else if (error) {
      return error;
    }
  }
}

}  // namespace brelvox::web
