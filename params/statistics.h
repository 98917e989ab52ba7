// History of one measured value: minimum, mean and maximum per period at four
// resolutions (Second, Minute, Hour, Day), each a ring of the last 120
// periods. Fixed size; no operation allocates.
#pragma once

#include <cstdint>

namespace brelvox {

inline constexpr uint32_t kHistoryRingSize = 120;

// One closed period.
struct CHistoryEntry {
  double min;
  double mean;
  double max;
};

// Counters of a ring as AddValue returns them.
struct CHistoryCounters {
  uint32_t pushed;
  uint32_t pruned;
};

// A ring of the last 120 items. pushed counts every item ever pushed plus 120
// per restart, pruned every item dropped from the front plus 1 per restart;
// both wrap modulo 2^32, so a reader compares its copy through PushedSince
// and PrunedSince.
template <class T>
struct HistoryRingOf {
  static constexpr uint32_t kSize = kHistoryRingSize;
  T items[kHistoryRingSize]{};
  uint32_t head = 0;   // index of the oldest live item
  uint32_t count = 0;  // live items, 0..120
  uint32_t pushed = 0;
  uint32_t pruned = 0;

  // Live item i, 0 the oldest.
  const T& At(uint32_t i) const { return items[(head + i) % kHistoryRingSize]; }
  // The newest live item; the ring must not be empty.
  const T& Newest() const { return At(count - 1); }

  void Push(const T& item) {
    if (count == kHistoryRingSize) {
      ++pruned;
      head = (head + 1) % kHistoryRingSize;
      count = kHistoryRingSize - 1;
    }
    ++pushed;
    items[(head + count) % kHistoryRingSize] = item;
    ++count;
  }
  // Copies the live items of other to positions 0.. (head 0) unless other is
  // this ring, and in every case its counters.
  void Assign(const HistoryRingOf& other) {
    if (&other != this) {
      for (uint32_t i = 0; i < other.count; ++i) items[i] = other.At(i);
      head = 0;
      count = other.count;
    }
    pushed = other.pushed;
    pruned = other.pruned;
  }
  void Clear() { *this = HistoryRingOf{}; }
  // Empties the ring so that no reader's copy matches it incrementally.
  void Restart() {
    RestartCounters();
    head = 0;
    count = 0;
  }
  void RestartCounters() {
    pushed += kHistoryRingSize;
    pruned += 1;
  }
  uint32_t PushedSince(const HistoryRingOf& other) const { return pushed - other.pushed; }
  uint32_t PrunedSince(const HistoryRingOf& other) const { return pruned - other.pruned; }
};

using CHistoryEntryRing = HistoryRingOf<CHistoryEntry>;
using CHistoryRing = HistoryRingOf<double>;

// One resolution: the aggregate of its open period and the ring of closed
// ones. While count is 0, sum holds a mean.
struct CHistoryLevel {
  double min;
  double max;
  double sum;
  uint32_t count;
  CHistoryEntryRing ring;

  // The open period as an entry.
  CHistoryEntry Open() const { return {min, count ? sum / count : sum, max}; }
};

// Resolution numbers of SetUnit.
enum HistoryUnit : int32_t { kHistorySecond = 1, kHistoryMinute = 2, kHistoryHour = 3, kHistoryDay = 4 };

// The resolution for a `history_unit` setting (0 Second, 1 Minute, 2 Hour,
// 3 Day); any other setting selects Second.
inline int32_t HistoryUnitFromSetting(int32_t setting) {
  return setting >= 1 && setting <= 3 ? setting + 1 : kHistorySecond;
}

class CStatisticsHistory {
 public:
  CStatisticsHistory() = default;
  // Aggregates as they are, rings through Assign, and the unit. The rings
  // are skipped when this history already holds the copy of their content.
  CStatisticsHistory(const CStatisticsHistory& other) { *this = other; }
  CStatisticsHistory& operator=(const CStatisticsHistory& other);

  // Everything zero, then SetUnit(1).
  void Reset();
  // Adds one value; period is the number of values per Second entry. Returns
  // the counters of the selected resolution's ring.
  CHistoryCounters AddValue(double value, uint32_t period);
  // Selects the resolution that the view, the value rings and CurrentEntry
  // show; an unknown unit shows nothing.
  void SetUnit(int32_t unit);
  // The open period of the selected resolution; {0, 0, 0} for no resolution.
  CHistoryEntry CurrentEntry() const;

  const CHistoryRing& MinValues() const { return minValues_; }
  const CHistoryRing& MeanValues() const { return meanValues_; }
  const CHistoryRing& MaxValues() const { return maxValues_; }
  int32_t Unit() const { return unit_; }
  // The levels, for readers of the closed entries.
  const CHistoryLevel& Second() const { return levels_[kSecondLevel]; }
  const CHistoryLevel& Minute() const { return levels_[kMinuteLevel]; }
  const CHistoryLevel& Hour() const { return levels_[kHourLevel]; }
  const CHistoryLevel& Day() const { return levels_[kDayLevel]; }
  const CHistoryEntryRing& View() const { return view_; }

 private:
  enum Level : int { kSecondLevel = 0, kMinuteLevel = 1, kHourLevel = 2, kDayLevel = 3 };
  // Adds a closed entry of the level below (n = 1), or mirrors the open
  // period below while this level is empty (n = 0).
  void AddToLevel(int level, const CHistoryEntry& entry, uint32_t n);
  const CHistoryLevel* SelectedLevel() const;
  const CHistoryEntryRing& SelectedRing() const;
  void PushValues(const CHistoryEntry& entry);
  // Marks the rings as changed: a stamp no other content ever had.
  void StampRings();

  CHistoryLevel levels_[4]{};  // Second, Minute, Hour, Day
  CHistoryEntryRing view_{};  // always unrolled (head 0)
  CHistoryRing minValues_{};
  CHistoryRing meanValues_{};
  CHistoryRing maxValues_{};
  int32_t unit_ = 0;
  // Names the content of the rings; equal stamps mean equal rings, 0 none.
  uint64_t ringsStamp_ = 0;
};

// The copy of a live history into the chain's status snapshot.
inline void StageStateCopy(CStatisticsHistory& destination, const CStatisticsHistory& source) {
  destination = source;
}

}  // namespace brelvox
