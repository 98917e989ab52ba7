#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/country_flags.h"
#include "core/preset_info.h"
#include "core/string_list.h"
#include "core/text.h"
#include "tests/support/dates.h"

namespace brelvox {
namespace {

class PresetInfoTest : public ::testing::Test {
 protected:
  static std::tm Time(int year, int month, int day, int hour, int minute, int second) {
    return test::CalendarTime(year, month, day, hour, minute, second);
  }
  static PresetInfo Base() {
    PresetInfo info;
    info.name = "Rock";
    info.factory_name = "Rock FM";
    info.create = Time(2025, 3, 5, 9, 4, 0);
    info.modify = Time(2025, 3, 6, 10, 0, 0);
    info.onair = Time(2025, 3, 7, 11, 0, 0);
    info.library = {"a", "b"};
    info.tags = {"loud"};
    return info;
  }

 private:
  test::ScopedTimeZone zone_{"UTC"};
};

TEST_F(PresetInfoTest, ComparesEverythingButOnAirAsInstants) {
  const struct {
    const char* what;
    void (*change)(PresetInfo&);
    bool equal;
  } cases[] = {
      {"nothing", [](PresetInfo&) {}, true},
      {"onair", [](PresetInfo& p) { p.onair = Time(2030, 1, 1, 0, 0, 0); }, true},
      {"create as 60 s", [](PresetInfo& p) { p.create = Time(2025, 3, 5, 9, 3, 60); }, true},
      {"create", [](PresetInfo& p) { p.create.tm_sec = 1; }, false},
      {"modify", [](PresetInfo& p) { p.modify.tm_hour = 11; }, false},
      {"name", [](PresetInfo& p) { p.name = "Rock2"; }, false},
      {"factory_name", [](PresetInfo& p) { p.factory_name = ""; }, false},
      {"library order", [](PresetInfo& p) { p.library = {"b", "a"}; }, false},
      {"tags", [](PresetInfo& p) { p.tags.clear(); }, false},
  };
  for (const auto& c : cases) {
    PresetInfo other = Base();
    c.change(other);
    EXPECT_EQ(Base() == other, c.equal) << c.what;
  }
}

TEST_F(PresetInfoTest, UnconvertibleTimesEqualOnlyEachOther) {
  PresetInfo bad = Base();
  bad.create.tm_year = std::numeric_limits<int>::max();
  bad.create.tm_mon = 1200;  // beyond what mktime can represent
  PresetInfo alsoBad = bad;
  alsoBad.create.tm_mday = 2;
  EXPECT_TRUE(bad == alsoBad);
  EXPECT_FALSE(bad == Base());
}

TEST(CurrentPresetEntry, KeepsAValidIndexElseFindsTheFirst) {
  auto named = [](const char* name) {
    PresetInfo info;
    info.name = name;
    return info;
  };
  const std::vector<PresetInfo> list = {named("a"), named("b"), named("b")};
  const struct {
    const char* current;
    int32_t index;
    int32_t expected;
  } cases[] = {
      {"b", 2, 2}, {"b", 1, 1}, {"b", 0, 1}, {"b", -1, 1}, {"b", 7, 1}, {"a", 2, 0}, {"c", 0, -1},
  };
  for (const auto& c : cases) {
    int32_t index = c.index;
    FindCurrentPresetEntry(named(c.current), list, index);
    EXPECT_EQ(index, c.expected) << c.current << " from " << c.index;
    EXPECT_EQ(SelectedPresetEntry(list, index), index < 0 ? nullptr : &list[index]);
  }
  int32_t index = 3;
  FindCurrentPresetEntry(named("a"), {}, index);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(SelectedPresetEntry({}, 0), nullptr);
}

TEST(CStringList, NamesAndValuesThenNull) {
  CStringList empty({});
  ASSERT_EQ(empty.pointers.size(), 1u);
  EXPECT_EQ(empty.data()[0], nullptr);

  CStringList list({{"b", "2"}, {"a", "1"}, {"", ""}});
  const char* const* p = list.data();
  const char* expected[] = {"", "", "a", "1", "b", "2"};
  for (size_t i = 0; i < 6; ++i) {
    ASSERT_NE(p[i], nullptr);
    EXPECT_STREQ(p[i], expected[i]);
  }
  EXPECT_EQ(p[6], nullptr);
}

TEST(CountryFlags, TableRowsAreSortedAndSpellTheirCodes) {
  auto table = CountryFlagTable();
  ASSERT_EQ(table.size(), 259u);
  for (size_t i = 0; i < table.size(); ++i) {
    const CountryFlag& row = table[i];
    if (i > 0) {
      EXPECT_LT(table[i - 1].code, row.code);
    }
    ASSERT_EQ(row.code.size(), 2u);
    EXPECT_FALSE(row.name.empty()) << row.code;
    EXPECT_TRUE(IsWellFormedUtf8(row.name)) << row.code;
    // Two regional indicators U+1F1E6 + letter, 4 bytes each.
    std::u16string wide = Utf8ToWide(row.flag);
    ASSERT_EQ(row.flag.size(), 8u) << row.code;
    ASSERT_EQ(wide.size(), 4u) << row.code;
    for (int k = 0; k < 2; ++k) {
      char32_t point = 0x10000 + ((wide[2 * k] - 0xD800) << 10) + (wide[2 * k + 1] - 0xDC00);
      EXPECT_EQ(point, 0x1F1E6u + (row.code[k] - 'A')) << row.code;
    }
  }
}

TEST(CountryFlags, Lookup) {
  CountryFlag france = FindCountryFlag("FR");
  EXPECT_EQ(france.flag, "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
  EXPECT_EQ(france.name, "France");
  for (const char* code : {"EU", "UN", "XK", "AC", "ZW"}) EXPECT_EQ(FindCountryFlag(code).code, code);
  for (const char* code : {"fr", "AN", "", "DEU", "F"}) {
    CountryFlag row = FindCountryFlag(code);
    EXPECT_TRUE(row.code.empty() && row.flag.empty() && row.name.empty()) << code;
  }
}

}  // namespace
}  // namespace brelvox
