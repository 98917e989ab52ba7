/*
 * Covers how a finished set of texts passes from the builder to the encoder, and how a text is
 * chosen, cut, padded and given field spans. Publishing makes a set current and moves the one
 * before it to a retired list; taking over replaces the encoder's own reference. Sets are freed
 * during a publish, once the retired list is their last holder. The format tests call the
 * expansion functions directly, and only the one that names fields in markup has to fill the
 * tables first.
 */
#include "rds/text/text_set.h"

#include "rds/encoder_settings.h"
#include "rds/static_init.h"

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
  // The weak pointer watches the set without keeping it alive. The test also has to give up its
  // own reference with the move below, or expired() could never become true.
  std::weak_ptr<const RdsTextSet> first_seen = first;
  PublishRdsTextSet(handover, std::move(first));
  ASSERT_TRUE(TakeOverRdsTextSet(handover, encoder));
  EXPECT_EQ(encoder->rt.static_text.text, "one");
  // False means that nothing new was there; the encoder keeps the set it holds.
  EXPECT_FALSE(TakeOverRdsTextSet(handover, encoder)) << "same set again";

  auto second = MakeSet("two");
  std::weak_ptr<const RdsTextSet> second_seen = second;
  PublishRdsTextSet(handover, std::move(second));
  PublishRdsTextSet(handover, MakeSet("three"));
  // At this point the encoder still holds the first set, while the second was never taken and has
  // just been retired, so the retired list was its last owner.
  EXPECT_TRUE(second_seen.expired()) << "the third build frees the set only the retired list held";
  EXPECT_FALSE(first_seen.expired());
  ASSERT_EQ(handover.retired_text_sets.size(), 1u);
  EXPECT_EQ(handover.retired_text_sets[0]->rt.static_text.text, "one");

  // The encoder moves to the third set: the first is released there but not
  // freed, because the retired list still holds it.
  ASSERT_TRUE(TakeOverRdsTextSet(handover, encoder));
  EXPECT_EQ(encoder->rt.static_text.text, "three");
  EXPECT_FALSE(first_seen.expired());

  // This publish retires the third set and drops the first, whose only holder is now the list. The
  // encoder's own release was therefore not the one that freed memory.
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
  // Starts as true so that the false checked below must come from the call.
  bool taken = true;
  // The attempt needs a second thread, because a thread may not try a std::mutex it already owns.
  // The join returns while the lock is still held, which shows that the takeover gives up instead
  // of waiting.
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
  // The end is exclusive: at 199 the dynamic text still runs, at 200 the static text is back.
  // Until song_end is set the dynamic text has no end.
  pair.song_end = 200;
  EXPECT_EQ(pair.Choose(199).text, "dynamic");
  EXPECT_EQ(pair.Choose(200).text, "static");
}

TEST(RdsTextFormatTest, RadioTextStrategies) {
  const std::string ten = "0123456789";
  const struct {
    std::string text;
    int32_t strategy;
    size_t limit;
    // The kRtCut strategies pad to a multiple of four within the limit: 10 characters get two
    // fillers, while 9 with a limit of 10 get none because 12 would not fit. With CR a shorter
    // text gets at least one, so an empty text becomes four. kRtSpc and kRtNul fill up to 32 or 64
    // instead.
    std::string want;
    // 1 when the text was filled to 32 characters: 32 fit, 33 go to 64 and give 0.
    int32_t short_form;
  } cases[] = {
      {ten, kRtCutCr, 64, ten + "\r\r", 0},
      {std::string(64, 'x'), kRtCutCr, 64, std::string(64, 'x'), 0},
      {std::string(63, 'x'), kRtCutCr, 64, std::string(63, 'x') + "\r", 0},
      {std::string(70, 'x'), kRtCutCr, 64, std::string(64, 'x'), 0},
      {"", kRtCutCr, 64, "\r\r\r\r", 0},
      {std::string(9, 'x'), kRtCutSpc, 10, std::string(9, 'x'), 0},
      {std::string(9, 'x'), kRtCutSpc, 64, std::string(9, 'x') + "   ", 0},
      {ten, kRtCutNul, 64, ten + std::string(2, '\0'), 0},
      {std::string(32, 'x'), kRtSpc, 64, std::string(32, 'x'), 1},
      {"Hi", kRtNul, 64, "Hi" + std::string(30, '\0'), 1},
      {std::string(33, 'x'), kRtSpc, 64, std::string(33, 'x') + std::string(31, ' '), 0},
      {ten, 9, 64, ten, 0},
      // A byte cut: one byte per RDS character, so nothing is backed off.
      {std::string(63, 'x') + "\xC3\xA9", kRtCutCr, 64, std::string(63, 'x') + "\xC3", 0},
  };
  for (const auto& c : cases) {
    RdsTextResult result = ExpandMetadataFieldA(c.text, c.strategy, c.limit);
    EXPECT_EQ(result.text, c.want) << c.text << " / " << c.strategy;
    EXPECT_EQ(result.short_form, c.short_form) << c.text << " / " << c.strategy;
  }
}

TEST(RdsTextFormatTest, EnhancedRadioTextCutsAtCharacters) {
  const std::string e = "\xC3\xA9";
  // 127 + 2 bytes would be 129. Dropping é leaves one byte free, which the CR takes; with 126 in
  // front é ends exactly at 128 and no CR follows.
  EXPECT_EQ(ExpandMetadataFieldB(std::string(127, 'x') + e, 128).text, std::string(127, 'x') + "\r")
      << "é dropped whole";
  EXPECT_EQ(ExpandMetadataFieldB(std::string(126, 'x') + e, 128).text, std::string(126, 'x') + e);
  EXPECT_EQ(ExpandMetadataFieldB("Zo\xC3\xAB", 128).text, "Zo\xC3\xAB\r\r\r\r");
  EXPECT_EQ(ExpandMetadataFieldB("", 128).text, "\r\r\r\r");
}

// Spans are clipped to the cut text: in bytes for RT, in characters for eRT.
TEST(RdsTextFormatTest, SpansAreClippedToTheCut) {
  // Without the tables the names title and artist have no code, and no span would be recorded.
  ASSERT_TRUE(StaticInitializeRdsTables());
  const std::string head(60, '.');
  // The title covers 60 to 67 and keeps the 4 bytes before the cut at 64. The artist would begin
  // at 68 and loses its span altogether.
  RdsTextResult rt = ExpandMetadataFieldA(head + "[+title[ABCDEFGH]+][+artist[Ann]+]", kRtCutCr, 64);
  ASSERT_NE(rt.fields.Find(1), nullptr);
  EXPECT_EQ(*rt.fields.Find(1), (FieldSpan{60, 4}));
  EXPECT_EQ(rt.fields.Find(4), nullptr) << "starts at the cut";
  EXPECT_EQ(rt.fields.size(), 1u);

  RdsTextResult ert = ExpandMetadataFieldB("\xC3\xA9[+title[AB]+]", 128);
  ASSERT_NE(ert.fields.Find(1), nullptr);
  // é takes two bytes but counts as one character, so the title starts at 1, not 2.
  EXPECT_EQ(*ert.fields.Find(1), (FieldSpan{1, 2}));

  FieldSpans spans;
  spans.Set(1, {0, 10});
  spans.Set(2, {9, 5});
  spans.Set(3, {10, 1});
  // With a cut at 10, the span from 9 keeps one unit of its five, and the span starting at 10 has
  // nothing left and is removed.
  FieldSpans clipped = ClipFieldSpans(spans, 10);
  EXPECT_EQ(*clipped.Find(1), (FieldSpan{0, 10}));
  EXPECT_EQ(*clipped.Find(2), (FieldSpan{9, 1}));
  EXPECT_EQ(clipped.Find(3), nullptr);
}

}  // namespace
}  // namespace brelvox
