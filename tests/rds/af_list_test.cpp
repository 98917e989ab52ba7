/*
 * Checks the conversion between alternative-frequency texts and RDS codes in both directions,
 * mostly with tables of cases. parse_af_list returns the code bytes and rewrites the entries it is
 * given, so the list tests compare both results. Single entries go through encode_af_item and back
 * through format_af_codes, while af_code_to_text takes one byte at a time. An FM code is (MHz -
 * 87.5) * 10, so 98.5 gives 110; 250 announces an LF/MF code, 224 + n a count, and 205 is filler.
 */
#include "rds/af_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using Codes = std::vector<int>;
using Texts = std::vector<std::string>;

// Entries beyond the end of kinds get kind 0, the value the method B cases use for a main
// frequency.
std::vector<RdsAfEntry> Entries(const Texts& texts, std::vector<int32_t> kinds = {}) {
  std::vector<RdsAfEntry> af;
  for (size_t i = 0; i < texts.size(); ++i) af.push_back({texts[i], i < kinds.size() ? kinds[i] : 0});
  return af;
}

Codes AsInts(const std::vector<uint8_t>& codes) { return Codes(codes.begin(), codes.end()); }

Texts Values(const std::vector<RdsAfEntry>& af) {
  Texts texts;
  for (const RdsAfEntry& entry : af) texts.push_back(entry.value);
  return texts;
}

TEST(RdsAfList, MethodA) {
  Texts fm26;
  Codes fm26_codes;
  // Two entries per MHz: i = 3 is 89.5 MHz, code 5 + 10 + 5 = 20. A count reaches only 25, so
  // these 26 entries are expected without a count byte.
  for (int i = 0; i < 26; ++i) {
    fm26.push_back(std::to_string(88 + i / 2) + (i % 2 ? ".5" : ".0") + " MHz");
    fm26_codes.push_back(5 + 10 * (i / 2) + 5 * (i % 2));
  }
  const struct {
    int32_t region;
    Texts input;
    // The count comes first, and 205 pads an odd total: 227, 110, 136, 250, 16 needs one. A
    // leading "#2" or an empty entry between frequencies replaces the automatic count; a trailing
    // empty entry adds nothing.
    Codes codes;
    Texts rewritten;
    // Refused texts in input order; they add no codes, are not counted and keep their spelling.
    Texts warned;
  } cases[] = {
      {0, {"98.5", "101.1 mhz", "531"}, {227, 110, 136, 250, 16, 205}, {"98.5 MHz", "101.1 MHz", "531 kHz"}, {}},
      {0, {"98.5", "101.1"}, {226, 110, 136, 205}, {"98.5 MHz", "101.1 MHz"}, {}},
      {0, {"#2", "98.5", "101.1"}, {226, 110, 136, 205}, {"#2", "98.5 MHz", "101.1 MHz"}, {}},
      {0, {"98.5", "", "101.1"}, {110, 205, 136, 205}, {"98.5 MHz", "", "101.1 MHz"}, {}},
      {0, {"98.5", ""}, {225, 110}, {"98.5 MHz", ""}, {}},
      {0, {"", ""}, {}, {"", ""}, {}},
      {0, fm26, fm26_codes, fm26, {}},
      {0, {"87.5", "108", "88.05", "87", "1610 kHz", "88", "534 kHz"}, {226, 5, 250, 16},
       {"87.5", "108", "88.05", "87", "1610 kHz", "88.0 MHz", "531 kHz"},
       {"87.5", "108", "88.05", "87", "1610 kHz"}},
      {0, {"87.6", "107.9MHZ", "153", "279khz", "1602  KHz"}, {229, 1, 204, 250, 1, 250, 15, 250, 135, 205},
       {"87.6 MHz", "107.9 MHz", "153 kHz", "279 kHz", "1602 kHz"}, {}},
      {1, {"153", "545", "1700", "1610 kHz", "531"}, {227, 250, 18, 250, 133, 250, 124, 205},
       {"153", "550 kHz", "1700 kHz", "1610 kHz", "531"}, {"153", "531"}},
      {2, {"98.5 mhz", " 98.5", "98.5\n", "#26", "#02"}, {225, 110}, {"98.5 MHz", " 98.5", "98.5\n", "#26", "#02"},
       {" 98.5", "98.5\n", "#26", "#02"}},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    std::vector<RdsAfEntry> af = Entries(c.input);
    EXPECT_EQ(AsInts(parse_af_list(af, false, c.region)), c.codes) << c.input[0];
    EXPECT_EQ(Values(af), c.rewritten);
    Texts warned;
    for (const std::string& message : log.Messages()) warned.push_back(message);
    Texts expected;
    for (const std::string& text : c.warned) expected.push_back("RDS: Unsupported AF string '" + text + "'");
    EXPECT_EQ(warned, expected);
  }
}

TEST(RdsAfList, MethodB) {
  constexpr int32_t main = 0, same = 1, variant = 2;
  // One main and 14 partners exceed one list: 12 pairs fit (249 = 224 + 1 + 24), so 102 and 103
  // MHz go into a second list that repeats the main, 229, 110, then 110, 145 and 110, 155.
  std::vector<int32_t> fifteen_kinds(15, same);
  fifteen_kinds[0] = main;
  Texts fifteen{"98.5"};
  for (int i = 0; i < 14; ++i) fifteen.push_back(std::to_string(90 + i));
  Codes fifteen_codes{249, 110};
  for (int i = 0; i < 12; ++i) {  // 90 to 101 MHz, each with 98.5 MHz, ascending
    const int code = 25 + 10 * i;
    fifteen_codes.push_back(std::min(code, 110));
    fifteen_codes.push_back(std::max(code, 110));
  }
  for (int code : {229, 110, 110, 145, 110, 155}) fifteen_codes.push_back(code);
  const struct {
    Texts input;
    std::vector<int32_t> kinds;
    // Each list is a count and its main, then pairs, ascending for same and descending for
    // variant: 98.5 with 101.1 gives 110, 136, and with 95.0 gives 110, 75. Count markers, LF/MF,
    // empty and out-of-range entries are left out without a warning.
    Codes codes;
    int warnings;
  } cases[] = {
      {{"98.5", "101.1", "95.0", "103.3", "89.1"},
       {main, same, variant, main, same},
       {229, 110, 110, 136, 110, 75, 227, 158, 16, 158},
       0},
      {{"98.5", "101.1", "95.0"}, {same, same, variant}, {229, 110, 110, 136, 110, 75}, 1},
      {fifteen, fifteen_kinds, fifteen_codes, 0},
      {{"98.5", "#3", "531 kHz", "", "108", "101.1"}, {main, same, same, same, same, variant}, {227, 110, 136, 110}, 0},
      {{"98.5", "97.0"}, {main, variant}, {227, 110, 110, 95}, 0},
      {{"98.5", "100.0", "98.5"}, {main, variant, main}, {227, 110, 125, 110, 225, 110}, 0},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    std::vector<RdsAfEntry> af = Entries(c.input, c.kinds);
    EXPECT_EQ(AsInts(parse_af_list(af, true, 0)), c.codes) << c.input[0] << " " << c.input.size();
    // A first entry of another kind is changed to main in place, so the pairs after it have a
    // frequency to refer to.
    EXPECT_EQ(af[0].kind, main);
    EXPECT_EQ(log.Count(kWarn, "RDS AF method B: first must be a main tuning frequency"), c.warnings);
    EXPECT_EQ(log.Messages().size(), static_cast<size_t>(c.warnings));  // nothing else is logged
  }
  // Under method B the LF/MF entry yields no codes, yet its text is still put in canonical form.
  std::vector<RdsAfEntry> af = Entries({"98.5", "531", "#3"}, {main, same, same});
  parse_af_list(af, true, 0);
  EXPECT_EQ(Values(af), (Texts{"98.5 MHz", "531 kHz", "#3"}));
}

TEST(RdsAfList, EntryCodesAndTexts) {
  const struct {
    const char* text;
    // Region 1 has a 10 kHz MF raster, regions 0 and 2 a 9 kHz one: 549 becomes 550 kHz, code 16 +
    // (550 - 530) / 10 = 18, in region 1, and 535 becomes 531 kHz in region 0.
    int32_t region;
    Codes codes;  // empty: not an entry
    // Null where format_af_codes must refuse the codes, as for a count; an empty string is a valid
    // result, for the filler.
    const char* canonical;
  } cases[] = {
      {"", 0, {205}, ""},
      {"#0", 0, {224}, nullptr},
      {"#25", 0, {249}, nullptr},
      {"#", 0, {}, nullptr},
      {"88.1", 0, {6}, "88.1 MHz"},
      {"99", 0, {115}, "99.0 MHz"},
      {"100.05", 0, {}, nullptr},
      {"98,5", 0, {}, nullptr},
      {"98.5 kHz", 0, {}, nullptr},
      {"540 kHz", 1, {250, 17}, "540 kHz"},
      {"549", 1, {250, 18}, "550 kHz"},
      {"539", 1, {}, nullptr},
      {"279", 1, {}, nullptr},
      {"535", 0, {250, 16}, "531 kHz"},
      {"540", 2, {250, 17}, "540 kHz"},
      {"1602", 2, {250, 135}, "1602 kHz"},
  };
  for (const auto& c : cases) {
    // Stale bytes show that the output is replaced on success and emptied on failure.
    std::vector<uint8_t> codes{1, 2, 3};
    const bool ok = encode_af_item(codes, c.text, c.region);
    EXPECT_EQ(ok, !c.codes.empty()) << c.text;
    EXPECT_EQ(AsInts(codes), ok ? c.codes : Codes{}) << c.text;
    if (!ok) continue;
    std::string text = "old";
    EXPECT_EQ(format_af_codes(codes, text, c.region), c.canonical != nullptr) << c.text;
    EXPECT_EQ(text, c.canonical != nullptr ? c.canonical : "") << c.text;
  }
  std::string text = "old";
  for (const std::vector<uint8_t>& bad : std::vector<std::vector<uint8_t>>{
           {0}, {206}, {250}, {250, 0}, {250, 136}, {110, 110}, {}}) {
    EXPECT_FALSE(format_af_codes(bad, text, 0));
    EXPECT_EQ(text, "");
  }
  EXPECT_FALSE(format_af_codes({250, 16}, text, 1));  // below the 10 kHz raster
  EXPECT_TRUE(format_af_codes({250, 1}, text, 0));
  EXPECT_EQ(text, "153 kHz");
  EXPECT_TRUE(format_af_codes({1}, text, 0));
  EXPECT_EQ(text, "87.6 MHz");
  EXPECT_TRUE(format_af_codes({111}, text, 0));
  EXPECT_EQ(text, "98.6 MHz");
}

// A host may set a locale whose decimal mark is a comma.
TEST(RdsAfList, TextsIgnoreTheProcessLocale) {
  // Copied because a later setlocale call may overwrite the returned buffer.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.utf8") == nullptr) GTEST_SKIP() << "no de_DE.utf8 locale";
  std::vector<RdsAfEntry> af = Entries({"98.5", "88"});
  const Codes codes = AsInts(parse_af_list(af, false, 0));
  FixedText dump;
  bool lfmf = false;
  af_code_to_text(dump, 16, lfmf);
  // The locale is process-wide, so it is restored before the checks and later tests.
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_EQ(codes, (Codes{226, 110, 5, 205}));
  EXPECT_EQ(Values(af), (Texts{"98.5 MHz", "88.0 MHz"}));
  EXPECT_EQ(dump.view(), "89.1");
}

TEST(RdsAfList, DumpText) {
  const struct {
    Codes codes;
    Texts texts;
  } cases[] = {
      {{250, 16}, {"LF/MF follows", "531 kHz"}},
      {{16}, {"89.1"}},
      {{250, 1, 1}, {"LF/MF follows", "153 kHz", "87.6"}},
      {{250, 136, 204}, {"LF/MF follows", "*NA*", "107.9"}},
      {{250, 0, 16}, {"LF/MF follows", "*BAD AF*", "89.1"}},
      {{250, 205, 16}, {"LF/MF follows", "(fill)", "89.1"}},
      {{224, 249, 206, 223, 251, 255}, {"#0", "#25", "*NA*", "*NA*", "*NA*", "*NA*"}},
  };
  for (const auto& c : cases) {
    // Carried across the codes of one case: 250 sets it and the next code uses it up, even a bad
    // or filler one, so in 250, 0, 16 the 16 reads as 89.1, not 531 kHz.
    bool lfmf = false;
    Texts texts;
    for (int code : c.codes) {
      FixedText dump;
      af_code_to_text(dump, static_cast<uint8_t>(code), lfmf);
      texts.emplace_back(dump.view());
    }
    EXPECT_EQ(texts, c.texts);
  }
}

}  // namespace
}  // namespace brelvox
