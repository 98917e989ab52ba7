/*
 * Checks how a metadata store passes changes to its readers: a changed name stays listed until a
 * consuming Find has seen it, and a cleared one until its removal has been seen. Listeners are
 * scheduled once per effective change or batch, which a listener that only counts its calls makes
 * visible.
 */
#include "metadata/metadata_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelvox {
namespace {

struct CountingListener : CMetadataListener {
  void Schedule() override { ++runs; }
  int runs = 0;
};

using Names = std::vector<std::string>;

TEST(MetadataStoreTest, EntriesAreConsumedClearedAndRemovedOnce) {
  CMetadataStore store;
  auto listener = std::make_shared<CountingListener>();
  store.AddListener(listener);

  store.Set("x", "1");
  EXPECT_EQ(listener->runs, 1);
  EXPECT_EQ(store.ListNames(), Names{"x"});
  EXPECT_EQ(store.Find("x", false), "1") << "a look without consuming";
  EXPECT_EQ(store.ListNames(), Names{"x"});
  EXPECT_EQ(store.Find("x"), "1");
  EXPECT_EQ(store.Find("x"), "1") << "a consumed value stays readable";
  EXPECT_TRUE(store.ListNames().empty());

  EXPECT_TRUE(store.Clear("x"));
  EXPECT_EQ(listener->runs, 2);
  EXPECT_EQ(store.ListNames(), Names{"x"}) << "the removal is unconsumed news";
  EXPECT_EQ(store.Find("x"), std::nullopt);
  EXPECT_TRUE(store.ListNames().empty()) << "the consuming look removed the cleared entry";
  EXPECT_FALSE(store.Clear("x"));
  EXPECT_EQ(listener->runs, 2) << "clearing an absent name schedules nothing";

  store.Set("y", "a");
  store.Clear("y");
  store.Set("y", "b");
  EXPECT_EQ(store.Find("y"), "b") << "a set after a clear revives the entry";

  store.RemoveListener(listener);
  store.Set("z", "1");
  // Two runs from before, plus three for setting, clearing and setting y; the set of z comes after
  // the listener was removed and adds none.
  EXPECT_EQ(listener->runs, 5);
}

TEST(MetadataStoreTest, BatchSchedulesOnce) {
  CMetadataStore store;
  auto listener = std::make_shared<CountingListener>();
  store.AddListener(listener);
  store.Set("gone", "1");
  store.CollectValues({{"a", "1"}, {"gone", std::nullopt}, {"absent", std::nullopt}});
  EXPECT_EQ(listener->runs, 2);
  // The cleared name is listed because it had a value before; the absent one never did and leaves
  // no entry.
  EXPECT_EQ(store.ListNames(), (Names{"a", "gone"}));
  EXPECT_EQ(store.Find("gone"), std::nullopt);
  store.CollectValues({});
  EXPECT_EQ(listener->runs, 3) << "an empty batch still wakes the listeners";
}

}  // namespace
}  // namespace brelvox
