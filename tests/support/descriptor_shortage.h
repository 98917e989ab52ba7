// A stretch of time in which the process has no free descriptor: the limit
// is lowered to a few above the lowest free one and those few are taken.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace brelvox::test {

class DescriptorShortage {
 public:
  DescriptorShortage() {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    const int probe = dup(0);
    if (probe < 0) return;
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(probe + 4);
    close(probe);
    fillers_.reserve(4);
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) return;
    lowered_ = true;
    for (int fd; (fd = dup(0)) >= 0;) fillers_.push_back(fd);
  }
  ~DescriptorShortage() { End(); }
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

  // Whether the limit is lowered.
  bool Lowered() const { return lowered_; }
  // Descriptors are free again.
  void End() {
    for (int fd : fillers_) close(fd);
    fillers_.clear();
    if (lowered_) setrlimit(RLIMIT_NOFILE, &saved_);
    lowered_ = false;
  }

 private:
  rlimit saved_{};
  bool lowered_ = false;
  std::vector<int> fillers_;
};

}  // namespace brelvox::test
