// A chain's RDS end to end: settings read from JSON and applied by the
// settings pass, taken over at a chunk, sent by the group encoder through the
// block coder into the test receiver, and shown by the status read-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/rds/encoder_fixture.h"
#include "tests/rds/module_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::Hex;
using test::HexBcd;
using test::kReferenceRds;
using test::kSecond;

constexpr int kType0A = 0, kType0B = 1, kType2A = 4, kType2B = 5, kType13A = 26;

class ChainRds : public test::ModuleFixture {
 public:
  using ModuleFixture::ModuleFixture;

  // n groups from the chain's group callable, each received by the decoder.
  std::vector<RdsGroup> Pull(int n) {
    ChunkStart();
    std::vector<RdsGroup> groups;
    for (int i = 0; i < n; ++i) {
      groups.push_back(module->NextGroup());
      test::Receive(decoder, groups.back());
    }
    ChunkEnd();
    return groups;
  }

  test::RdsTestDecoder decoder;
};

int TypeCode(const RdsGroup& g) { return g.b >> 11; }

std::vector<std::string> HexOf(const std::vector<RdsGroup>& groups, int type_code) {
  std::vector<std::string> texts;
  for (const RdsGroup& g : groups)
    if (TypeCode(g) == type_code) texts.push_back(Hex(g));
  return texts;
}

bool Sent(const std::vector<RdsGroup>& groups, const std::string& hex) {
  return std::any_of(groups.begin(), groups.end(), [&](const RdsGroup& g) {
    const std::string text = Hex(g);
    return text == hex || HexBcd(g) == hex;
  });
}

TEST(ChainRdsTest, ReferenceSettingsOnAir) {
  ChainRds f;
  f.Set(kReferenceRds, true);
  const std::vector<RdsGroup> groups = f.Pull(57);
  std::map<int, int> counts;
  for (const RdsGroup& g : groups) ++counts[TypeCode(g)];
  EXPECT_EQ(counts, (std::map<int, int>{{kType0A, 25}, {2, 1}, {kType2A, 25}, {6, 1}, {kType13A, 5}}));
  EXPECT_EQ(HexOf(groups, kType0A)[0], "F201 0548 E36E 4361");
  EXPECT_EQ(HexOf(groups, kType0A)[1], "F201 0549 88FA 6682");
  EXPECT_EQ(HexOf(groups, kType0A)[2], "F201 054A 10CD 2046");
  EXPECT_EQ(HexOf(groups, kType0A)[3], "F201 054B E36E 4D20");
  EXPECT_EQ(HexOf(groups, kType2A)[0], "F201 2550 416E 6E20");
  EXPECT_EQ(HexOf(groups, kType2A)[1], "F201 2551 2D20 426C");
  EXPECT_EQ(HexOf(groups, kType2A)[2], "F201 2552 7565 0D0D");
  EXPECT_EQ(HexOf(groups, kType13A)[0], "F201 D558 2306 2002");
  EXPECT_EQ(HexOf(groups, 6)[0], "F201 355A 0000 4BD7");
  EXPECT_EQ(HexOf(groups, 2)[0], "F201 1540 00E1 0000");
  EXPECT_EQ(f.decoder.ps, "Caf\x82 FM ");
  EXPECT_EQ(f.decoder.RadioText(), "Ann - Blue");
}

// Each row: a fresh module with R and the change, or, "after R", the change
// applied once R has been on air.
TEST(ChainRdsTest, VariationsOfTheReference) {
  const struct {
    const char* change;
    bool after_r;
    std::vector<std::string> sent;  // full groups or blocks B C D
    std::function<void(const std::vector<RdsGroup>&)> check;
  } cases[] = {
      {R"({"rds":{"rt":"Straße"}})", true, {"F201 2540 5374 7261", "F201 2541 8D65 0D0D"}, nullptr},
      {R"({"rds":{"af":[]}})", false, {"F201 0D48 F201 4361"}, nullptr},
      {R"({"rds":{"rt_on":false}})", false, {},
       [](const std::vector<RdsGroup>& groups) {
         // Without RT+ the sequence alternates PS and RadioText slots.
         EXPECT_EQ(HexOf(groups, kType0B).size(), 56u) << "0B in the RT slots";
         EXPECT_EQ(HexOf(groups, kType0A).size(), 56u);
         EXPECT_TRUE(HexOf(groups, kType13A).empty());
         EXPECT_TRUE(HexOf(groups, kType2A).empty());
       }},
      {R"({"rds":{"use_ebu_chars":false}})", false, {"0548 E36E 4361", "0549 88FA 6665", "054A 10CD 2046",
                                                     "054B E36E 4D20"},
       nullptr},
      {R"({"rds":{"di_dynpty":true}})", false, {"054C E36E 4361"}, nullptr},
      {R"({"rds":{"ta":true}})", false, {"0558 E36E 4361", "0559 88FA 6682"}, nullptr},
      {R"({"rds":{"rds_rt_strategy":"SPC","rt":"Hi"}})", false, {"F201 2D50 F201 4869"},
       [](const std::vector<RdsGroup>& groups) {
         std::set<int> segments;
         for (const RdsGroup& g : groups)
           if (TypeCode(g) == kType2B) segments.insert(g.b & 0xF);
         EXPECT_EQ(segments.size(), 16u);
         EXPECT_TRUE(HexOf(groups, kType2A).empty());
       }},
      {R"({"rds":{"lps_on":true,"lps":"Radio Café"}})", false, {"F540 5261 6469", "F541 6F20 4361", "F542 66C3 A90D"},
       [](const std::vector<RdsGroup>& groups) {
         std::vector<std::string> lps;
         for (const std::string& hex : HexOf(groups, 30)) lps.push_back(hex.substr(5));
         ASSERT_GE(lps.size(), 4u);
         EXPECT_EQ(lps[3], lps[0]) << "repeating";
       }},
      {R"({"rds":{"ert_mode":true,"rt":"Zoë"}})", false,
       {"C540 5A6F C3AB", "C541 0D0D 0D0D", "3558 0001 6552", "3556 0000 4BD8"},
       [](const std::vector<RdsGroup>& groups) {
         EXPECT_FALSE(HexOf(groups, 22).empty()) << "11A tags";
         EXPECT_TRUE(HexOf(groups, kType13A).empty());
         EXPECT_TRUE(HexOf(groups, kType2A).empty()) << "2A only as fallback";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    ChainRds f;
    f.Set(kReferenceRds, true);
    if (c.after_r) {
      f.Pull(57);
      f.Set(c.change);
    } else {
      f.Set(c.change, true);
    }
    const std::vector<RdsGroup> groups = f.Pull(114);
    for (const std::string& hex : c.sent) EXPECT_TRUE(Sent(groups, hex)) << hex;
    if (c.check) c.check(groups);
  }
}

TEST(ChainRdsTest, StatusOfTheReferenceWithClockTime) {
  ChainRds f;
  f.clock.ns = test::kMarch5At090659950;
  f.Set(R"({"rds":{"ct_on":true,"ct_offset":-3.5}})");
  f.Set(kReferenceRds, true);
  EXPECT_NE(f.RdsStatusJson().find(R"("ps_vu":"Café FM ")"), std::string::npos) << "settings fields show at once";
  const std::vector<RdsGroup> groups = f.Pull(57);
  EXPECT_EQ(Hex(groups[0]), "F201 4541 D7AC 91E7");
  const std::string status = f.RdsStatusJson();
  for (const char* shown : {
           R"("ps_vu":"Café FM ")",
           R"("rt_vu":"Ann - Blue\r\r")",
           R"("rtplus_tags":[{"tag":"ITEM.TITLE","value":"Blue"},{"tag":"ITEM.ARTIST","value":"Ann"}])",
           R"("detect_country":"🇫🇷 France")",
           R"("detect_region":"ITU1")",
           R"("date_time_sent":"2024-03-05 09:07 UTC-03.5")",
       })
    EXPECT_NE(status.find(shown), std::string::npos) << shown << "\n" << status;
}

TEST(ChainRdsTest, DynamicRadioTextFromTheStore) {
  ChainRds f;
  f.clock.ns = 1000 * kSecond;
  f.Set(kReferenceRds, true);
  f.Set(R"({"rds":{"rt_dyn_on":true,"rt_dyn":"Now: {artist} - {title}"}})");
  f.Pull(57);
  EXPECT_EQ(f.decoder.rtAb, 1);
  EXPECT_EQ(f.decoder.RadioText(), "Ann - Blue") << "no document yet";

  f.owner.store.Set("title", "Blue");
  f.owner.store.Set("artist", "Ann");
  f.owner.store.Set("DURATION", "1:02:03");
  f.module->RdsDuration(f.owner.store);
  ASSERT_TRUE(f.owner.refresh_requested.exchange(false));
  f.ApplyChanged();
  std::vector<RdsGroup> groups = f.Pull(57);
  EXPECT_EQ(f.decoder.rtAb, 0);
  EXPECT_EQ(f.decoder.RadioText(), "Now: Ann - Blue");
  std::set<int> segments;
  for (const RdsGroup& g : groups)
    if (TypeCode(g) == kType2A) segments.insert(g.b & 0xF);
  EXPECT_EQ(segments, (std::set<int>{0, 1, 2, 3}));
  // Title (1) in slot 1, artist (4) in slot 2; length markers are length - 1.
  EXPECT_TRUE(Sent(groups, "D548 2586 20A2")) << ::testing::PrintToString(HexOf(groups, kType13A));

  f.clock.ns += 3724 * kSecond;
  f.Pull(57);
  EXPECT_EQ(f.decoder.rtAb, 1);
  EXPECT_EQ(f.decoder.RadioText(), "Ann - Blue");

  test::LogCapture capture(kWarn);
  f.owner.store.Set("DURATION", "abc");
  f.module->RdsDuration(f.owner.store);
  EXPECT_EQ(capture.Count(kWarn, "Bad DURATION for RDS: abc"), 1);
  f.owner.refresh_requested = false;
  f.module->RdsDuration(f.owner.store);
  EXPECT_EQ(capture.Count(kWarn, "Metadata update with no data"), 1);
  EXPECT_FALSE(f.owner.refresh_requested);
}

TEST(ChainRdsTest, BadInputOnAir) {
  {
    ChainRds f;
    f.Set(kReferenceRds, true);
    for (const char* refused : {R"({"rds":{"pi":"G123"}})", R"({"rds":{"ps":"123456789"}})",
                                R"({"rds":{"lps":"123456789012345678901234567890123"}})",
                                R"({"rds":{"af":[{"value":"107.95"}]}})", R"({"rds":{"af":[{"value":"#05"}]}})"})
      EXPECT_FALSE(f.Read(refused).ok) << refused;
    f.ApplyChanged();
    f.Pull(57);
    EXPECT_EQ(f.decoder.pi, 0xF201);
    EXPECT_EQ(f.decoder.ps, "Caf\x82 FM ");
  }
  {
    ChainRds f;
    f.Set(kReferenceRds, true);
    test::LogCapture capture(kWarn);
    f.Set(R"({"rds":{"af":[{"value":"98.5"},{"value":"1610 kHz"},{"value":"101.1"}]}})");
    f.ApplyChanged();
    EXPECT_EQ(capture.Count(kWarn, "RDS: Unsupported AF string '1610 kHz'"), 2) << "on every pass";
    EXPECT_EQ(f.live.rds.af[1].value, "1610 kHz");
    f.Pull(57);
    EXPECT_TRUE(std::find(f.decoder.afCodes.begin(), f.decoder.afCodes.end(), 0x6E) != f.decoder.afCodes.end());
    EXPECT_TRUE(std::find(f.decoder.afCodes.begin(), f.decoder.afCodes.end(), 0x88) != f.decoder.afCodes.end());
  }
  {
    ChainRds f;
    f.Set(kReferenceRds, true);
    f.live.rds.pi = "PI?";
    test::LogCapture capture(kWarn);
    f.ApplyChanged();
    EXPECT_EQ(capture.Count(kWarn, "RDS: PI is not a valid hexadecimal value"), 1);
    for (const RdsGroup& g : f.Pull(57)) EXPECT_EQ(g.a, 0);
  }
  {
    ChainRds f;
    f.Set(kReferenceRds, true);
    std::string rt;
    for (int i = 0; i < 70; ++i) rt.push_back(static_cast<char>('a' + i % 26));
    f.live.rds.rt = rt;
    f.ApplyChanged();
    const std::vector<RdsGroup> groups = f.Pull(114);
    std::set<int> segments;
    for (const RdsGroup& g : groups)
      if (TypeCode(g) == kType2A) segments.insert(g.b & 0xF);
    EXPECT_EQ(segments.size(), 16u);
    EXPECT_EQ(f.decoder.rt, rt.substr(0, 64)) << "no CR";
  }
}

// A field crossing the cut of a long RadioText: the air and the status both
// carry the shortened span; a field past the cut is neither sent nor shown.
TEST(ChainRdsTest, ClippedSpansOnAirAndInTheStatus) {
  ChainRds f;
  f.Set(kReferenceRds, true);
  f.live.rds.rt = std::string(60, '.') + "[+title[ABCDEFGH]+][+artist[Ann]+]";
  f.ApplyChanged();
  const std::vector<RdsGroup> groups = f.Pull(114);
  const std::vector<std::string> tags = HexOf(groups, kType13A);
  ASSERT_FALSE(tags.empty());
  // Title (1) at 60, length 4 (marker 3); the second slot empty.
  EXPECT_EQ(tags[0].substr(5), "D558 3E06 0000") << "the first text sent: toggle 1";
  EXPECT_EQ(f.decoder.rtPlus.tag1, (test::RdsTag{1, 60, 3}));
  const std::string status = f.RdsStatusJson();
  EXPECT_NE(status.find(R"("rtplus_tags":[{"tag":"ITEM.TITLE","value":"ABCD"}])"), std::string::npos) << status;
}

TEST(ChainRdsTest, GroupLogFollowsTheOption) {
  for (const char* option : {"1", "0", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(option ? option : "(absent)");
    ChainRds f(option);
    f.Set(kReferenceRds, true);
    test::LogCapture capture(kVerb);
    f.Pull(20);
    test::LogCapture::FlushRing();
    int lines = 0;
    for (const auto& record : capture.Records())
      if (record.severity == kVerb && !record.message.empty() && record.message[0] == ' ') ++lines;
    EXPECT_EQ(lines, option && option[0] == '1' ? 20 : 0);
  }
}

// Three builds while the encoder keeps sending: sets are freed by builds on
// the update side only.
TEST(ChainRdsTest, TextSetsLiveUntilABuildFindsThemReleased) {
  ChainRds f;
  f.Set(kReferenceRds, true);
  f.Pull(1);
  std::weak_ptr<const RdsTextSet> first = f.module->encoder_state.encoder_text_set;
  ASSERT_FALSE(first.expired());
  f.live.rds.rt = "two";
  f.ApplyChanged();
  std::weak_ptr<const RdsTextSet> second = f.CurrentSet();
  f.live.rds.rt = "three";
  f.ApplyChanged();
  EXPECT_TRUE(second.expired());
  EXPECT_FALSE(first.expired());
  f.Pull(1);
  EXPECT_FALSE(first.expired()) << "the encoder let it go; the retired list keeps it";
  f.ApplyChanged();
  EXPECT_TRUE(first.expired());
}

}  // namespace
}  // namespace brelvox
