// A mutex for state shared with the audio thread, which only ever calls
// try_lock and unlock. Other threads wait for it by polling instead of
// sleeping in the kernel, so no unlock ever has a sleeper to wake: the audio
// thread's unlock is one atomic store, never a system call.
#pragma once

#include <immintrin.h>
#include <time.h>

#include <atomic>

namespace brelvox {

class PollingMutex {
 public:
  bool try_lock() noexcept {
    return !locked_.load(std::memory_order_relaxed) && !locked_.exchange(true, std::memory_order_acquire);
  }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }
  // Spins briefly, then polls every 50 us: the audio thread holds the lock
  // for a few microseconds at a time.
  void lock() noexcept {
    for (int spins = 0; !try_lock(); ++spins) {
      if (spins < 100) {
        _mm_pause();
      } else {
        const timespec pause{0, 50'000};
        ::nanosleep(&pause, nullptr);
      }
    }
  }

 private:
  std::atomic<bool> locked_{false};
};

}  // namespace brelvox
