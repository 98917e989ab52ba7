#include "metadata/text_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace brelvox {
namespace {

std::shared_ptr<RdsTextSet> MakeSet(const std::string& text) {
  auto set = std::make_shared<RdsTextSet>();
  set->rt.static_text.text = text;
  return set;
}

// Three builds while the encoder keeps sending the first set: the second set,
// replaced before the encoder took it, is freed by the third build; the
// first stays retired until a build finds it released by the encoder.
TEST(RdsTextSetHandoverTest, ThreeBuildsFreeOnlyUnheldSets) {
  RdsTextSetHandover handover;
  RdsTextSetRef encoder;

  auto first = MakeSet("one");
  std::weak_ptr<const RdsTextSet> first_seen = first;
  PublishRdsTextSet(handover, std::move(first));
  ASSERT_TRUE(TakeOverRdsTextSet(handover, encoder));
  EXPECT_EQ(encoder->rt.static_text.text, "one");
  EXPECT_FALSE(TakeOverRdsTextSet(handover, encoder)) << "same set again";

  auto second = MakeSet("two");
  std::weak_ptr<const RdsTextSet> second_seen = second;
  PublishRdsTextSet(handover, std::move(second));
  PublishRdsTextSet(handover, MakeSet("three"));
  EXPECT_TRUE(second_seen.expired()) << "the third build frees the set only the retired list held";
  EXPECT_FALSE(first_seen.expired());
  ASSERT_EQ(handover.retired_text_sets.size(), 1u);
  EXPECT_EQ(handover.retired_text_sets[0]->rt.static_text.text, "one");

  // The encoder moves to the third set: the first is released there but not
  // freed, because the retired list still holds it.
  ASSERT_TRUE(TakeOverRdsTextSet(handover, encoder));
  EXPECT_EQ(encoder->rt.static_text.text, "three");
  EXPECT_FALSE(first_seen.expired());

  PublishRdsTextSet(handover, MakeSet("four"));
  EXPECT_TRUE(first_seen.expired());
  ASSERT_EQ(handover.retired_text_sets.size(), 1u) << "the third set is still held by the encoder";
  EXPECT_EQ(handover.retired_text_sets[0]->rt.static_text.text, "three");
}

TEST(RdsTextSetHandoverTest, BusyMutexKeepsTheHeldSet) {
  RdsTextSetHandover handover;
  RdsTextSetRef encoder;
  PublishRdsTextSet(handover, MakeSet("one"));
  std::unique_lock held(handover.text_set_mutex);
  bool taken = true;
  std::thread audio([&] { taken = TakeOverRdsTextSet(handover, encoder); });
  audio.join();
  EXPECT_FALSE(taken);
  EXPECT_EQ(encoder, nullptr);
  held.unlock();
  EXPECT_TRUE(TakeOverRdsTextSet(handover, encoder));
}

TEST(RdsTextPairTest, DynamicTextUntilTheSongEnds) {
  RdsTextPair pair;
  pair.static_text.text = "static";
  pair.dynamic_text.text = "dynamic";
  EXPECT_EQ(pair.Choose(100).text, "static") << "not valid";
  pair.dynamic_valid = true;
  EXPECT_EQ(pair.Choose(100).text, "dynamic") << "no end";
  pair.song_end = 200;
  EXPECT_EQ(pair.Choose(199).text, "dynamic");
  EXPECT_EQ(pair.Choose(200).text, "static");
}

}  // namespace
}  // namespace brelvox
