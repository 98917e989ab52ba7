/*
 * Follows RDS settings from their JSON or record form to what the encoder sends. A settings pass
 * turns the live record into staged_settings and a text set, and the next chunk start makes the
 * staged record the one the encoder reads. Most tests start from the reference settings, change
 * something and compare the coded bytes. Some write to the live record directly, which gets values
 * past the checks of the JSON reader, and must then run a pass themselves.
 */
#include "rds/rds_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "rds/rds_charset.h"
#include "tests/rds/module_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::kReferenceRds;
using test::ModuleFixture;

std::string PsText(const RdsEncoderSettings& record) {
  return std::string(record.ps.begin(), record.ps.end());
}

// A kind that is not in the sequence gets no entry at all, so comparing whole maps also proves
// that nothing else is scheduled.
std::map<int32_t, int> KindCounts(const std::vector<int32_t>& sequence) {
  std::map<int32_t, int> counts;
  for (int32_t kind : sequence) ++counts[kind];
  return counts;
}

using test::kArtist;
using test::kTitle;
using test::SpanMap;

TEST(RdsIdentityTest, ReferenceSettingsCodeTheRecordAndReachTheEncoderAtTheNextChunk) {
  ModuleFixture f;
  f.Set(kReferenceRds, true);
  const RdsEncoderSettings& staged = f.module->staged_settings;
  EXPECT_EQ(staged.pi, 0xF201);
  EXPECT_EQ(staged.pty, 10);
  EXPECT_EQ(staged.tp, 1);
  EXPECT_EQ(staged.ta, 0);
  EXPECT_EQ(staged.di, 0);
  // The accented letter is one byte, 0x82, in the RDS character set, and a space fills the name up
  // to eight bytes.
  EXPECT_EQ(PsText(staged), "Caf\x82 FM ");
  // 0xE3 announces three frequencies. FM codes are tenths of a MHz above 87.5, so 98.5 is 110 or
  // 0x6E and 101.1 is 136 or 0x88. 0xFA marks the next code as an LF/MF one, and 0xCD fills the
  // list to an even length because a 0A group carries two codes.
  EXPECT_EQ(staged.af_codes, (std::vector<uint8_t>{0xE3, 0x6E, 0x88, 0xFA, 0x10, 0xCD}));
  EXPECT_TRUE(staged.ecc_on);
  EXPECT_EQ(staged.ecc, 0xE1);
  ASSERT_EQ(staged.country_candidates.size(), 1u);
  EXPECT_EQ(staged.country_candidates[0].name, "France");
  EXPECT_EQ(staged.detected_region, 0);
  EXPECT_TRUE(staged.rt_on);
  EXPECT_TRUE(staged.rtplus_on);
  EXPECT_FALSE(staged.ert_on);
  EXPECT_EQ(staged.sequence.size(), 57u);
  // The counts add up to the 57 slots above. Kinds 0, 2 and 4 are groups 0A, 1A and 2A, 32
  // announces RT+ and 33 carries its tags.
  EXPECT_EQ(KindCounts(staged.sequence), (std::map<int32_t, int>{{0, 25}, {2, 1}, {4, 25}, {32, 1}, {33, 5}}));

  RdsTextSetRef set = f.CurrentSet();
  ASSERT_NE(set, nullptr);
  // The tag markup is gone and carriage returns fill the ten characters to twelve, a whole number
  // of four-character 2A groups.
  EXPECT_EQ(set->rt.static_text.text, "Ann - Blue\r\r");
  EXPECT_TRUE(set->rt.static_text.version_a);
  // Each span is a start and a length in the text without markup: "Ann - " takes six characters,
  // so the title starts at 6 and is 4 long.
  EXPECT_EQ(SpanMap(set->rt.static_text.fields),
            (std::map<int32_t, FieldSpan>{{kTitle, {6, 4}}, {kArtist, {0, 3}}}));
  EXPECT_FALSE(set->rt.dynamic_valid);
  EXPECT_EQ(set->ert.static_text.text, "Ann - Blue\r\r");

  // The audio thread still reads the record it had until its next chunk.
  EXPECT_EQ(f.module->encoder_settings->pi, 0);
  f.ChunkStart();
  EXPECT_EQ(f.module->encoder_settings->pi, 0xF201);
  EXPECT_EQ(f.module->encoder_settings->af_codes, staged.af_codes);
}

TEST(RdsIdentityTest, VariationsOfTheReference) {
  const struct {
    const char* change;
    // Receives the staged record and the current text set after one change on top of the
    // reference, in a fresh fixture for each case, so no case depends on another.
    void (*check)(const RdsEncoderSettings&, const RdsTextSet&);
  } cases[] = {
      {R"({"rds":{"use_ebu_chars":false}})",
       [](const RdsEncoderSettings& r, const RdsTextSet&) { EXPECT_EQ(PsText(r), "Cafe FM "); }},
      {R"({"rds":{"di_dynpty":true}})", [](const RdsEncoderSettings& r, const RdsTextSet&) { EXPECT_EQ(r.di, 8); }},
      {R"({"rds":{"ta":true}})", [](const RdsEncoderSettings& r, const RdsTextSet&) { EXPECT_EQ(r.ta, 1); }},
      {R"({"rds":{"af":[]}})",
       [](const RdsEncoderSettings& r, const RdsTextSet&) { EXPECT_TRUE(r.af_codes.empty()); }},
      {R"({"rds":{"rt_on":false}})",
       [](const RdsEncoderSettings& r, const RdsTextSet&) {
         EXPECT_FALSE(r.rt_on);
         EXPECT_FALSE(r.rtplus_on) << "RT+ follows RadioText";
         EXPECT_EQ(KindCounts(r.sequence).count(33), 0u);
       }},
      {R"({"rds":{"rds_rt_strategy":"SPC","rt":"Hi"}})",
       [](const RdsEncoderSettings&, const RdsTextSet& s) {
         // With SPC the text is filled with spaces to 32 characters, the full length of a version
         // B RadioText of 16 groups with two characters each.
         EXPECT_EQ(s.rt.static_text.text, "Hi" + std::string(30, ' '));
         EXPECT_FALSE(s.rt.static_text.version_a);
         EXPECT_TRUE(s.ert.static_text.version_a) << "eRT ignores the strategy";
         EXPECT_EQ(s.ert.static_text.text, "Hi\r\r");
       }},
      {R"({"rds":{"lps_on":true,"lps":"Radio Café"}})",
       [](const RdsEncoderSettings& r, const RdsTextSet&) {
         EXPECT_TRUE(r.lps_on);
         // LPS stays in UTF-8, so the last letter takes two bytes: eleven bytes of text and one
         // carriage return make twelve.
         EXPECT_EQ(r.lps, "Radio Caf\xC3\xA9\r");
       }},
      {R"({"rds":{"ert_mode":true,"rt":"Zoë"}})",
       [](const RdsEncoderSettings& r, const RdsTextSet& s) {
         EXPECT_TRUE(r.ert_on);
         // In UTF-8 the name is four bytes, already a whole group, so the end mark takes a further
         // group of four carriage returns. In the RDS character set below it is three bytes, and
         // one carriage return is enough.
         EXPECT_EQ(s.ert.static_text.text, "Zo\xC3\xAB\r\r\r\r");
         EXPECT_EQ(s.rt.static_text.text, convert_utf8_to_charset("Zoë", true) + "\r") << "RT in the RDS character set";
       }},
      {R"({"rds":{"ct_on":true,"ct_offset":-3.5}})",
       [](const RdsEncoderSettings& r, const RdsTextSet&) {
         EXPECT_TRUE(r.ct_on);
         // Seven half hours plus 32 for the minus sign give 39, or 0x27.
         EXPECT_EQ(r.ct_offset_code, 0x27);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    ModuleFixture f;
    f.Set(kReferenceRds, true);
    f.Set(c.change);
    RdsTextSetRef set = f.CurrentSet();
    ASSERT_NE(set, nullptr);
    c.check(f.module->staged_settings, *set);
  }
}

// A PI that can't be read becomes 0 with a warning, and digits past the fourth are ignored. An ECC
// of zero switches ECC off silently, while an empty or unreadable one switches it off with a
// warning.
TEST(RdsIdentityTest, PiAndEccTexts) {
  const struct {
    const char* pi;
    const char* ecc;
    uint16_t want_pi;
    bool ecc_on;
    uint8_t want_ecc;
    int pi_warnings;
    int ecc_warnings;
  } cases[] = {
      {"F201", "E1", 0xF201, true, 0xE1, 0, 0}, {"f201", "e1", 0xF201, true, 0xE1, 0, 0},
      {"F2011", "E1", 0xF201, true, 0xE1, 0, 0}, {"", "E1", 0, true, 0xE1, 1, 0},
      {"G201", "0", 0, false, 0, 1, 0},          {"F201", "00", 0xF201, false, 0, 0, 0},
      {"F201", "X1", 0xF201, false, 0, 0, 1},    {"F201", "", 0xF201, false, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pi) + " / " + c.ecc);
    ModuleFixture f;
    f.live.rds.pi = c.pi;  // the record may hold what the reader would refuse
    f.live.rds.ecc = c.ecc;
    test::LogCapture capture(kWarn);
    f.ApplyAll();
    const RdsEncoderSettings& r = f.module->staged_settings;
    EXPECT_EQ(r.pi, c.want_pi);
    EXPECT_EQ(r.ecc_on, c.ecc_on);
    EXPECT_EQ(r.ecc, c.want_ecc);
    // Candidates need both halves of the key: a valid ECC with PI 0 finds none, and neither does a
    // valid PI without ECC.
    EXPECT_EQ(r.country_candidates.empty(), !c.ecc_on || c.want_pi == 0);
    EXPECT_EQ(capture.Count(kWarn, "RDS: PI is not a valid hexadecimal value"), c.pi_warnings);
    EXPECT_EQ(capture.Count(kWarn, "RDS: ECC is not a valid hexadecimal value"), c.ecc_warnings);
  }
}

// The code counts half hours and adds 32 for a negative offset. Quarter hours round away from
// zero: 5.75 is 11.5 half hours and gives 12, and -0.25 gives 1 + 32 = 33.
TEST(RdsIdentityTest, TimeOffsetCodes) {
  const struct {
    double hours;
    uint16_t code;
  } cases[] = {{0, 0}, {1, 2}, {-1.5, 35}, {5.75, 12}, {-0.25, 33}, {-3.5, 39}, {15.5, 31}, {-15.5, 63}};
  for (const auto& c : cases) EXPECT_EQ(RdsTimeOffsetCode(c.hours), c.code) << c.hours;
}

// The text goes out in blocks of four bytes, at most 32 in all. At least one carriage return ends
// it if there is room, so "abcd" grows to eight bytes while 32 bytes get none. With 31 letters and
// a two-byte character, the cut at 32 would split that character, so it is dropped whole and a
// carriage return takes the free byte.
TEST(RdsIdentityTest, LongPsIsCutAtACharacterAndEndedWithCarriageReturns) {
  const struct {
    std::string lps;
    std::string want;
  } cases[] = {
      {"", "\r\r\r\r"},
      {"Radio", "Radio\r\r\r"},
      {"abc", "abc\r"},
      {"abcd", "abcd\r\r\r\r"},
      {std::string(31, 'x'), std::string(31, 'x') + "\r"},
      {std::string(32, 'x'), std::string(32, 'x')},
      {std::string(40, 'x'), std::string(32, 'x')},
      {std::string(31, 'x') + "\xC3\xA9", std::string(31, 'x') + "\r"},
  };
  for (const auto& c : cases) {
    ModuleFixture f;
    f.live.rds.lps_on = true;
    f.live.rds.lps = c.lps;
    f.ApplyAll();
    EXPECT_EQ(f.module->staged_settings.lps, c.want) << c.lps;
  }
  // Off keeps the prepared text, so switching on again sends the same.
  ModuleFixture f;
  f.Set(R"({"rds":{"lps_on":true,"lps":"Radio"}})");
  f.Set(R"({"rds":{"lps_on":false,"lps":"Other"}})");
  EXPECT_EQ(f.module->staged_settings.lps, "Radio\r\r\r");
}

TEST(RdsIdentityTest, BadInputIsRefusedAndThePreviousValuesStaySent) {
  ModuleFixture f;
  f.Set(kReferenceRds, true);
  const struct {
    const char* json;
    const char* failure;
  } cases[] = {
      {R"({"rds":{"pi":"G123"}})", "JSON value `G123`: Illegal string content in rds.pi"},
      {R"({"rds":{"ps":"123456789"}})", "rds.ps"},
      {R"({"rds":{"lps":"123456789012345678901234567890123"}})", "rds.lps"},
      {R"({"rds":{"af":[{"value":"107.95"}]}})", "rds.af"},
      {R"({"rds":{"af":[{"value":"#05"}]}})", "rds.af"},
  };
  for (const auto& c : cases) {
    // Here the reader refuses a 33-character LPS, whereas the test above puts 40 characters
    // straight into the record and gets them cut.
    CJsonResult result = f.Read(c.json);
    EXPECT_FALSE(result.ok) << c.json;
    EXPECT_NE(result.ToString().find(c.failure), std::string::npos) << result.ToString();
  }
  EXPECT_EQ(f.Read(R"({"rds":{"pi":"G123"}})").ToString(), "JSON value `G123`: Illegal string content in rds.pi");
  // A pass and a chunk start after the refusals bring out any value that a failed read had left in
  // the live record.
  f.ApplyChanged();
  f.ChunkStart();
  EXPECT_EQ(f.module->encoder_settings->pi, 0xF201);
  EXPECT_EQ(PsText(*f.module->encoder_settings), "Caf\x82 FM ");
}

TEST(RdsIdentityTest, UnsupportedAfWarnsAtEveryPassAndTheOthersAreSent) {
  ModuleFixture f;
  f.Set(kReferenceRds, true);
  test::LogCapture capture(kWarn);
  f.Set(R"({"rds":{"af":[{"value":"98.5"},{"value":"1610 kHz"},{"value":"101.1"}]}})");
  f.ApplyChanged();
  // One warning comes from the pass inside Set and one from ApplyChanged, which has no new value
  // to apply.
  EXPECT_EQ(capture.Count(kWarn, "RDS: Unsupported AF string '1610 kHz'"), 2);
  ASSERT_EQ(f.live.rds.af.size(), 3u);
  EXPECT_EQ(f.live.rds.af[1].value, "1610 kHz") << "stays as entered";
  // The count code is 0xE2, for two: the unsupported entry is left out of the count as well as the
  // list.
  EXPECT_EQ(f.module->staged_settings.af_codes, (std::vector<uint8_t>{0xE2, 0x6E, 0x88, 0xCD}));
}

TEST(RdsIdentityTest, LongRadioTextSendsItsFirst64BytesWithoutCarriageReturn) {
  ModuleFixture f;
  f.Set(kReferenceRds, true);
  std::string rt;
  for (int i = 0; i < 70; ++i) rt.push_back(static_cast<char>('A' + i % 26));
  f.live.rds.rt = rt;
  f.ApplyChanged();
  RdsTextSetRef set = f.CurrentSet();
  // Sixteen 2A groups of four characters hold 64, so a text that fills them has no room for an end
  // mark.
  EXPECT_EQ(set->rt.static_text.text, rt.substr(0, 64));
  EXPECT_TRUE(set->rt.static_text.version_a);
}

TEST(RdsIdentityTest, RadioTextOffKeepsTheTextsForLater) {
  ModuleFixture f;
  f.Set(kReferenceRds, true);
  f.Set(R"({"rds":{"rt_on":false,"rt":"Other"}})");
  // While RadioText is off the source keeps the earlier text. "Other" waits in the live record and
  // is taken up by the pass that switches RadioText on.
  EXPECT_EQ(f.module->staged_settings.rt_source.static_text, "[+artist[Ann]+] - [+title[Blue]+]");
  f.Set(R"({"rds":{"rt_on":true}})");
  EXPECT_EQ(f.module->staged_settings.rt_source.static_text, "Other");
  EXPECT_TRUE(f.module->staged_settings.rtplus_on);
}

}  // namespace
}  // namespace brelvox
