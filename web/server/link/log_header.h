// The log header of a connection factory, read and replaced from any thread.
#pragma once

#include <mutex>
#include <string>

namespace brelvox::web {

class LogHeaderText {
 public:
  std::string Get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void Set(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace brelvox::web
