/*
 * Accumulates one measured value into four chained levels, where a closed period of one level
 * becomes one entry of the next coarser level. AddValue drives this from the Second level;
 * AddToLevel carries closes onward by recursion and mirrors an open period into levels that are
 * still empty. The view and the three value rings are derived from the selected level's ring,
 * extended by AddValue after a close and rebuilt by SetUnit. Changed rings get a fresh stamp from
 * a counter shared by all histories, which lets assignment skip copying equal rings.
 */
#include "params/statistics.h"

#include <atomic>

namespace brelvox {

namespace {

// The ring that an unknown unit shows.
constinit const CHistoryEntryRing kEmptyRing{};

// Entries that close a period of the level (Minute, Hour, Day).
constexpr uint32_t kCloseAt[4] = {0, 60, 60, 24};

// A NaN never replaces a stored value, and a NaN stored first stays.
double Smaller(double stored, double x) { return stored > x ? x : stored; }
double Larger(double stored, double x) { return x > stored ? x : stored; }

// The last stamp handed out, shared by every history.
constinit std::atomic<uint64_t> lastRingsStamp{0};

}  // namespace

CStatisticsHistory& CStatisticsHistory::operator=(const CStatisticsHistory& other) {
  for (int i = 0; i < 4; ++i) {
    CHistoryLevel& level = levels_[i];
    const CHistoryLevel& from = other.levels_[i];
    level.min = from.min;
    level.max = from.max;
    level.sum = from.sum;
    level.count = from.count;
  }
  unit_ = other.unit_;
  // The aggregates above change with each value and without a new stamp, so they are copied first;
  // stamp 0 means never stamped and matches nothing.
  if (other.ringsStamp_ != 0 && other.ringsStamp_ == ringsStamp_) return *this;
  for (int i = 0; i < 4; ++i) levels_[i].ring.Assign(other.levels_[i].ring);
  view_.Assign(other.view_);
  minValues_.Assign(other.minValues_);
  meanValues_.Assign(other.meanValues_);
  maxValues_.Assign(other.maxValues_);
  ringsStamp_ = other.ringsStamp_;
  return *this;
}

void CStatisticsHistory::StampRings() { ringsStamp_ = lastRingsStamp.fetch_add(1, std::memory_order_relaxed) + 1; }

void CStatisticsHistory::Reset() {
  for (CHistoryLevel& level : levels_) level = CHistoryLevel{};
  view_.Clear();
  minValues_.Clear();
  meanValues_.Clear();
  maxValues_.Clear();
  // If unit_ still held kHistorySecond, SetUnit would return early and the value rings would miss
  // their restart.
  unit_ = 0;
  SetUnit(kHistorySecond);
  StampRings();
}

void CStatisticsHistory::AddToLevel(int index, const CHistoryEntry& entry, uint32_t n) {
  CHistoryLevel& level = levels_[index];
  CHistoryLevel* next = index < kDayLevel ? &levels_[index + 1] : nullptr;
  // An empty level is overwritten, not merged, which discards a mirrored open period or the period
  // just closed.
  if (level.count == 0) {
    level.min = entry.min;
    level.max = entry.max;
    level.sum = entry.mean;
  } else {
    level.min = Smaller(level.min, entry.min);
    level.max = Larger(level.max, entry.max);
    level.sum += entry.mean;
  }
  level.count += n;
  double mean = level.sum;
  if (level.count != 0) {
    mean = level.sum / level.count;
    // Sixty Second entries whose means add up to 120 close a Minute entry with mean 2.
    if (level.count == kCloseAt[index]) {
      const CHistoryEntry closed{level.min, mean, level.max};
      level.ring.Push(closed);
      if (next) AddToLevel(index + 1, closed, 1);
      level.count = 0;
      level.sum = mean;
      return;
    }
  }
  // Mirrors onward, so the very first open second already shows in Minute, Hour and Day.
  if (next && next->count == 0) AddToLevel(index + 1, {level.min, mean, level.max}, 0);
}

CHistoryCounters CStatisticsHistory::AddValue(double value, uint32_t period) {
  CHistoryLevel& second = levels_[kSecondLevel];
  if (second.count == 0) {
    second.min = second.max = second.sum = value;
    second.count = 1;
  } else {
    second.min = Smaller(second.min, value);
    second.max = Larger(second.max, value);
    second.sum += value;
    second.count += 1;
  }

  const CHistoryEntry open = second.Open();
  // A period of 0 or 1 closes an entry with each value.
  if (second.count < period) {
    if (levels_[kMinuteLevel].count == 0) AddToLevel(kMinuteLevel, open, 0);
  } else {
    StampRings();
    second.ring.Push(open);
    AddToLevel(kMinuteLevel, open, 1);
    second.count = 0;
    second.sum = open.mean;
  }

  const CHistoryEntryRing& ring = SelectedRing();
  // The selected ring changes only at a close above, which stamped the rings.
  if (ring.pushed != view_.pushed || ring.pruned != view_.pruned) {
    // One call closes at most one entry per level, so pushing the newest is enough.
    if (ring.count != 0) PushValues(ring.Newest());
    view_.Assign(ring);
  }
  return {ring.pushed, ring.pruned};
}

void CStatisticsHistory::SetUnit(int32_t unit) {
  if (unit == unit_) return;
  // Restarting adds 120 to pushed, so switching to a level with 5 entries raises it by 125.
  StampRings();
  minValues_.Restart();
  meanValues_.Restart();
  maxValues_.Restart();
  unit_ = unit;
  view_.Assign(SelectedRing());
  for (uint32_t i = 0; i < view_.count; ++i) PushValues(view_.items[i]);
}

CHistoryEntry CStatisticsHistory::CurrentEntry() const {
  const CHistoryLevel* level = SelectedLevel();
  return level ? level->Open() : CHistoryEntry{0.0, 0.0, 0.0};
}

const CHistoryLevel* CStatisticsHistory::SelectedLevel() const {
  // Units outside 1 to 4, including the initial 0, select no level.
  return unit_ >= kHistorySecond && unit_ <= kHistoryDay ? &levels_[unit_ - kHistorySecond] : nullptr;
}

const CHistoryEntryRing& CStatisticsHistory::SelectedRing() const {
  const CHistoryLevel* level = SelectedLevel();
  return level ? level->ring : kEmptyRing;
}

void CStatisticsHistory::PushValues(const CHistoryEntry& entry) {
  minValues_.Push(entry.min);
  maxValues_.Push(entry.max);
  meanValues_.Push(entry.mean);
}

}  // namespace brelvox
