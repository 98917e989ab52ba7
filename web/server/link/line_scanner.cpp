#include "web/server/link/line_scanner.h"

#include <algorithm>
#include <cstring>

#include "web/server/task/link_error.h"

namespace brelvox::web {

namespace {
constexpr size_t kFirstBufferBytes = 64 << 10;
}  // namespace

LineScanner::LineScanner(ConnInstance& connection) : connection_(connection), buffer_(kFirstBufferBytes) {}

std::error_code LineScanner::Next(std::string& line) {
  // A buffer grown for a long line goes back to its first size once what is
  // left unread fits in half of it.
  if (buffer_.size() > kFirstBufferBytes && end_ - start_ <= kFirstBufferBytes / 2) {
    std::vector<char> first(kFirstBufferBytes);
    std::memcpy(first.data(), buffer_.data() + start_, end_ - start_);
    buffer_.swap(first);
    end_ -= start_;
    start_ = 0;
  }
  size_t searched = start_;
  for (;;) {
    const void* found = std::memchr(buffer_.data() + searched, '\n', end_ - searched);
    if (found != nullptr) {
      const size_t at = static_cast<const char*>(found) - buffer_.data();
      size_t stop = at;
      if (stop > start_ && buffer_[stop - 1] == '\r') --stop;
      line.assign(buffer_.data() + start_, stop - start_);
      start_ = at + 1;
      return {};
    }
    if (ended_) {
      if (start_ == end_) return MakeError(LinkError::kEndOfStream);
      size_t stop = end_;
      if (buffer_[stop - 1] == '\r') --stop;
      line.assign(buffer_.data() + start_, stop - start_);
      start_ = end_;
      return {};
    }
    searched = end_;
    if (start_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      searched -= start_;
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == buffer_.size()) {
      if (end_ == kMaxAnswerLineBytes) return MakeError(LinkError::kAnswerTooLong);
      buffer_.resize(std::min(2 * buffer_.size(), kMaxAnswerLineBytes));
    }
    size_t count = 0;
    std::error_code error = connection_.Read(buffer_.data() + end_, buffer_.size() - end_, count);
    end_ += count;
    if (Is(error, LinkError::kEndOfStream)) {
      ended_ = true;
    } else if (error) {
      return error;
    }
  }
}

}  // namespace brelvox::web
