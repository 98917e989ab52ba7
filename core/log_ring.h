// The lock-free record ring through which threads that must not wait (above
// all the audio thread) log. Producers copy a record into a fixed cell and
// never lock, allocate or wait; a full ring drops the new record and counts it.
// Flushing replays the records, in the order their positions were claimed,
// into the default logger with their original time and their writer's tag.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/log.h"

namespace brelvox::log {

class LogRing {
 public:
  static constexpr uint32_t kCapacity = 1024;
  // A cell holds a message of at most 400 bytes and a function name of at
  // most 64; longer texts are cut (at a character boundary). The ring's
  // records are otherwise those of the default logger: the cut is what lets
  // a producer copy into fixed storage and never allocate.
  static constexpr size_t kFunctionBytes = 64;
  static constexpr size_t kMessageBytes = 400;

  struct Entry {
    int64_t seconds;
    uint32_t microseconds;
    int32_t severity;
    uint32_t thread;
    uint32_t line;
    const char* file;
    uint16_t functionSize;
    uint16_t messageSize;
    char function[kFunctionBytes];
    char tag[kThreadTagBytes];
    char message[kMessageBytes];
  };

  // start: the first position, for tests of the 32-bit wrap.
  explicit LogRing(uint32_t start = 0);
  ~LogRing();
  LogRing(const LogRing&) = delete;
  LogRing& operator=(const LogRing&) = delete;

  // Copies the record, with the calling thread's tag when it has none.
  // False when the ring was full (the record is counted as dropped).
  bool Push(const LogRecord& record);
  // Takes the oldest record into out; false when the ring is empty.
  bool Pop(Entry& out);
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

  // Rebuilds a record over an entry taken from the ring.
  static LogRecord RecordOf(const Entry& entry);

 private:
  struct alignas(64) Cell {
    std::atomic<uint32_t> sequence;
    Entry entry;
  };

  Cell* cells_;
  alignas(64) std::atomic<uint32_t> enqueue_;
  alignas(64) std::atomic<uint32_t> dequeue_;
  alignas(64) std::atomic<uint64_t> dropped_{0};
};

// The process-wide ring behind the ring logger.
class CLogCallbackRing {
 public:
  // Replays every record in the ring into the default logger on the calling
  // thread. Does nothing before set-up or while no default logger exists.
  static void Flush();
  static bool Enabled();
  // The ring itself, or null before set-up.
  static LogRing* Ring();
};

// The ring logger's only appender.
class CLogRingAppender : public IAppender {
 public:
  void write(const LogRecord& record) override;
};

// Creates the ring logger (at the default logger's level, 0 without one) with
// CLogRingAppender and the ring storage; nothing when already enabled.
void SetUpLogRing();

}  // namespace brelvox::log
