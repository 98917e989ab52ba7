// A chain's RDS end to end: settings read from JSON and applied by the
// settings passes, the record taken over at a chunk, the groups pulled from
// the chain's group source and received by the test decoder.
#include <gtest/gtest.h>

#include <map>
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

constexpr int64_t kMs = 1'000'000;

class Chain {
 public:
  explicit Chain(const char* log_rds = nullptr) : f(log_rds) {}

  // Reads and applies with a full pass (or a changed pass); the next chunk takes the record over.
  void Apply(std::string_view json, bool full = true) {
    f.Set(json, full);
    f.ChunkStart();
  }
  RdsGroup Pull() { return f.module->NextGroup(); }
  std::vector<RdsGroup> Pull(int n) {
    std::vector<RdsGroup> groups;
    for (int i = 0; i < n; ++i) groups.push_back(Pull());
    return groups;
  }
  // The next count groups of a group type code, within limit pulls.
  std::vector<std::string> Next(uint32_t type_code, int count, bool bcd = false, int limit = 3000) {
    std::vector<std::string> found;
    for (int i = 0; i < limit && static_cast<int>(found.size()) < count; ++i) {
      const RdsGroup g = Pull();
      if ((g.b >> 11) == type_code) found.push_back(bcd ? HexBcd(g) : Hex(g));
    }
    return found;
  }

  test::ModuleFixture f;
};

std::map<uint32_t, int> TypeCounts(const std::vector<RdsGroup>& groups) {
  std::map<uint32_t, int> counts;
  for (const RdsGroup& g : groups) ++counts[g.b >> 11];
  return counts;
}

TEST(RdsChain, ReferenceSettingsOnAir) {
  Chain chain;
  chain.Apply(kReferenceRds);
  const std::vector<RdsGroup> groups = chain.Pull(57);
  std::map<uint32_t, std::vector<std::string>> by_type;
  std::vector<uint32_t> kinds;
  for (const RdsGroup& g : groups) {
    by_type[g.b >> 11].push_back(Hex(g));
    kinds.push_back(g.b >> 11);
  }
  EXPECT_EQ(std::vector<std::string>(by_type[0].begin(), by_type[0].begin() + 4),
            (std::vector<std::string>{"F201 0548 E36E 4361", "F201 0549 88FA 6682", "F201 054A 10CD 2046",
                                      "F201 054B E36E 4D20"}));
  EXPECT_EQ(std::vector<std::string>(by_type[4].begin(), by_type[4].begin() + 3),
            (std::vector<std::string>{"F201 2550 416E 6E20", "F201 2551 2D20 426C", "F201 2552 7565 0D0D"}));
  EXPECT_EQ(by_type[26][0], "F201 D558 2306 2002");
  EXPECT_EQ(by_type[6], std::vector<std::string>{"F201 355A 0000 4BD7"});
  EXPECT_EQ(by_type[2], std::vector<std::string>{"F201 1540 00E1 0000"});
  // 57 groups in sequence order: 25 0A, 25 2A, five 13A, one 3A, one 1A.
  EXPECT_EQ(TypeCounts(groups), (std::map<uint32_t, int>{{0, 25}, {4, 25}, {26, 5}, {6, 1}, {2, 1}}));
  const std::vector<uint32_t> base{0, 4, 4, 0, 4, 0, 4, 0, 0, 4};
  std::vector<uint32_t> expected;
  for (int cycle = 0; cycle < 5; ++cycle) {
    expected.insert(expected.end(), base.begin(), base.end());
    if (cycle == 0) expected.push_back(6);
    expected.push_back(26);
  }
  expected.push_back(2);
  EXPECT_EQ(kinds, expected);
}

TEST(RdsChain, VariationsOfTheReference) {
  {  // rt "Straße" after R: the new text with A/B 0.
    Chain chain;
    chain.Apply(kReferenceRds);
    chain.Pull(57);
    chain.Apply(R"({"rds":{"rt":"Straße"}})", false);
    EXPECT_EQ(chain.Next(4, 2), (std::vector<std::string>{"F201 2540 5374 7261", "F201 2541 8D65 0D0D"}));
  }
  {  // af empty: 0B groups.
    Chain chain;
    chain.Apply(kReferenceRds);
    chain.Apply(R"({"rds":{"af":[]}})");
    EXPECT_EQ(Hex(chain.Pull()), "F201 0D48 F201 4361");
    EXPECT_EQ(TypeCounts(chain.Pull(56)).count(0), 0u);
  }
  {  // rt_on false: 0B in the RadioText slots, no RT+.
    Chain chain;
    chain.Apply(kReferenceRds);
    chain.Apply(R"({"rds":{"rt_on":false}})");
    const std::vector<RdsGroup> groups = chain.Pull(51);
    EXPECT_EQ(TypeCounts(groups), (std::map<uint32_t, int>{{0, 25}, {1, 25}, {2, 1}}));
    for (const RdsGroup& g : groups) {
      if ((g.b >> 11) == 1) {
        EXPECT_EQ(g.c, 0xF201);
      }
    }
  }
  {  // use_ebu_chars false: PS in the ASCII form.
    Chain chain;
    chain.Apply(kReferenceRds);
    chain.Apply(R"({"rds":{"use_ebu_chars":false}})");
    std::vector<std::string> d;
    for (const std::string& g : chain.Next(0, 4)) d.push_back(g.substr(15));
    EXPECT_EQ(d, (std::vector<std::string>{"4361", "6665", "2046", "4D20"}));
  }
  {  // di_dynpty: d3 in segment 0.
    Chain chain;
    chain.Apply(kReferenceRds);
    chain.Apply(R"({"rds":{"di_dynpty":true}})");
    EXPECT_EQ(chain.Next(0, 2, true), (std::vector<std::string>{"054C E36E 4361", "0549 88FA 6682"}));
  }
  {  // ta true.
    Chain chain;
    chain.Apply(kReferenceRds);
    chain.Apply(R"({"rds":{"ta":true}})");
    const std::vector<std::string> ps = chain.Next(0, 2, true);
    EXPECT_EQ(ps[0].substr(0, 4), "0558");
    EXPECT_EQ(ps[1].substr(0, 4), "0559");
  }
  {  // strategy SPC, rt "Hi": 2B, 16 segments.
    Chain chain;
    chain.Apply(kReferenceRds);
    chain.Apply(R"({"rds":{"rds_rt_strategy":"SPC","rt":"Hi"}})");
    const std::vector<std::string> b = chain.Next(5, 17);
    EXPECT_EQ(b[0], "F201 2D50 F201 4869");
    EXPECT_EQ(b[1], "F201 2D51 F201 2020");
    EXPECT_EQ(b[15], "F201 2D5F F201 2020");
    EXPECT_EQ(b[16], b[0]);
  }
  {  // lps_on, lps "Radio Café": 15A, repeating.
    Chain chain;
    chain.Apply(kReferenceRds);
    chain.Apply(R"({"rds":{"lps_on":true,"lps":"Radio Café"}})");
    EXPECT_EQ(chain.Next(30, 4, true), (std::vector<std::string>{"F540 5261 6469", "F541 6F20 4361", "F542 66C3 A90D",
                                                                  "F540 5261 6469"}));
  }
  {  // ert_mode, rt "Zoë": 12A with its announcements, 11A tags, 2A only as fallback.
    Chain chain;
    chain.Apply(kReferenceRds);
    chain.Apply(R"({"rds":{"ert_mode":true,"rt":"[+title[Zoë]+]"}})");
    std::map<uint32_t, std::vector<std::string>> by_type;
    for (const RdsGroup& g : chain.Pull(58)) by_type[g.b >> 11].push_back(HexBcd(g));
    EXPECT_EQ(by_type[24][0], "C540 5A6F C3AB");
    EXPECT_EQ(by_type[24][1], "C541 0D0D 0D0D");
    EXPECT_EQ(by_type[6], (std::vector<std::string>{"3556 0000 4BD8", "3558 0001 6552"}));
    ASSERT_FALSE(by_type[22].empty());
    EXPECT_EQ(by_type[22][0], "B558 2004 0000");  // title, 3 characters at 0
    EXPECT_EQ(by_type.count(4), 0u);
    EXPECT_EQ(by_type.count(26), 0u);
  }
  {  // A 70-byte text: its first 64 bytes in 16 segments, no carriage return.
    Chain chain;
    chain.Apply(kReferenceRds);
    const std::string text(70, 'x');
    chain.Apply(R"({"rds":{"rt":")" + text + R"("}})");
    const std::vector<std::string> rt = chain.Next(4, 17);
    EXPECT_EQ(rt[15], "F201 255F 7878 7878");
    EXPECT_EQ(rt[16], "F201 2550 7878 7878");
  }
}

TEST(RdsChain, ClockTime) {
  Chain chain;
  chain.f.clock.ns = test::kMarch5At090659950;
  chain.Apply(kReferenceRds);
  chain.Apply(R"({"rds":{"ct_on":true,"ct_offset":-3.5}})");
  EXPECT_EQ(Hex(chain.Pull()), "F201 4541 D7AC 91E7");
  EXPECT_EQ(Hex(chain.Pull()), "F201 0548 E36E 4361");  // the sequence did not move
  // The next one no earlier than 09:07:59.913, carrying 09:08.
  int64_t t = test::kMarch5At090659950;
  RdsGroup g;
  do {
    t += 87 * kMs;
    chain.f.clock.ns = t;
    g = chain.Pull();
  } while ((g.b >> 11) != 8 && t < test::kMarch5At090659950 + 70 * kSecond);
  EXPECT_GE(t, test::kMarch5At090659950 + 59963 * kMs);
  EXPECT_LT(t, test::kMarch5At090659950 + (59963 + 87) * kMs);
  EXPECT_EQ(Hex(g), "F201 4541 D7AC 9227");
  // Asked at 12:00:00.050 it carries 12:00.
  Chain noon;
  noon.f.clock.ns = 1709640000LL * kSecond + 50 * kMs;
  noon.Apply(kReferenceRds);
  noon.Apply(R"({"rds":{"ct_on":true}})");
  const RdsGroup twelve = noon.Pull();
  EXPECT_EQ(HexBcd(twelve).substr(0, 4), "4541");
  EXPECT_EQ((twelve.c & 1) << 4 | twelve.d >> 12, 12);
  EXPECT_EQ((twelve.d >> 6) & 0x3F, 0);
  // Offset codes. (-0.25 is left out: the settings reader keeps one decimal
  // of ct_offset, so it arrives as -0.2.)
  const struct {
    const char* offset;
    int code;
  } offsets[] = {{"1", 2}, {"-1.5", 35}, {"5.75", 12}, {"-3.5", 39}};
  for (const auto& o : offsets) {
    Chain c;
    c.f.clock.ns = test::kMarch5At090659950;
    c.Apply(kReferenceRds);
    c.Apply(std::string(R"({"rds":{"ct_on":true,"ct_offset":)") + o.offset + "}}");
    EXPECT_EQ(c.Pull().d & 0x3F, o.code) << o.offset;
  }
}

// The status read-out shows what the encoder sends, from the next snapshot on.
TEST(RdsChain, StatusOfWhatIsSent) {
  Chain chain;
  chain.f.clock.ns = test::kMarch5At090659950;
  chain.Apply(kReferenceRds);
  chain.Apply(R"({"rds":{"ct_on":true,"ct_offset":-3.5}})");
  chain.Pull(20);
  const std::string before = chain.f.RdsStatusJson();
  EXPECT_NE(before.find(R"("ps_vu":"Café FM ")"), std::string::npos) << before;
  EXPECT_NE(before.find(R"("rt_vu":"")"), std::string::npos) << before;
  chain.f.ChunkEnd();
  const std::string status = chain.f.RdsStatusJson();
  for (const char* member : {R"("ps_vu":"Café FM ")", R"("rt_vu":"Ann - Blue\r\r")",
                             R"("rtplus_tags":[{"tag":"ITEM.TITLE","value":"Blue"},{"tag":"ITEM.ARTIST","value":"Ann"}])",
                             R"("detect_country":"🇫🇷 France")", R"("detect_region":"ITU1")",
                             R"("date_time_sent":"2024-03-05 09:07 UTC-03.5")"})
    EXPECT_NE(status.find(member), std::string::npos) << member << " in " << status;
}

TEST(RdsChain, DynamicRadioTextFromTheStore) {
  Chain chain;
  const int64_t start = 1709629619LL * kSecond;
  chain.f.clock.ns = start;
  chain.Apply(kReferenceRds);
  chain.Apply(R"({"rds":{"rt_dyn_on":true,"rt_dyn":"Now: {artist} - {title}"}})", false);
  test::RdsTestDecoder decoder;
  for (int i = 0; i < 57; ++i) test::Receive(decoder, chain.Pull());
  EXPECT_EQ(decoder.RadioText(), "Ann - Blue");
  const int static_ab = decoder.rtAb;
  auto& store = chain.f.owner.store;
  store.Set("title", "Blue");
  store.Set("artist", "Ann");
  store.Set("DURATION", "1:02:03");
  chain.f.owner.refresh_requested = false;
  chain.f.module->RdsDuration(store);
  EXPECT_TRUE(chain.f.owner.refresh_requested);
  chain.f.ApplyChanged();
  chain.f.ChunkStart();
  std::vector<std::string> segments = chain.Next(4, 4);
  EXPECT_EQ(segments, (std::vector<std::string>{"F201 2540 4E6F 773A", "F201 2541 2041 6E6E", "F201 2542 202D 2042",
                                                "F201 2543 6C75 650D"}));
  for (int i = 0; i < 57; ++i) test::Receive(decoder, chain.Pull());
  EXPECT_EQ(decoder.RadioText(), "Now: Ann - Blue");
  EXPECT_NE(decoder.rtAb, static_ab);
  EXPECT_EQ(decoder.rtPlus.tag1, (test::RdsTag{1, 11, 3}));
  EXPECT_EQ(decoder.rtPlus.tag2, (test::RdsTag{4, 5, 2}));
  EXPECT_EQ(decoder.rtPlus.toggle, decoder.rtAb == 1);
  // 3724 s later the song has ended: the static text, with the flag inverted again.
  chain.f.clock.ns = start + 3724 * kSecond;
  for (int i = 0; i < 57; ++i) test::Receive(decoder, chain.Pull());
  EXPECT_EQ(decoder.RadioText(), "Ann - Blue");
  EXPECT_EQ(decoder.rtAb, static_ab);
}

TEST(RdsChain, GroupLogFollowsTheLogRdsOption) {
  const struct {
    const char* option;
    bool logged;
  } cases[] = {{"1", true}, {"0", false}, {nullptr, false}};
  for (const auto& c : cases) {
    test::LogCapture capture(kVerb);
    Chain chain(c.option);
    chain.Apply(kReferenceRds);
    const std::vector<RdsGroup> groups = chain.Pull(10);
    capture.FlushRing();
    std::vector<std::string> lines;
    for (const test::CapturedRecord& r : capture.Records())
      if (r.severity == kVerb && r.message.rfind(" \x1B[", 0) == 0) lines.push_back(r.message);
    ASSERT_EQ(lines.size(), c.logged ? 10u : 0u) << (c.option ? c.option : "absent");
    if (c.logged) {
      EXPECT_EQ(lines[0], " \x1B[30;42mf201 0548 e36e 4361: T=\x1B[1m 0A\x1B[22m PI=f201 TP=1 PTY=10 TA=0 MS=1 DI0=0 "
                          "AF=#3 98.5 PS=Ca------\x1B[39;49;0m");
    }
  }
}

// Every block of 20,000 consecutive groups is received, with everything on
// and a new text halfway.
TEST(RdsChain, TwentyThousandGroupsReceived) {
  Chain chain;
  chain.f.clock.ns = test::kMarch5At090659950;
  chain.Apply(kReferenceRds);
  chain.Apply(R"({"rds":{"ct_on":true,"ct_offset":-3.5,"lps_on":true,"lps":"Radio Café"}})");
  test::RdsTestDecoder decoder;
  for (int i = 0; i < 20000; ++i) {
    test::Receive(decoder, chain.Pull());
    chain.f.clock.ns += 87'600'000;
    if (i == 10000) {
      EXPECT_EQ(decoder.RadioText(), "Ann - Blue");
      EXPECT_EQ(decoder.rtAb, 1);
      chain.Apply(R"({"rds":{"rt":"Zoë [+artist[Ann]+]"}})", false);
    }
  }
  EXPECT_EQ(decoder.pi, 0xF201);
  EXPECT_EQ(decoder.pty, 10);
  EXPECT_TRUE(decoder.tp);
  EXPECT_TRUE(decoder.ms);
  EXPECT_EQ(decoder.ps, "Caf\x82 FM ");
  EXPECT_EQ(decoder.RadioText(), "Zo\x93 Ann");
  EXPECT_EQ(decoder.rtAb, 0);
  EXPECT_EQ(decoder.rtPlus.tag1, (test::RdsTag{4, 4, 2}));
  EXPECT_FALSE(decoder.rtPlus.toggle);
  EXPECT_TRUE(decoder.rtPlus.running);
  EXPECT_EQ(decoder.LongPs(), "Radio Caf\xC3\xA9");
  EXPECT_EQ(decoder.ecc, 0xE1);
  EXPECT_EQ(decoder.ct.offsetCode, 0x27);
  // 20,000 groups of 87.6 ms are 29 minutes: one clock time a minute.
  EXPECT_EQ(decoder.clockGroups, 30);
  EXPECT_EQ(decoder.ct.mjd, 60374);
  EXPECT_EQ(decoder.ct.hour * 60 + decoder.ct.minute, 9 * 60 + 36);
  EXPECT_EQ(decoder.oda.at(26).first, 0x4BD7);
  const std::vector<uint8_t> af(decoder.afCodes.begin(), decoder.afCodes.begin() + 6);
  EXPECT_EQ(af, (std::vector<uint8_t>{0xE3, 0x6E, 0x88, 0xFA, 0x10, 0xCD}));
}

}  // namespace
}  // namespace brelvox
