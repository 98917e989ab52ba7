// A process-wide set-up shared by several users: the first user's Acquire
// runs the set-up, the last user's Release the clean-up, each under the
// count's lock.
#pragma once

#include <mutex>

namespace brelvox {

class CountedSetup {
 public:
  template <class SetUp>
  void Acquire(SetUp&& setUp) {
    std::lock_guard<std::mutex> hold(lock_);
    if (++uses_ == 1) setUp();
  }
  // A release without a matching acquire has no effect.
  template <class CleanUp>
  void Release(CleanUp&& cleanUp) {
    std::lock_guard<std::mutex> hold(lock_);
    if (uses_ <= 0) return;
    if (--uses_ == 0) cleanUp();
  }
  // Cleans up now, whatever the count, unless nothing is set up.
  template <class CleanUp>
  void ReleaseAll(CleanUp&& cleanUp) {
    std::lock_guard<std::mutex> hold(lock_);
    if (uses_ <= 0) return;
    uses_ = 0;
    cleanUp();
  }
  int Uses() const {
    std::lock_guard<std::mutex> hold(lock_);
    return uses_;
  }

 private:
  mutable std::mutex lock_;
  int uses_ = 0;
};

}  // namespace brelvox
