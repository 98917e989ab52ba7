/*
 * Runs the callbacks of all one-shot timers on a single background thread. Arming stores a
 * callback by deadline and wakes the thread, which sleeps until the earliest deadline, and
 * stopping removes the entry if it is still there. One mutex guards both maps, which must hold the
 * same set of ids.
 */
#include "web/server/task/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace brelvox::web {
namespace {

using Clock = std::chrono::steady_clock;

// Armed timers by deadline; the thread starts with the first one and lives as
// long as the process.
class TimerThread {
 public:
  static TimerThread& Get() {
    static TimerThread* thread = new TimerThread;  // never destroyed: timers may fire at exit
    return *thread;
  }

  uint64_t Add(Clock::time_point deadline, std::function<void()> function) {
    std::lock_guard lock(mutex_);
    const uint64_t id = ++last_id_;
    // The id in the key keeps timers with equal deadlines apart and fires them in the order they
    // were armed.
    deadlines_.emplace(std::make_pair(deadline, id), std::move(function));
    ids_.emplace(id, deadline);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    // The new deadline may be earlier than the one being waited for.
    wake_.notify_one();
    return id;
  }

  bool Remove(uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = ids_.find(id);
    if (found == ids_.end()) return false;
    deadlines_.erase(std::make_pair(found->second, id));
    ids_.erase(found);
    return true;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (deadlines_.empty()) {
        // After any wake-up the loop starts over, so spurious ones and removed timers do no harm.
        wake_.wait(lock);
        continue;
      }
      auto first = deadlines_.begin();
      if (Clock::now() < first->first.first) {
        wake_.wait_until(lock, first->first.first);
        continue;
      }
      std::function<void()> function = std::move(first->second);
      ids_.erase(first->first.second);
      deadlines_.erase(first);
      // Released during the call, so the function can itself arm or stop timers.
      lock.unlock();
      function();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>> deadlines_;
  std::map<uint64_t, Clock::time_point> ids_;
  uint64_t last_id_ = 0;
  std::thread thread_;
};

}  // namespace

void OneShotTimer::Start(Clock::duration delay, std::function<void()> function) {
  Stop();
  id_ = TimerThread::Get().Add(Clock::now() + delay, std::move(function));
}

bool OneShotTimer::Stop() {
  // Ids start at 1, so 0 means not armed.
  if (id_ == 0) return false;
  const bool removed = TimerThread::Get().Remove(id_);
  id_ = 0;
  return removed;
}

}  // namespace brelvox::web
