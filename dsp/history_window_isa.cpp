#include <cstring>

#include "dsp/history_window.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

void RingRead600(HistoryWindow600& window, int32_t n, int32_t start, const HistoryRing600& ring) {
  const int32_t m = n < ring.count ? n : ring.count;
  window.count = m;
  if (start + m <= kHistoryRingEntries) {
    std::memcpy(window.values, ring.entries + start, sizeof(float) * static_cast<size_t>(m));
    return;
  }
  const int32_t tail = kHistoryRingEntries - start;
  std::memcpy(window.values, ring.entries + start, sizeof(float) * static_cast<size_t>(tail));
  std::memcpy(window.values + tail, ring.entries, sizeof(float) * static_cast<size_t>(m - tail));
}

}  // namespace

constinit const HistoryWindowKernels kHistoryWindowKernels{&RingRead600};

}  // namespace brelvox::BRELVOX_ISA_NS
