/*
 * Tests how single values become a history at four resolutions and how that history reaches a
 * status record. AddValue closes a Second entry after a given number of values; 60 of those close
 * a Minute, 60 minutes an Hour and 24 hours a Day. The selected unit decides which level fills the
 * three value rings for minimum, mean and maximum. Their pushed and pruned counters tell a reader
 * what it has missed, so the tests follow the counters as closely as the values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "params/statistics.h"
#include "params/statistics_status.h"

namespace brelvox {
namespace {

// Reset is part of the setup, because the expected counters start from the values it leaves.
std::unique_ptr<CStatisticsHistory> FreshHistory() {
  auto history = std::make_unique<CStatisticsHistory>();
  history->Reset();
  return history;
}

// The order is minimum, mean, maximum. A NaN would fail these comparisons even against NaN, so the
// NaN test checks its entries itself.
void ExpectEntry(const CHistoryEntry& entry, double min, double mean, double max) {
  EXPECT_DOUBLE_EQ(entry.min, min);
  EXPECT_DOUBLE_EQ(entry.mean, mean);
  EXPECT_DOUBLE_EQ(entry.max, max);
}

// Reads through At, oldest value first, so the result does not depend on where the ring's head
// stands.
std::vector<double> LiveValues(const CHistoryRing& ring) {
  std::vector<double> values;
  for (uint32_t i = 0; i < ring.count; ++i) values.push_back(ring.At(i));
  return values;
}

TEST(StatisticsHistory, ResetLeavesEmptyRingsWithRestartedValueCounters) {
  auto history = FreshHistory();
  EXPECT_EQ(history->Unit(), kHistorySecond);
  for (const CHistoryLevel* level : {&history->Second(), &history->Minute(), &history->Hour(), &history->Day()})
    EXPECT_EQ(level->ring.count, 0u);
  for (const CHistoryRing* ring : {&history->MinValues(), &history->MeanValues(), &history->MaxValues()}) {
    EXPECT_EQ(ring->count, 0u);
    // A restart moves the value counters on by a whole ring and one drop instead of zeroing them.
    // Starting from 0 that gives 120 and 1.
    EXPECT_EQ(ring->pushed, 120u);
    EXPECT_EQ(ring->pruned, 1u);
  }
  ExpectEntry(history->CurrentEntry(), 0, 0, 0);
}

TEST(StatisticsHistory, AFirstValueIsMirroredByEveryEmptyLevel) {
  auto history = FreshHistory();
  // One value out of ten leaves the second open. A level without entries shows what the level
  // below it has, so the same value appears at each resolution and nothing is stored yet.
  history->AddValue(-23.5, 10);
  for (int32_t unit = kHistorySecond; unit <= kHistoryDay; ++unit) {
    history->SetUnit(unit);
    ExpectEntry(history->CurrentEntry(), -23.5, -23.5, -23.5);
  }
  for (const CHistoryLevel* level : {&history->Second(), &history->Minute(), &history->Hour(), &history->Day()})
    EXPECT_EQ(level->ring.count, 0u);
}

TEST(StatisticsHistory, TenValuesCloseOneSecondEntry) {
  auto history = FreshHistory();
  CHistoryCounters counters{};
  // The mean is 55 / 10 = 5.5. The tenth value closes the period, and the counters returned by
  // that call match those of the Second ring.
  for (int v = 1; v <= 10; ++v) counters = history->AddValue(v, 10);
  const CHistoryEntryRing& ring = history->Second().ring;
  ASSERT_EQ(ring.count, 1u);
  EXPECT_EQ(ring.pushed, 1u);
  ExpectEntry(ring.At(0), 1, 5.5, 10);
  EXPECT_EQ(counters.pushed, 1u);
  EXPECT_EQ(counters.pruned, 0u);
  const struct {
    const CHistoryRing& ring;
    double value;
  } rings[] = {{history->MinValues(), 1}, {history->MaxValues(), 10}, {history->MeanValues(), 5.5}};
  for (const auto& r : rings) {
    EXPECT_EQ(LiveValues(r.ring), std::vector<double>{r.value});
    // 120 from the reset plus one push. The Second ring shows 1 because its own counter started at
    // 0.
    EXPECT_EQ(r.ring.pushed, 121u);
  }
}

// A period of 0 behaves like 1: each value closes its own entry.
TEST(StatisticsHistory, PeriodsOfZeroAndOneCloseOnEveryValue) {
  for (uint32_t period : {0u, 1u}) {
    auto history = FreshHistory();
    for (int v = 0; v < 3; ++v) history->AddValue(v, period);
    EXPECT_EQ(history->Second().ring.count, 3u) << period;
    EXPECT_EQ(LiveValues(history->MeanValues()), (std::vector<double>{0, 1, 2}));
  }
}

TEST(StatisticsHistory, AFullRingDropsItsOldestEntry) {
  auto history = FreshHistory();
  // One more than the 120 entries a ring holds, so value 0 is dropped and value 1 becomes the
  // oldest.
  for (int v = 0; v < 121; ++v) history->AddValue(v, 1);
  const CHistoryEntryRing& ring = history->Second().ring;
  EXPECT_EQ(ring.count, 120u);
  EXPECT_EQ(ring.pushed, 121u);
  EXPECT_EQ(ring.pruned, 1u);
  EXPECT_EQ(ring.At(0).mean, 1.0);
  EXPECT_EQ(ring.Newest().mean, 120.0);
  const CHistoryRing& values = history->MeanValues();
  EXPECT_EQ(values.count, 120u);
  // The value rings move in step with the entry ring, on top of the 120 and 1 left by the reset.
  EXPECT_EQ(values.pushed, 120u + 121u);
  EXPECT_EQ(values.pruned, 1u + 1u);
  EXPECT_EQ(values.At(0), 1.0);
}

TEST(StatisticsHistory, UpperLevelsAverageTheMeansBelowThem) {
  // One value per Second entry: value i at second i.
  auto history = FreshHistory();
  // The mean of 0 to 59 is 1770 / 60 = 29.5.
  for (int i = 0; i < 60; ++i) history->AddValue(i, 1);
  ASSERT_EQ(history->Minute().ring.count, 1u);
  ExpectEntry(history->Minute().ring.At(0), 0, 29.5, 59);

  // An hour of minutes; each Second entry's mean weighs the same whatever
  // its value count, so a period of two values still averages the means.
  history = FreshHistory();
  for (int minute = 0; minute < 60; ++minute)
    for (int second = 0; second < 60; ++second) {
      // The two values give a Second entry with minimum m, mean m + 1 and maximum m + 2 in minute
      // m. Over the hour that makes the minimum 0, the maximum 59 + 2 = 61, and the mean of 1 to
      // 60, which is 30.5.
      history->AddValue(minute, 2);
      history->AddValue(minute + 2, 2);
    }
  ASSERT_EQ(history->Hour().ring.count, 1u);
  ExpectEntry(history->Hour().ring.At(0), 0, 30.5, 61);
  // Closing an hour does not take its minutes out of their ring.
  EXPECT_EQ(history->Minute().ring.count, 60u);

  history = FreshHistory();
  // Hour h holds just the value h, so the day's mean is that of 0 to 23, which is 11.5.
  for (int hour = 0; hour < 24; ++hour)
    for (int i = 0; i < 3600; ++i) history->AddValue(hour, 1);
  ASSERT_EQ(history->Day().ring.count, 1u);
  ExpectEntry(history->Day().ring.At(0), 0, 11.5, 23);
  EXPECT_EQ(history->Hour().ring.count, 24u);
}

TEST(StatisticsHistory, CurrentEntryOfAnEmptyLevelShowsThePartialPeriodBelow) {
  auto history = FreshHistory();
  for (int i = 0; i < 3; ++i) history->AddValue(10.0 * i, 1);  // Second entries 0, 10, 20
  history->AddValue(7, 10);                                   // open second period
  history->SetUnit(kHistoryMinute);
  // The mean of the closed seconds 0, 10 and 20. The 7 in the open second is left out until that
  // period closes.
  ExpectEntry(history->CurrentEntry(), 0, 10, 20);
  history->SetUnit(kHistoryHour);
  // There is no Minute entry to summarise, so the hour shows the same partial minute.
  ExpectEntry(history->CurrentEntry(), 0, 10, 20);
  history->SetUnit(kHistorySecond);
  // At the lowest level the open period itself is shown, and it holds a single value.
  ExpectEntry(history->CurrentEntry(), 7, 7, 7);
}

TEST(StatisticsHistory, SetUnitRefillsTheValueRingsFromTheSelectedResolution) {
  auto history = FreshHistory();
  // Minute m receives m * 100 to m * 100 + 59, so its minimum, mean and maximum are easy to tell
  // apart from those of its neighbours.
  for (int minute = 0; minute < 5; ++minute)
    for (int i = 0; i < 60; ++i) history->AddValue(minute * 100 + i, 1);
  ASSERT_EQ(history->Minute().ring.count, 5u);
  const uint32_t pushed = history->MinValues().pushed;
  const uint32_t pruned = history->MinValues().pruned;

  // Selecting the unit already in use must leave the counters alone, or a reader would be sent the
  // whole ring again for nothing.
  history->SetUnit(kHistorySecond);  // the current unit: nothing moves
  EXPECT_EQ(history->MinValues().pushed, pushed);
  EXPECT_EQ(history->MinValues().pruned, pruned);

  history->SetUnit(kHistoryMinute);
  EXPECT_EQ(LiveValues(history->MinValues()), (std::vector<double>{0, 100, 200, 300, 400}));
  EXPECT_EQ(LiveValues(history->MaxValues()), (std::vector<double>{59, 159, 259, 359, 459}));
  EXPECT_EQ(LiveValues(history->MeanValues()), (std::vector<double>{29.5, 129.5, 229.5, 329.5, 429.5}));
  for (const CHistoryRing* ring : {&history->MinValues(), &history->MeanValues(), &history->MaxValues()}) {
    // A restart adds 120 and the refill pushes five minutes, giving 125. The refill drops nothing,
    // so pruned rises by the restart's 1 alone.
    EXPECT_EQ(ring->pushed, pushed + 125);
    EXPECT_EQ(ring->pruned, pruned + 1);
  }
  EXPECT_EQ(history->View().count, 5u);
  EXPECT_EQ(history->View().head, 0u);
}

// With a unit outside 1 to 4 the view and the value rings are empty, but the levels go on
// collecting. Returning to seconds brings back the value added in between.
TEST(StatisticsHistory, AnUnknownUnitShowsNothingWhileValuesAccumulate) {
  for (int32_t unit : {0, 5, -1}) {
    SCOPED_TRACE(unit);
    auto history = FreshHistory();
    history->AddValue(1, 1);
    history->SetUnit(unit);
    history->AddValue(2, 1);
    EXPECT_EQ(history->View().count, 0u);
    EXPECT_EQ(history->MeanValues().count, 0u);
    ExpectEntry(history->CurrentEntry(), 0, 0, 0);
    history->SetUnit(kHistorySecond);
    EXPECT_EQ(LiveValues(history->MeanValues()), (std::vector<double>{1, 2}));
  }
}

TEST(StatisticsHistory, NaNNeverReplacesAStoredExtremeButSpoilsTheMean) {
  auto history = FreshHistory();
  // The first value of a period becomes both its minimum and its maximum. Comparisons with NaN are
  // false, so neither -5 nor 5 takes its place.
  history->AddValue(NAN, 3);
  history->AddValue(-5, 3);
  history->AddValue(5, 3);
  CHistoryEntry first = history->Second().ring.At(0);
  EXPECT_TRUE(std::isnan(first.min) && std::isnan(first.mean) && std::isnan(first.max));

  history->AddValue(2, 3);
  // Here the NaN comes second. It fails the comparisons and leaves 2 and 4 as the extremes, but it
  // enters the sum and makes the mean NaN.
  history->AddValue(NAN, 3);
  history->AddValue(4, 3);
  CHistoryEntry second = history->Second().ring.At(1);
  EXPECT_EQ(second.min, 2);
  EXPECT_EQ(second.max, 4);
  EXPECT_TRUE(std::isnan(second.mean));
}

TEST(HistoryRing, CountersWrapAndRestartsForceAWholeResend) {
  CHistoryRing live{};
  // Sixteen pushes below the wrap to 0. After 20 pushes the counter stands at 4, and the unsigned
  // difference is still 20.
  live.pushed = 0xFFFFFFF0u;
  CHistoryRing client = live;
  for (int i = 0; i < 20; ++i) live.Push(i);
  EXPECT_EQ(live.PushedSince(client), 20u);
  EXPECT_EQ(live.PrunedSince(client), 0u);

  // Assigning takes over the counters as well, so the two rings are level again.
  client.Assign(live);
  EXPECT_EQ(live.PushedSince(client), 0u);
  live.Restart();
  EXPECT_EQ(live.count, 0u);
  // A lag of 120 is a full ring, more than a reader could make up from a few pushed values, so it
  // has to take the whole content.
  EXPECT_EQ(live.PushedSince(client), 120u);
  EXPECT_EQ(live.PrunedSince(client), 1u);
  live.RestartCounters();
  // Restarting the counters adds another 120 to the lag left by the restart before it.
  EXPECT_EQ(live.PushedSince(client), 240u);

  // Clear sets the counters to 0, unlike a restart, which moves them forward.
  live.Clear();
  EXPECT_EQ(live.pushed, 0u);
  EXPECT_EQ(live.pruned, 0u);
  EXPECT_EQ(live.count, 0u);
}

TEST(StatisticsHistory, CopyUnrollsEveryRing) {
  auto history = FreshHistory();
  // 130 values are ten more than a ring holds, so the head moves away from 0, and the copy has
  // something to unroll.
  for (int i = 0; i < 130; ++i) history->AddValue(i, 1);  // the Second ring wraps
  ASSERT_NE(history->Second().ring.head, 0u);
  auto copy = std::make_unique<CStatisticsHistory>();
  StageStateCopy(*copy, *history);
  const CHistoryEntryRing& from = history->Second().ring;
  const CHistoryEntryRing& to = copy->Second().ring;
  EXPECT_EQ(to.head, 0u);
  ASSERT_EQ(to.count, from.count);
  EXPECT_EQ(to.pushed, from.pushed);
  EXPECT_EQ(to.pruned, from.pruned);
  // The copy is read by raw position and the source through At, which proves that the copy lies
  // oldest first from index 0.
  for (uint32_t i = 0; i < to.count; ++i) EXPECT_EQ(to.items[i].mean, from.At(i).mean);
  EXPECT_EQ(LiveValues(copy->MeanValues()), LiveValues(history->MeanValues()));
  EXPECT_EQ(copy->Unit(), history->Unit());
  // The copy goes on as the original does.
  history->AddValue(500, 1);
  // The same value is added to both, to show that the open periods and counters were carried over
  // and not just the visible rings.
  copy->AddValue(500, 1);
  EXPECT_EQ(LiveValues(copy->MeanValues()), LiveValues(history->MeanValues()));
  EXPECT_EQ(copy->MeanValues().pushed, history->MeanValues().pushed);
}

// Everything a reader of a copy sees, compared with the original.
void ExpectSameReading(const CStatisticsHistory& copy, const CStatisticsHistory& original, const char* step) {
  SCOPED_TRACE(step);
  EXPECT_EQ(copy.Unit(), original.Unit());
  const CHistoryEntry a = copy.CurrentEntry();
  const CHistoryEntry b = original.CurrentEntry();
  ExpectEntry(a, b.min, b.mean, b.max);
  // The Second and Minute levels are compared entry by entry; the upper two are not compared
  // directly.
  for (const auto& [to, from] : {std::pair{&copy.Second(), &original.Second()}, {&copy.Minute(), &original.Minute()}}) {
    ASSERT_EQ(to->ring.count, from->ring.count);
    EXPECT_EQ(to->ring.pushed, from->ring.pushed);
    for (uint32_t i = 0; i < to->ring.count; ++i) EXPECT_EQ(to->ring.At(i).mean, from->ring.At(i).mean);
  }
  ASSERT_EQ(copy.View().count, original.View().count);
  for (uint32_t i = 0; i < copy.View().count; ++i) EXPECT_EQ(copy.View().At(i).max, original.View().At(i).max);
  EXPECT_EQ(LiveValues(copy.MinValues()), LiveValues(original.MinValues()));
  EXPECT_EQ(LiveValues(copy.MeanValues()), LiveValues(original.MeanValues()));
  EXPECT_EQ(LiveValues(copy.MaxValues()), LiveValues(original.MaxValues()));
  EXPECT_EQ(copy.MeanValues().pushed, original.MeanValues().pushed);
}

// A snapshot copied again and again (as the chain publishes it) shows its
// source after every kind of change between two copies.
TEST(StatisticsHistory, RepeatedCopiesFollowTheSource) {
  auto history = FreshHistory();
  // The same number of values gives the same counters. A copy that judged by counters alone would
  // keep the other source's data at the end of this test.
  auto twin = FreshHistory();  // as many values as history, other values
  auto copy = std::make_unique<CStatisticsHistory>();
  for (int i = 0; i < 25; ++i) {
    history->AddValue(i, 10);
    twin->AddValue(-3 * i, 10);
  }
  StageStateCopy(*copy, *history);
  ExpectSameReading(*copy, *history, "first copy");
  // Some steps change the source and some the copy. A change made to the copy must be overwritten
  // by the next copying, even if the source stood still.
  const struct {
    const char* step;
    void (*change)(CStatisticsHistory& source, CStatisticsHistory& copy);
  } steps[] = {
      {"open period only", [](CStatisticsHistory& h, CStatisticsHistory&) { h.AddValue(7, 10); }},
      {"closed periods",
       [](CStatisticsHistory& h, CStatisticsHistory&) {
         // The source then has 25 + 1 + 14 = 40 values, which is four closed periods of ten and no
         // open one.
         for (int i = 0; i < 14; ++i) h.AddValue(100 + i, 10);
       }},
      {"nothing", [](CStatisticsHistory&, CStatisticsHistory&) {}},
      {"copy's unit", [](CStatisticsHistory&, CStatisticsHistory& c) { c.SetUnit(kHistoryMinute); }},
      {"source's unit", [](CStatisticsHistory& h, CStatisticsHistory&) { h.SetUnit(kHistoryMinute); }},
      {"copy's values", [](CStatisticsHistory&, CStatisticsHistory& c) { c.AddValue(-50, 1); }},
      {"reset", [](CStatisticsHistory& h, CStatisticsHistory&) { h.Reset(); }},
  };
  // The steps build on each other: the two histories are not made new between them.
  for (const auto& s : steps) {
    s.change(*history, *copy);
    StageStateCopy(*copy, *history);
    ExpectSameReading(*copy, *history, s.step);
  }
  // Another source with the same counters.
  for (int i = 0; i < 25; ++i) history->AddValue(i, 10);
  StageStateCopy(*copy, *history);
  StageStateCopy(*copy, *twin);
  ExpectSameReading(*copy, *twin, "other source");
}

TEST(StatisticsStatus, UnitsMapOntoResolutionsWithSecondAsFallback) {
  const struct {
    int32_t statusUnit;
    int32_t historyUnit;
  } cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 1}, {-1, 1}, {7, 1}};
  // Status units count from 0 and history units from 1. Anything outside 0 to 3 falls back to 1,
  // the second.
  for (const auto& c : cases) {
    auto history = FreshHistory();
    StatisticsStatus status;
    status.unit = c.statusUnit;
    status.WriteStatisticsStatus(*history, 1, kStatisticsFormatFirstMode);
    EXPECT_EQ(history->Unit(), c.historyUnit) << c.statusUnit;
    EXPECT_EQ(HistoryUnitFromSetting(c.statusUnit), c.historyUnit);
  }
}

TEST(StatisticsStatus, CountersRestartWhenTheHistoryOrTheUnitChanges) {
  auto history = FreshHistory();
  auto other = FreshHistory();
  for (int i = 0; i < 5; ++i) {
    // Both histories get the same number of entries with opposite signs, so they can be told apart
    // by their values but not by their counts.
    history->AddValue(i, 1);
    other->AddValue(-i, 1);
  }
  // With a period of 10 this value stays open. It is therefore missing from the rings and appears
  // in the current minimum and mean.
  history->AddValue(42, 10);
  StatisticsStatus status;
  // Set here to show that writing the status leaves it as it is.
  status.maxsize = 120;

  auto write = [&](CStatisticsHistory& h, int32_t unit) {
    status.unit = unit;
    status.WriteStatisticsStatus(h, 3, kStatisticsFormatSecondMode);
  };
  // After a restart the status counters stand 120 pushes and one drop ahead of the history's own,
  // so a reader that was level before sees a whole ring as missed.
  auto restarted = [&](const CStatisticsHistory& h) {
    return status.min.pushed == h.MinValues().pushed + 120 && status.min.pruned == h.MinValues().pruned + 1 &&
           status.max.pushed == h.MaxValues().pushed + 120 && status.avg.pushed == h.MeanValues().pushed + 120;
  };

  write(*history, 0);  // first call: no previous history
  EXPECT_TRUE(restarted(*history));
  EXPECT_EQ(LiveValues(status.min), LiveValues(history->MinValues()));
  EXPECT_EQ(LiveValues(status.avg), (std::vector<double>{0, 1, 2, 3, 4}));
  EXPECT_EQ(status.lastHistory, history.get());
  EXPECT_EQ(status.lastUnit, 0);
  EXPECT_EQ(status.source, 3);
  EXPECT_EQ(status.format.precision, 2);
  EXPECT_EQ(status.format.scale, 100.0);
  EXPECT_EQ(status.maxsize, 120);
  EXPECT_EQ(status.curMin, 42);
  EXPECT_EQ(status.curAvg, 42);

  write(*history, 0);  // unchanged: the history's counters exactly
  // With neither the history nor the unit changed, the offset is gone and the counters are taken
  // over exactly.
  EXPECT_EQ(status.min.pushed, history->MinValues().pushed);
  EXPECT_EQ(status.avg.pruned, history->MeanValues().pruned);

  // Units 0 and 7 both lead to seconds, but the status compares the unit as it was set, so the
  // counters restart anyway.
  write(*history, 7);  // Second again, but another unit
  EXPECT_TRUE(restarted(*history));
  write(*other, 7);  // same unit, another history
  EXPECT_TRUE(restarted(*other));
  EXPECT_EQ(LiveValues(status.avg), (std::vector<double>{0, -1, -2, -3, -4}));
}

TEST(StatisticsStatus, OpenPeriodIsZeroBeforeAnyValue) {
  auto history = FreshHistory();
  StatisticsStatus status;
  // Starts from values other than 0, so the checks prove that the call writes zeros and does not
  // just leave the fields alone.
  status.curMin = status.curMax = status.curAvg = 9;
  status.WriteStatisticsStatus(*history, 0, kStatisticsFormatFirstMode);
  EXPECT_EQ(status.curMin, 0);
  EXPECT_EQ(status.curMax, 0);
  EXPECT_EQ(status.curAvg, 0);
}

}  // namespace
}  // namespace brelvox
