#include "rds/group_encoder.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "rds/rt_plus.h"
#include "rds/static_init.h"
#include "tests/rds/encoder_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::Hex;
using test::HexBcd;

constexpr int32_t kTitle = 1, kArtist = 4;
constexpr int64_t kMs = 1'000'000;

FieldSpans Spans(std::initializer_list<std::pair<int32_t, FieldSpan>> list) {
  FieldSpans spans;
  for (const auto& [code, span] : list) spans.Set(code, span);
  return spans;
}

// The reference station as the settings pass codes it.
RdsEncoderSettings ReferenceRecord() {
  RdsEncoderSettings r;
  r.pi = 0xF201;
  r.ps = {'C', 'a', 'f', 0x82, ' ', 'F', 'M', ' '};
  r.ecc_on = true;
  r.ecc = 0xE1;
  r.pty = 10;
  r.tp = 1;
  r.af_codes = {0xE3, 0x6E, 0x88, 0xFA, 0x10, 0xCD};
  r.rt_on = true;
  r.rtplus_on = true;
  RebuildRdsGroupSequence(r);
  return r;
}

std::shared_ptr<RdsTextSet> TextSet(const std::string& rt, const FieldSpans& fields = {}, bool version_a = true,
                                    const std::string& ert = "") {
  auto set = std::make_shared<RdsTextSet>();
  set->rt.static_text = {rt, fields, version_a};
  set->ert.static_text = {ert, fields, true};
  return set;
}

class Encoder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(StaticInitializeRdsTables()); }

  void SetUp() override {
    state.text_sets = &handover;
    state.clock = &wall;
    wall = clock.Clock();
    settings = ReferenceRecord();
  }

  void Publish(std::shared_ptr<RdsTextSet> set) { PublishRdsTextSet(handover, std::move(set)); }
  void PublishReference() { Publish(TextSet("Ann - Blue\r\r", Spans({{kTitle, {6, 4}}, {kArtist, {0, 3}}}))); }
  RdsGroup Pull() { return RdsNextGroup(state, settings, status); }
  std::vector<RdsGroup> Pull(int n) {
    std::vector<RdsGroup> groups;
    for (int i = 0; i < n; ++i) groups.push_back(Pull());
    return groups;
  }
  // The next groups of one group type code (type * 2 + version), at most limit pulls away.
  std::vector<std::string> NextOfType(uint32_t type_code, int count, int limit = 2000) {
    std::vector<std::string> found;
    for (int i = 0; i < limit && static_cast<int>(found.size()) < count; ++i) {
      const RdsGroup g = Pull();
      if ((g.b >> 11) == type_code) found.push_back(Hex(g));
    }
    return found;
  }

  test::FixedWallClock clock;
  WallClock wall;
  RdsTextSetHandover handover;
  RdsEncoderState state;
  RdsEncoderSettings settings;
  RdsEncoderStatus status;
};

TEST_F(Encoder, AfCodesGoOutInPairsAndRestart) {
  const struct {
    std::vector<uint8_t> codes;
    std::vector<uint16_t> blocks_c;
  } cases[] = {
      {{0xE3, 10, 20, 30}, {0xE30A, 0x141E, 0xE30A}},
      {{0xE1, 40}, {0xE128, 0xE128, 0xE128}},
      {{10, 20, 30}, {0x0A14, 0x1ECD, 0x0A14}},
      {{10}, {0x0ACD, 0x0ACD, 0x0ACD}},
  };
  for (const auto& c : cases) {
    RdsEncoderState fresh;
    settings.af_codes = c.codes;
    std::vector<uint16_t> got;
    for (int i = 0; i < 3; ++i) got.push_back(RdsBuildPsGroup(fresh, settings, status).group.c);
    EXPECT_EQ(got, c.blocks_c);
  }
}

TEST_F(Encoder, PsBytesAndDecoderIdentification) {
  settings.ps = {0x80, 0xFE, 'a', 'b', 'c', 'd', 0xFF, 0x81};
  settings.di = 0x8;
  settings.ta = 1;
  settings.af_codes.clear();
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) got.push_back(HexBcd(RdsBuildPsGroup(state, settings, status).group));
  EXPECT_EQ(got, (std::vector<std::string>{"0D5C F201 80FE", "0D59 F201 6162", "0D5A F201 6364", "0D5B F201 FF81"}));
}

TEST_F(Encoder, RadioTextSegmentsAndAbFlag) {
  settings.rtplus_on = false;
  RebuildRdsGroupSequence(settings);
  Publish(TextSet("0123456789"));
  EXPECT_EQ(NextOfType(4, 4), (std::vector<std::string>{"F201 2550 3031 3233", "F201 2551 3435 3637",
                                                        "F201 2552 3839 0000", "F201 2550 3031 3233"}));
  // The same text again changes nothing.
  Publish(TextSet("0123456789"));
  EXPECT_EQ(NextOfType(4, 1), (std::vector<std::string>{"F201 2551 3435 3637"}));
  // Only the spans differ: the flag inverts and the text restarts.
  Publish(TextSet("0123456789", Spans({{kTitle, {0, 4}}})));
  EXPECT_EQ(NextOfType(4, 1), (std::vector<std::string>{"F201 2540 3031 3233"}));
  // RadioText off: 0B groups in the RadioText slots, the status cleared.
  settings.rt_on = false;
  const std::vector<RdsGroup> off = Pull(10);
  for (const RdsGroup& g : off) EXPECT_TRUE((g.b >> 11) == 0 || (g.b >> 11) == 1) << Hex(g);
  EXPECT_EQ(std::count_if(off.begin(), off.end(), [](const RdsGroup& g) { return (g.b >> 11) == 1; }), 5);
  EXPECT_TRUE(status.rt_text.empty());
  // On again: the same text is new, with the flag inverted once more.
  settings.rt_on = true;
  EXPECT_EQ(NextOfType(4, 1), (std::vector<std::string>{"F201 2550 3031 3233"}));
}

TEST_F(Encoder, RadioTextVersionBAndEmptyText) {
  Publish(TextSet("Hi" + std::string(30, ' '), {}, false));
  const std::vector<std::string> b = NextOfType(5, 17);
  EXPECT_EQ(b[0], "F201 2D50 F201 4869");
  EXPECT_EQ(b[1], "F201 2D51 F201 2020");
  EXPECT_EQ(b[15], "F201 2D5F F201 2020");
  EXPECT_EQ(b[16], b[0]);
  Publish(TextSet(""));
  EXPECT_EQ(NextOfType(4, 2), (std::vector<std::string>{"F201 2540 0000 0000", "F201 2540 0000 0000"}));
}

TEST_F(Encoder, DynamicTextUntilTheSongEnds) {
  settings.rtplus_on = false;
  RebuildRdsGroupSequence(settings);
  clock.now = 1000 * kMs;
  auto set = TextSet("Static\r\r");
  set->rt.dynamic_text = {"Song\r\r\r\r", {}, true};
  set->rt.dynamic_valid = true;
  set->rt.song_end = 2000 * kMs;
  Publish(set);
  EXPECT_EQ(NextOfType(4, 1), (std::vector<std::string>{"F201 2550 536F 6E67"}));
  clock.now = 2000 * kMs;
  EXPECT_EQ(NextOfType(4, 1), (std::vector<std::string>{"F201 2540 5374 6174"}));
}

TEST_F(Encoder, LongPs) {
  settings.lps_on = true;
  settings.lps = "Radio Caf\xC3\xA9\r";
  RebuildRdsGroupSequence(settings);
  Publish(TextSet("x"));
  EXPECT_EQ(NextOfType(30, 4), (std::vector<std::string>{"F201 F540 5261 6469", "F201 F541 6F20 4361",
                                                         "F201 F542 66C3 A90D", "F201 F540 5261 6469"}));
  // Fewer than 4 bytes: the long PS slots carry PS groups.
  settings.lps = "ab\r";
  const std::vector<RdsGroup> groups = Pull(60);
  for (const RdsGroup& g : groups) EXPECT_NE(g.b >> 11, 30u);
}

TEST_F(Encoder, EnhancedRadioText) {
  settings.ert_on = true;
  RebuildRdsGroupSequence(settings);
  // No text set yet: eRT falls back to RadioText, which has none either, so PS.
  for (const RdsGroup& g : Pull(58)) EXPECT_TRUE((g.b >> 11) <= 2 || (g.b >> 11) == 6 || (g.b >> 11) == 22) << Hex(g);
  Publish(TextSet("Zo\x82", Spans({{kTitle, {0, 3}}}), true, "Zo\xC3\xAB\r\r\r\r"));
  std::map<uint32_t, std::vector<std::string>> by_type;
  for (const RdsGroup& g : Pull(58)) by_type[g.b >> 11].push_back(HexBcd(g));
  EXPECT_EQ(by_type[24][0], "C540 5A6F C3AB");
  EXPECT_EQ(by_type[24][1], "C541 0D0D 0D0D");
  EXPECT_EQ(by_type[6], (std::vector<std::string>{"3556 0000 4BD8", "3558 0001 6552"}));
  EXPECT_EQ(by_type[22][0], "B558 2004 0000");
  EXPECT_EQ(by_type.count(4), 0u);
  EXPECT_EQ(by_type.count(26), 0u);
  EXPECT_EQ(status.ert_text.view(), "Zo\xC3\xAB\r\r\r\r");
}

TEST_F(Encoder, RtPlusQueues) {
  const struct {
    FieldSpans fields;
    std::vector<std::string> groups;  // blocks B C D of consecutive tag groups
  } cases[] = {
      // Title (0, 20) and artist (23, 12): both in every group.
      {Spans({{kTitle, {0, 20}}, {kArtist, {23, 12}}}), {"D558 2026 22EB", "D558 2026 22EB"}},
      // A long field sits in slot 1: (long, a), then (b, c).
      {Spans({{2, {0, 40}}, {3, {41, 2}}, {5, {44, 2}}, {6, {47, 2}}}),
       {"D558 404E 1D21", "D558 B602 35E1", "D558 404E 1D21"}},
      // Two long fields: one tag and an empty slot each.
      {Spans({{2, {0, 40}}, {3, {0, 50}}}), {"D558 404E 0000", "D558 6062 0000"}},
      // Three short fields: (1, 2), (3, empty), (1, 2).
      {Spans({{1, {0, 2}}, {2, {3, 2}}, {3, {6, 2}}}), {"D558 2002 1061", "D558 6302 0000", "D558 2002 1061"}},
      // No field: empty slots, nothing running.
      {FieldSpans{}, {"D550 0000 0000"}},
  };
  for (const auto& c : cases) {
    RdsEncoderState fresh;
    fresh.rt_ab = true;
    fresh.rtplus_ab = false;
    fresh.rt_fields = c.fields;
    std::vector<std::string> got;
    for (size_t i = 0; i < c.groups.size(); ++i)
      got.push_back(HexBcd(RdsBuildRtPlusGroup(fresh, settings, status).group));
    EXPECT_EQ(got, c.groups);
  }
}

// A tag goes out only when its start and length marker fit the slot.
TEST_F(Encoder, RtPlusTagsThatDoNotFitStayEmpty) {
  const struct {
    FieldSpans fields;
    std::string group;
  } cases[] = {
      {Spans({{1, {64, 2}}, {4, {0, 3}}}), "D558 0000 2002"},                 // start beyond 6 bits
      {Spans({{1, {0, 65}}}), "D558 0000 0000"},                              // length marker beyond 6 bits
      {Spans({{1, {0, 64}}}), "D558 207E 0000"},                              // 64 fits slot 1
      {Spans({{2, {0, 40}}, {3, {0, 50}}, {4, {1, 33}}}), "D558 404E 0000"},  // slot 2 for a long field is refused
  };
  for (const auto& c : cases) {
    RdsEncoderState fresh;
    fresh.rt_ab = true;
    fresh.rtplus_ab = false;
    fresh.rt_fields = c.fields;
    EXPECT_EQ(HexBcd(RdsBuildRtPlusGroup(fresh, settings, status).group), c.group);
  }
}

TEST_F(Encoder, RtPlusFollowsTheTextAndItsToggle) {
  PublishReference();
  EXPECT_EQ(NextOfType(26, 1), (std::vector<std::string>{"F201 D558 2306 2002"}));
  Publish(TextSet("Blue\r\r\r\r", Spans({{kTitle, {0, 4}}})));
  EXPECT_EQ(NextOfType(26, 2), (std::vector<std::string>{"F201 D548 2006 0000", "F201 D548 2006 0000"}));
  settings.rtplus_on = false;
  RebuildRdsGroupSequence(settings);
  for (const RdsGroup& g : Pull(57)) EXPECT_NE(g.b >> 11, 26u);
}

TEST_F(Encoder, ClockTimeAtTheMinuteEdge) {
  settings.ct_on = true;
  settings.ct_offset_code = 0x27;
  PublishReference();
  clock.now = test::kMarch5At090659950;
  const RdsGroup first = Pull();
  EXPECT_EQ(Hex(first), "F201 4541 D7AC 91E7");
  EXPECT_EQ(status.last_ct.hour, 9);
  EXPECT_EQ(status.last_ct.min, 7);
  EXPECT_EQ(status.last_ct.year, 124);
  EXPECT_EQ(status.last_ct.mon, 2);
  // The sequence did not move: the next group is its first entry.
  EXPECT_EQ(Hex(Pull()), "F201 0548 E36E 4361");
  // No clock time before 09:07:59.913; then 09:08.
  for (int64_t t = test::kMarch5At090659950 + 1; t < test::kMarch5At090659950 + 59963 * kMs; t += 3 * 87 * kMs) {
    clock.now = t;
    EXPECT_NE(Pull().b >> 11, 8u) << t;
  }
  clock.now = test::kMarch5At090659950 + 59962 * kMs;
  EXPECT_NE(Pull().b >> 11, 8u);
  clock.now = test::kMarch5At090659950 + 59963 * kMs;
  const RdsGroup next = Pull();
  EXPECT_EQ(Hex(next), "F201 4541 D7AC 9227");
  // Just after the edge it carries the minute that began.
  RdsEncoderState fresh;
  fresh.clock = &wall;
  clock.now = 1709640000LL * 1'000'000'000 + 50 * kMs;
  const RdsGroup noon = RdsNextGroup(fresh, settings, status);
  EXPECT_EQ(((noon.c & 1) << 4 | noon.d >> 12), 12);
  EXPECT_EQ((noon.d >> 6) & 0x3F, 0);
  // 87 ms after the edge is outside the window.
  RdsEncoderState late;
  late.clock = &wall;
  clock.now = 1709640000LL * 1'000'000'000 + 87 * kMs;
  EXPECT_NE(RdsNextGroup(late, settings, status).b >> 11, 8u);
  // Switching clock time off clears the status at the next step.
  settings.ct_on = false;
  Pull();
  EXPECT_TRUE(status.last_ct == RdsCtFields{});
}

// A wall clock set back (a corrected clock) sends clock time at its next
// minute edge, not only once it has caught up with the last group sent.
TEST_F(Encoder, ClockTimeAfterTheClockIsSetBack) {
  settings.ct_on = true;
  PublishReference();
  const int64_t steps[] = {3600LL * kMs * 1000, 60LL * kMs * 1000, 86400LL * 365 * kMs * 1000};
  for (const int64_t back : steps) {
    RdsEncoderState fresh;
    fresh.clock = &wall;
    clock.now = test::kMarch5At090659950;
    ASSERT_EQ(RdsNextGroup(fresh, settings, status).b >> 11, 8u);
    clock.now = test::kMarch5At090659950 - back;
    const RdsGroup g = RdsNextGroup(fresh, settings, status);
    ASSERT_EQ(g.b >> 11, 8u) << "set back by " << back / (kMs * 1000) << " s";
    test::RdsTestDecoder decoder;
    test::Receive(decoder, g);
    const int64_t minutes = (test::kMarch5At090659950 - back) / (60'000 * kMs) + 1;
    EXPECT_EQ(decoder.ct.hour, minutes / 60 % 24);
    EXPECT_EQ(decoder.ct.minute, minutes % 60);
    // Then again one a minute: none until the next edge.
    clock.now += 60 * kMs;
    EXPECT_NE(RdsNextGroup(fresh, settings, status).b >> 11, 8u);
  }
}

TEST_F(Encoder, ClockTimeDates) {
  const struct {
    int year, month, day, hour, minute;
    int mjd;
  } cases[] = {
      {2024, 3, 5, 9, 7, 60374},  {2024, 1, 1, 0, 0, 60310},     {2024, 2, 29, 23, 59, 60369},
      {2000, 1, 1, 12, 0, 51544}, {2099, 12, 31, 16, 30, 88068},
  };
  for (const auto& c : cases) {
    std::tm utc{};
    utc.tm_year = c.year - 1900;
    utc.tm_mon = c.month - 1;
    utc.tm_mday = c.day;
    utc.tm_hour = c.hour;
    utc.tm_min = c.minute;
    test::RdsTestDecoder decoder;
    test::Receive(decoder, RdsBuildCtGroup(state, settings, status, utc).group);
    EXPECT_EQ(decoder.ct.mjd, c.mjd) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(decoder.ct.hour, c.hour);
    EXPECT_EQ(decoder.ct.minute, c.minute);
  }
}

TEST(RdsUtcFields, AgreeWithTheCLibrary) {
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // 1901 to 2200, and the day edges around the epoch.
    const int64_t seconds =
        i < 200 ? (i - 100) * 43200LL + (i % 3) : static_cast<int64_t>(x % 9'467'280'000ull) - 2'145'916'800LL;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm expected{}, got{};
    ASSERT_NE(gmtime_r(&t, &expected), nullptr);
    ASSERT_TRUE(RdsUtcFields(seconds, got));
    ASSERT_EQ(std::make_tuple(got.tm_year, got.tm_mon, got.tm_mday, got.tm_hour, got.tm_min, got.tm_sec, got.tm_wday,
                              got.tm_yday),
              std::make_tuple(expected.tm_year, expected.tm_mon, expected.tm_mday, expected.tm_hour, expected.tm_min,
                              expected.tm_sec, expected.tm_wday, expected.tm_yday))
        << seconds;
  }
  std::tm utc;
  EXPECT_FALSE(RdsUtcFields(INT64_MAX / 2, utc));
}

TEST_F(Encoder, EmptySequenceSendsPs) {
  settings.sequence.clear();
  for (const RdsGroup& g : Pull(8)) EXPECT_EQ(g.b >> 11, 0u);
}

// With group logging on and VERB admitted, every group is one ring record:
// a space and the group's dump line.
TEST_F(Encoder, GroupLog) {
  settings.pi = 0xC201;
  settings.pty = 0;
  settings.ps = {'A', 'B', ' ', ' ', ' ', ' ', ' ', ' '};
  settings.af_codes = {224, 205};
  settings.ct_on = true;
  settings.ct_offset_code = 0x27;
  clock.now = test::kMarch5At090659950;
  PublishReference();
  {
    test::LogCapture capture(kVerb);
    state.log_groups = true;
    Pull(6);
    capture.FlushRing();
    const std::vector<std::string> lines = capture.Messages();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0],
              " \x1B[37;42mc201 4401 d7ac 91e7: T=\x1B[1m 4A\x1B[22m PI=c201 TP=1 PTY= 0"
              " Date/Time: 05/03/2024 09:07 (-3.5)\x1B[39;49;0m");
    EXPECT_EQ(lines[1],
              " \x1B[30;42mc201 0408 e0cd 4142: T=\x1B[1m 0A\x1B[22m PI=c201 TP=1 PTY= 0 TA=0 MS=1 DI0=0 AF=#0 (fill) "
              "PS=AB------\x1B[39;49;0m");
    EXPECT_NE(lines[2].find(" B[0] 'Ann '"), std::string::npos) << lines[2];
    for (const test::CapturedRecord& record : capture.Records()) EXPECT_EQ(record.severity, kVerb);
  }
  {
    // Logging off, or VERB not admitted: no records.
    test::LogCapture capture(kVerb);
    state.log_groups = false;
    Pull(20);
    test::LogCapture quiet(kInfo);
    state.log_groups = true;
    Pull(20);
    quiet.FlushRing();
    EXPECT_TRUE(quiet.Messages().empty());
    capture.FlushRing();
    EXPECT_TRUE(capture.Messages().empty());
  }
}

// The log's ODA decoding follows the announcements it has seen.
TEST_F(Encoder, GroupLogOfTagGroups) {
  settings.ert_on = true;
  RebuildRdsGroupSequence(settings);
  PublishReference();
  clock.now = test::kMarch5At090659950;
  test::LogCapture capture(kVerb);
  const auto next_11a = [&] {
    capture.Clear();
    for (int i = 0; i < 200; ++i) {
      if ((Pull().b >> 11) == 22) break;
      clock.now += 87 * kMs;
    }
    capture.FlushRing();
    return capture.Messages().back();
  };
  Pull(12);  // past the first announcement, not logged
  state.log_groups = true;
  EXPECT_NE(next_11a().find(" ODA unregistered: 18"), std::string::npos);
  Pull(40);  // through the next announcement
  const std::string tagged = next_11a();
  EXPECT_NE(tagged.find(" eRT+ (TGL) (RUN) TAG #1[6:3] TAG #4[0:2]"), std::string::npos) << tagged;
  clock.now += 10'001 * kMs;
  EXPECT_NE(next_11a().find(" ODA unregistered: 18"), std::string::npos);
}

}  // namespace
}  // namespace brelvox
