#include "dsp/history_window.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/cpu.h"

namespace brelvox {
namespace {

// A ring after `written` entries 1, 2, 3, ... by the owner's rule.
std::unique_ptr<HistoryRing600> RingAfter(int written) {
  auto ring = std::make_unique<HistoryRing600>();
  *ring = {};
  for (int i = 1; i <= written; ++i) {
    ring->entries[ring->writePosition] = float(i);
    ring->writePosition = (ring->writePosition + 1) % kHistoryRingEntries;
    if (ring->count < kHistoryRingEntries) ++ring->count;
  }
  return ring;
}

TEST(RingRead600, LatestEntriesOldestFirst) {
  const struct {
    int written;  // entries the owner wrote
    int32_t n;    // entries asked for
    int32_t expectedCount;
  } cases[] = {
      {0, 0, 0},        // nothing
      {50, 0, 0},       // n = 0 copies nothing
      {50, 10, 10},     // within the first run
      {50, 80, 50},     // more than the ring holds: the valid entries only
      {700, 150, 150},  // the window crosses slot 599
      {1200, 600, 600}, // the whole ring, wrapped
  };
  const HistoryWindowKernels& k = BRELVOX_ISA_TABLE(kHistoryWindowKernels, SelectedBuild());
  for (const auto& c : cases) {
    const auto ring = RingAfter(c.written);
    const int32_t n = c.n < ring->count ? c.n : ring->count;
    int32_t start = ring->writePosition - c.n;
    if (start < 0) start += kHistoryRingEntries;
    auto window = std::make_unique<HistoryWindow600>();
    window->count = -1;
    k.ringRead600(*window, c.n, c.n <= ring->count ? start : 0, *ring);
    ASSERT_EQ(window->count, c.expectedCount) << c.written << " " << c.n;
    // Entries with values written - n + 1 .. written, or 1 .. count.
    const int first = c.n <= ring->count ? c.written - n + 1 : 1;
    for (int i = 0; i < window->count; ++i) ASSERT_EQ(window->values[i], float(first + i)) << c.written << " " << i;
  }
}

}  // namespace
}  // namespace brelvox
