#include <gtest/gtest.h>

#include <memory>

#include "chain/stage_slot.h"

namespace brelvox {
namespace {

struct Table {
  int value;
};
struct Settings {
  const Table* table;
};

// A replaced shared set is released by a settings pass once neither record
// can use it, never by the take-over on the audio thread.
TEST(SharedRecordKeeper, ReleasesReplacedSetsOnTheSettingsSide) {
  StageSlot<Settings> slot;
  SharedRecordKeeper<Table> keeper;
  auto a = std::make_shared<const Table>(Table{1});
  std::weak_ptr<const Table> wa = a;
  // The complete pass installs A at once.
  slot.pending.table = keeper.Install(std::move(a), slot.TakenOver());
  slot.Publish(true);
  keeper.Adopted();
  EXPECT_EQ(slot.active.table->value, 1);

  // A changed pass stages B; the body takes it over. A is still held.
  auto b = std::make_shared<const Table>(Table{2});
  std::weak_ptr<const Table> wb = b;
  slot.pending.table = keeper.Install(std::move(b), slot.TakenOver());
  slot.Publish(false);
  slot.TakeOver();
  EXPECT_EQ(slot.active.table->value, 2);
  EXPECT_FALSE(wa.expired());

  // The next pass knows B is active and releases A.
  auto c = std::make_shared<const Table>(Table{3});
  std::weak_ptr<const Table> wc = c;
  slot.pending.table = keeper.Install(std::move(c), slot.TakenOver());
  slot.Publish(false);
  EXPECT_TRUE(wa.expired());
  EXPECT_FALSE(wb.expired());

  // C was never taken over: a pass that replaces it releases C and keeps B.
  slot.pending.table = keeper.Install(std::make_shared<const Table>(Table{4}), slot.TakenOver());
  slot.Publish(false);
  EXPECT_TRUE(wc.expired());
  EXPECT_FALSE(wb.expired());
  EXPECT_EQ(slot.active.table->value, 2);
  slot.TakeOver();
  EXPECT_EQ(slot.active.table->value, 4);

  // The fourth set taken over, then a changed pass raises the flag again for
  // it: the next set replaces the pending one, and the fourth stays while the
  // active record uses it (B, no longer used, goes).
  {
    auto e = std::make_shared<const Table>(Table{5});
    slot.Publish(false);
    slot.pending.table = keeper.Install(std::move(e), slot.TakenOver());
    slot.Publish(false);
  }
  EXPECT_EQ(slot.active.table->value, 4);  // still readable: it was kept
  EXPECT_TRUE(wb.expired());
  slot.TakeOver();
  EXPECT_EQ(slot.active.table->value, 5);
}

TEST(MeterSlot, PublishesEveryPeriod) {
  MeterSlot<int> slot;
  int published = 0;
  for (int block = 0; block < 24; ++block) {
    slot.live = block;
    slot.Publish(11);  // N = 32: every twelfth block
    if (slot.published == block) ++published;
  }
  EXPECT_EQ(published, 2);
  EXPECT_EQ(slot.published, 12);
}

}  // namespace
}  // namespace brelvox
