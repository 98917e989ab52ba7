/*
 * Checks the fixed RDS tables for group kinds and RT+ content types, and the parser for programme
 * type texts. Each table is tested by rules that hold across its rows and by single rows picked
 * out by position. The parser is tested for its result, its log output and what it leaves in the
 * output argument.
 */
#include "rds/rds_tables.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <string>

#include "params/programme_types.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

// The cast to unsigned char is needed because std::tolower has undefined behaviour for negative
// values, which a plain char can hold.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

TEST(RdsTables, GroupKinds) {
  const auto kinds = RdsGroupKindTable();
  ASSERT_EQ(kinds.size(), 40u);
  for (size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(kinds[i].index, static_cast<int32_t>(i));
    if (i < 32) {  // the group types: type number * 2 + version
      // Index 3 gives type 1 and an odd remainder, so "1B"; index 30 gives "15A".
      EXPECT_EQ(kinds[i].code, std::to_string(i / 2) + (i % 2 ? "B" : "A"));
      EXPECT_EQ(kinds[i].carrier, -1) << i;
    }
  }
  // From index 32 on, the carrier is the index of the group type that transports the kind: 26 is
  // 13A for RT+, and 6 is 3A for the AID rows.
  const struct {
    int32_t index;
    const char* code;
    const char* name;
    bool oda;
    int32_t carrier;
  } rows[] = {
      {0, "0A", "Basic tuning and switching", false, -1},
      {3, "1B", "ODA", true, -1},
      {6, "3A", "AID for ODA", false, -1},
      {16, "8A", "ODA (TMC)", true, -1},
      {30, "15A", "Long Programme Service name", false, -1},
      {31, "15B", "Fast switching information", false, -1},
      {32, "AID RT+", "AID RT+", true, 6},
      {33, "RT+", "RT+", true, 26},
      {35, "eRT", "eRT", true, 24},
      {37, "eRT+", "eRT+", true, 22},
      {38, "AID ODA-AF", "AID ODA-AF", true, 6},
      {39, "ODA-AF", "ODA-AF", true, 20},
  };
  for (const auto& row : rows) {
    const RdsGroupKind& kind = kinds[row.index];
    EXPECT_EQ(kind.code, row.code);
    EXPECT_EQ(kind.name, row.name);
    EXPECT_EQ(kind.is_oda, row.oda) << row.index;
    EXPECT_EQ(kind.carrier, row.carrier) << row.index;
  }
}

TEST(RdsTables, RtPlusContentTypes) {
  const auto types = RtPlusTypeTable();
  ASSERT_EQ(types.size(), 58u);
  std::set<std::string> names;
  size_t texts = 0;
  int32_t expectedCode = 1;
  for (const RtPlusType& type : types) {
    EXPECT_EQ(type.code, expectedCode);
    // Codes run from 1 to 53 and go on from 59 to 63, which makes the 58 rows. Past the gap,
    // position and code drift apart: types[56] has code 62.
    expectedCode = type.code == 53 ? 59 : type.code + 1;
    if (type.code <= 40) {
      const std::string_view name = type.rtplus_name;
      // A name without a dot is compared whole, because find returns npos and adding 1 wraps it to
      // 0. With a dot, ITEM.TITLE would give "title".
      EXPECT_EQ(type.field_name, Lower(name.substr(name.find('.') + 1))) << type.code;
    }
    char code[3];
    std::snprintf(code, sizeof code, "%02d", type.code);
    for (std::string_view text : {std::string_view(code), type.rtplus_name, type.field_name, type.id3_frame}) {
      // Several rows may leave a column empty, so empty texts must not count as repeats.
      if (text.empty()) continue;
      ++texts;
      names.insert(Lower(text));
    }
  }
  // Equal sizes mean no text was inserted twice, ignoring case, across rows and also across the
  // columns of one row.
  EXPECT_EQ(names.size(), texts);  // every name names one row
  EXPECT_EQ(types[40].field_name, "phone");
  EXPECT_EQ(types[41].field_name, "");
  EXPECT_EQ(types[0].id3_frame, "TIT2");
  EXPECT_EQ(types[56].rtplus_name, "PURCHASE");
  EXPECT_EQ(types[56].id3_frame, "WPAY");
}

TEST(RdsTables, ProgrammeTypeTexts) {
  const struct {
    const char* text;
    int32_t pty;  // -1: refused
  } cases[] = {
      {"pty00", 0},     {"Pty31", 31},   {"31- ALARM! ALARM!", 31},
      {"pty010", 1},    {"pty01 ", 1},   {"14- serious classics", 14},
      {"pty1", -1},     {"00- Non", -1}, {"01- News ", -1},
      {"05- Rock", -1}, {"", -1},
  };
  for (const auto& c : cases) {
    test::LogCapture capture;
    // The 7 is a marker: a refused text must leave the caller's value untouched.
    int32_t pty = 7;
    // After "pty" exactly two digits are read and the rest is ignored, so "pty010" gives 1 but
    // "pty1" is refused. A label has to match to its end, so "01- News " fails on its trailing
    // space.
    EXPECT_EQ(ParsePtyKey(c.text, pty), c.pty >= 0) << c.text;
    EXPECT_EQ(pty, c.pty >= 0 ? c.pty : 7) << c.text;
    EXPECT_EQ(capture.Count(kWarn, "Failed to convert '" + std::string(c.text) + "' to enum rds_pty"),
              c.pty >= 0 ? 0 : 1)
        << c.text;
  }
}

}  // namespace
}  // namespace brelvox
