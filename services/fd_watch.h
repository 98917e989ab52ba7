// A watch on a file descriptor on the update loop: the action runs on the
// update thread each time the descriptor is readable (or writable), until the
// watch is destroyed. The descriptor stays the caller's.
#pragma once

#include <functional>

struct event;
struct event_base;

namespace brelvox::services {

class CFdWatch {
 public:
  enum Kind { kReadable, kWritable };
  CFdWatch(event_base* base, int fd, Kind kind, std::function<void()> action);
  ~CFdWatch();
  // Ends the watch; may be called from the action, unlike the destructor.
  void Stop();
  CFdWatch(const CFdWatch&) = delete;
  CFdWatch& operator=(const CFdWatch&) = delete;

 private:
  static void OnReady(int, short, void* self);
  std::function<void()> action_;
  event* event_ = nullptr;
};

}  // namespace brelvox::services
