// A ring of the last 120 values of a statistics history, with counters that
// let a reader holding an older copy tell what changed since.
#pragma once

#include <array>
#include <cstdint>

namespace brelvox {

struct CHistoryRing {
  static constexpr uint32_t kSize = 120;

  // Element i, oldest first (i below count).
  double At(uint32_t i) const { return values[(head + i) % kSize]; }

  // Appends a value; a full ring drops its oldest value first (pruned + 1).
  void Push(double value) {
    if (count == kSize) {
      ++pruned;
      head = (head + 1) % kSize;
      --count;
    }
    ++pushed;
    values[(head + count) % kSize] = value;
    ++count;
  }
  // The live values of other in order from slot 0, and its counters.
  void Assign(const CHistoryRing& other) {
    if (this != &other) {
      for (uint32_t i = 0; i < other.count; ++i) values[i] = other.At(i);
      head = 0;
      count = other.count;
    }
    pushed = other.pushed;
    pruned = other.pruned;
  }
  void Clear() { *this = CHistoryRing{}; }
  // Empties the ring so that every reader's next report is the whole ring.
  void Restart() {
    RestartCounters();
    head = 0;
    count = 0;
  }
  void RestartCounters() {
    pushed += kSize;
    ++pruned;
  }
  // Counter differences against an older copy, modulo 2^32.
  uint32_t PushedSince(const CHistoryRing& other) const { return pushed - other.pushed; }
  uint32_t PrunedSince(const CHistoryRing& other) const { return pruned - other.pruned; }

  std::array<double, kSize> values{};
  uint32_t head = 0;    // slot of the oldest live value
  uint32_t count = 0;   // live values, 0..120
  uint32_t pushed = 0;  // values ever appended; a restart adds 120
  uint32_t pruned = 0;  // values ever dropped at the front; a restart adds 1
};

}  // namespace brelvox
