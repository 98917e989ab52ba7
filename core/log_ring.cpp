#include "core/log_ring.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "core/no_destructor.h"

namespace brelvox::log {

namespace {

// Copies at most capacity bytes, never ending inside a UTF-8 sequence.
uint16_t CopyCut(char* destination, size_t capacity, std::string_view text) {
  size_t size = text.size();
  if (size > capacity) {
    size = capacity;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  }
  if (size > 0) std::memcpy(destination, text.data(), size);
  return static_cast<uint16_t>(size);
}

}  // namespace

LogRing::LogRing(uint32_t start) : enqueue_(start), dequeue_(start) {
  cells_ = static_cast<Cell*>(::operator new[](sizeof(Cell) * kCapacity, std::align_val_t(64)));
  for (uint32_t i = 0; i < kCapacity; ++i) {
    Cell* cell = new (&cells_[i]) Cell;
    // The cell that position p uses starts free for that position.
    cell->sequence.store(start + ((i - start) & (kCapacity - 1)), std::memory_order_relaxed);
  }
}

LogRing::~LogRing() {
  for (uint32_t i = 0; i < kCapacity; ++i) cells_[i].~Cell();
  ::operator delete[](cells_, std::align_val_t(64));
}

bool LogRing::Push(const LogRecord& record) {
  uint32_t position = enqueue_.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = cells_[position & (kCapacity - 1)];
    uint32_t sequence = cell.sequence.load(std::memory_order_acquire);
    int32_t difference = static_cast<int32_t>(sequence - position);
    if (difference == 0) {
      if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_seq_cst)) {
        Entry& entry = cell.entry;
        entry.seconds = record.seconds;
        entry.microseconds = record.microseconds;
        entry.severity = record.severity;
        entry.thread = record.thread;
        entry.line = record.line;
        entry.file = record.file;
        entry.functionSize = CopyCut(entry.function, kFunctionBytes, record.function);
        entry.messageSize = CopyCut(entry.message, kMessageBytes, record.message);
        const char* tag = record.tag ? record.tag : ThreadLogTag();
        size_t tagSize = strnlen(tag, kThreadTagBytes - 1);
        std::memcpy(entry.tag, tag, tagSize);
        entry.tag[tagSize] = '\0';
        cell.sequence.store(position + 1, std::memory_order_release);
        return true;
      }
    } else if (difference < 0) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    } else {
      position = enqueue_.load(std::memory_order_relaxed);
    }
  }
}

bool LogRing::Pop(Entry& out) {
  uint32_t position = dequeue_.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = cells_[position & (kCapacity - 1)];
    uint32_t sequence = cell.sequence.load(std::memory_order_acquire);
    int32_t difference = static_cast<int32_t>(sequence - (position + 1));
    if (difference == 0) {
      if (dequeue_.compare_exchange_weak(position, position + 1, std::memory_order_seq_cst)) {
        out = cell.entry;
        cell.sequence.store(position + kCapacity, std::memory_order_release);
        return true;
      }
    } else if (difference < 0) {
      return false;
    } else {
      position = dequeue_.load(std::memory_order_relaxed);
    }
  }
}

LogRecord LogRing::RecordOf(const Entry& entry) {
  LogRecord record;
  record.seconds = entry.seconds;
  record.microseconds = entry.microseconds;
  record.severity = entry.severity;
  record.thread = entry.thread;
  record.line = entry.line;
  record.file = entry.file;
  record.function = std::string_view(entry.function, entry.functionSize);
  record.message = std::string_view(entry.message, entry.messageSize);
  record.tag = entry.tag;
  return record;
}

namespace {

std::atomic<LogRing*> g_ring{nullptr};
std::mutex g_setupLock;
NoDestructor<CLogRingAppender> g_ringAppender;

// Releases the ring when the library is unloaded; records still in it are never written.
struct RingRelease {
  ~RingRelease() { delete g_ring.exchange(nullptr, std::memory_order_acq_rel); }
} g_ringRelease;

}  // namespace

LogRing* CLogCallbackRing::Ring() { return g_ring.load(std::memory_order_acquire); }

bool CLogCallbackRing::Enabled() { return Ring() != nullptr; }

void CLogCallbackRing::Flush() {
  LogRing* ring = Ring();
  Logger* logger = GetLogger(kDefaultLogger);
  if (!ring || !logger) return;
  LogRing::Entry entry;
  while (ring->Pop(entry)) logger->Write(LogRing::RecordOf(entry));
}

void CLogRingAppender::write(const LogRecord& record) {
  if (LogRing* ring = CLogCallbackRing::Ring()) ring->Push(record);
}

void SetUpLogRing() {
  std::lock_guard<std::mutex> guard(g_setupLock);
  if (CLogCallbackRing::Enabled()) return;
  Logger* defaultLogger = GetLogger(kDefaultLogger);
  SetLoggerAppender(kRingLogger, defaultLogger ? defaultLogger->Level() : 0, g_ringAppender.get());
  g_ring.store(new LogRing(), std::memory_order_release);
}

}  // namespace brelvox::log
