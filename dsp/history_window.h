// The MPX power history: a ring of the latest 600 results of 100 ms (60 s),
// and the read that copies the newest entries out, oldest first.
#pragma once

#include <cstdint>

#include "core/isa.h"

namespace brelvox {

inline constexpr int kHistoryRingEntries = 600;

struct HistoryRing600 {
  float entries[kHistoryRingEntries];
  int32_t writePosition;  // the slot the next entry goes to
  int32_t count;          // entries written so far, at most 600
};

struct HistoryWindow600 {
  float values[kHistoryRingEntries];
  int32_t count;  // valid values at the start
};

struct HistoryWindowKernels {
  // Copies m = min(n, ring count) entries from slot start on, wrapping from
  // slot 599 to 0, and stores m as the window's count. For the latest n
  // entries the caller passes n at most the count and start = write
  // position - n (+ 600 when negative).
  void (*ringRead600)(HistoryWindow600& window, int32_t n, int32_t start, const HistoryRing600& ring);
};

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::HistoryWindowKernels, kHistoryWindowKernels)
