// Tracing providers of the processing-instance tests: one that records every
// event and one that only counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capi/brelvoxa.h"

namespace brelvox::test {

// Records or counts trace events through a C callback struct. Each provider class stores its own
// address as context and a static Write as callback, and Get hands out that struct; Write casts
// the context back to reach the object. Neither Write filters, so level and keyword masks take
// effect only where the caller checks them. The struct lives inside its object and points back to
// it, so the object must outlive every use of the pointer.
struct RecordedTraceEvent {
  std::string name;
  int32_t level;
  uint64_t keyword;
  int32_t opcode;
  std::optional<brelvoxa_activity_id> activity;
  std::optional<brelvoxa_activity_id> related;
  std::string instName;
};

inline bool SameActivity(const brelvoxa_activity_id& a, const brelvoxa_activity_id& b) {
  return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

// A provider enabled for the given level and keyword masks that keeps every
// event it is handed.
class RecordingTraceProvider {
 public:
  RecordingTraceProvider(int32_t level = 5, uint64_t any = 0xff, uint64_t all = 0) {
    provider_.context = this;
    provider_.write_event = &Write;
    provider_.level = level;
    provider_.keyword_any = any;
    provider_.keyword_all = all;
  }
  const brelvoxa_tracing_provider* Get() const { return &provider_; }
  brelvoxa_tracing_provider& Fields() { return provider_; }
  // Returns a copy made under the lock, so a test can iterate over it while other threads still
  // write.
  std::vector<RecordedTraceEvent> Events() const {
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    events_.clear();
  }

 private:
  static void Write(void* context, const char* name, int32_t level, uint64_t keyword, int32_t opcode,
                    const brelvoxa_activity_id* activity, const brelvoxa_activity_id* related, const char* instName) {
    auto* self = static_cast<RecordingTraceProvider*>(context);
    // Copies both strings, so the caller's buffers may go away after the call. Neither may be
    // null, unlike the two identifiers, which stay empty then.
    RecordedTraceEvent event{name, level, keyword, opcode, {}, {}, instName};
    if (activity) event.activity = *activity;
    if (related) event.related = *related;
    // Locked only once the event is built, which keeps the string copies outside the lock.
    std::lock_guard<std::mutex> lock(self->lock_);
    self->events_.push_back(std::move(event));
  }

  brelvoxa_tracing_provider provider_{};
  mutable std::mutex lock_;
  std::vector<RecordedTraceEvent> events_;
};

// An enabled provider whose sink only counts: it neither allocates nor locks.
class CountingTraceProvider {
 public:
  CountingTraceProvider() {
    provider_.context = this;
    provider_.write_event = &Write;
    provider_.level = 5;
    provider_.keyword_any = ~uint64_t{0};
    provider_.keyword_all = 0;
  }
  const brelvoxa_tracing_provider* Get() const { return &provider_; }
  long Count() const { return count_.load(); }

 private:
  static void Write(void* context, const char*, int32_t, uint64_t, int32_t, const brelvoxa_activity_id*,
                    const brelvoxa_activity_id*, const char*) {
    // Relaxed order loses no increment, but a count read by another thread says nothing about
    // other data.
    static_cast<CountingTraceProvider*>(context)->count_.fetch_add(1, std::memory_order_relaxed);
  }
  brelvoxa_tracing_provider provider_{};
  std::atomic<long> count_{0};
};

}  // namespace brelvox::test
