// A stretch of time in which no new thread can start: threads of its own
// take every stack the C library keeps for reuse, and the address space is
// capped a little above what is mapped, far below a thread's stack.
#pragma once

#include <sys/resource.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace brelvox::test {

// The address space the process has mapped, in bytes.
inline rlim_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

class ThreadShortage {
 public:
  ThreadShortage() {
    for (int i = 0; i < 64; ++i) {
      const rlim_t before = MappedBytes();
      holders_.emplace_back([released = released_] { released.wait(); });
      if (MappedBytes() >= before + 4 * 1024 * 1024) break;  // a stack newly mapped
    }
    rlimit low{};
    if (getrlimit(RLIMIT_AS, &saved_) != 0 || MappedBytes() == 0) return;
    low = saved_;
    low.rlim_cur = MappedBytes() + 2 * 1024 * 1024;
    capped_ = setrlimit(RLIMIT_AS, &low) == 0;
  }
  ~ThreadShortage() { End(); }
  ThreadShortage(const ThreadShortage&) = delete;
  ThreadShortage& operator=(const ThreadShortage&) = delete;

  // Whether the cap is in place.
  bool Capped() const { return capped_; }
  // Threads can start again.
  void End() {
    if (capped_) setrlimit(RLIMIT_AS, &saved_);
    capped_ = false;
    if (holders_.empty()) return;
    release_.set_value();
    for (std::thread& holder : holders_) holder.join();
    holders_.clear();
  }

 private:
  rlimit saved_{};
  bool capped_ = false;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::vector<std::thread> holders_;
};

}  // namespace brelvox::test
