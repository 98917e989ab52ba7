/*
 * Checks the RDS country data against fixed counts and known countries, with the table set up once
 * before the first test. One test walks the raw rows and then the index built over them, whose
 * rows also carry flags. The others go through the lookups by PI and ECC, by ISO code and by name,
 * and through the display text. Results are compared as ordered lists, so the order of the rows is
 * part of what is checked.
 */
#include "rds/rds_country.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/country_flags.h"
#include "rds/static_init.h"

namespace brelvox {
namespace {

class RdsCountryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(StaticInitializeRdsTables()); }
};

std::vector<std::string> Names(const std::vector<RdsCountry>& rows) {
  std::vector<std::string> names;
  for (const RdsCountry& row : rows) names.push_back(row.name);
  return names;
}

TEST_F(RdsCountryTest, TableRowsAndIndexSize) {
  const std::vector<RdsCountry> table = RdsCountryTable();
  ASSERT_EQ(table.size(), 226u);
  // Indexed by region below. The two ASSERTs on the range end the test before a bad region could
  // write outside the three counters.
  int per_region[3] = {};
  std::set<std::string> secondary;
  for (size_t i = 0; i < table.size(); ++i) {
    const RdsCountry& row = table[i];
    ASSERT_GE(row.region, 0);
    ASSERT_LE(row.region, 2);
    ++per_region[row.region];
    if (i > 0) {
      EXPECT_GE(row.region, table[i - 1].region) << row.name;  // regions in blocks
    }
    EXPECT_TRUE(row.flag.empty());
    EXPECT_EQ(row.iso_code.size(), 2u) << row.name;
    // China is the one row with several codes, which is why the Lookup test finds it under ECC F0,
    // F3 and F4.
    EXPECT_EQ(row.codes.size(), row.name == "China" ? 3u : 1u) << row.name;
    for (const RdsCountryCode& code : row.codes) {
      EXPECT_FALSE(code.pi_digits.empty()) << row.name;
      for (uint8_t digit : code.pi_digits) {
        // Digit 0 is not allowed, in line with the lookup of PI 0x0234, which finds no country.
        EXPECT_GE(digit, 1) << row.name;
        EXPECT_LE(digit, 15) << row.name;
      }
    }
    if (row.secondary) secondary.insert(row.name);
  }
  EXPECT_EQ(per_region[0], 131);
  EXPECT_EQ(per_region[1], 50);
  EXPECT_EQ(per_region[2], 45);
  EXPECT_EQ(secondary, (std::set<std::string>{"Azores (Portugal)", "Canaries (Spain)", "Faroe (Denmark)",
                                              "Madeira (Portugal)", "Puerto Rico", "Virgin Islands (USA)"}));

  const RdsCountryMap& index = RdsCountryIndex();
  // Counts rows once per key they are listed under. The 241 keys hold 274 rows in total, so some
  // keys name more than one country.
  size_t copies = 0;
  for (const auto& [key, rows] : index) {
    copies += rows.size();
    std::set<int32_t> regions;
    for (const RdsCountry& row : rows) {
      regions.insert(row.region);
      // The raw table leaves the flag empty, while rows in the index must carry it. AN is the
      // exception and stays without a flag.
      EXPECT_EQ(row.flag, row.iso_code == "AN" ? "" : std::string(FindCountryFlag(row.iso_code).flag)) << row.name;
    }
    // A size of exactly one also rejects a key with no rows, which would give zero.
    EXPECT_EQ(regions.size(), 1u) << key;  // no key mixes regions
  }
  EXPECT_EQ(index.size(), 241u);
  EXPECT_EQ(copies, 274u);
}

// The first hex digit of the PI and the ECC pick the countries: 0x1234 and 0x1FFF both give
// Germany with E0. One ECC can serve two regions, as F2 gives Kuwait in region 0 for digit 1 and
// Japan in region 2 for digit 9. Where no names are expected, the region column is not read.
TEST_F(RdsCountryTest, Lookup) {
  const struct {
    uint16_t pi;
    uint8_t ecc;
    std::vector<std::string> names;
    int32_t region;
  } cases[] = {
      {0x1234, 0xE0, {"Germany"}, 0},
      {0xD000, 0xE0, {"Germany"}, 0},
      {0x1FFF, 0xE0, {"Germany"}, 0},
      {0x0234, 0xE0, {}, 0},
      {0x1234, 0x00, {}, 0},
      {0x1000, 0xA0, {"Puerto Rico", "United States of America", "Virgin Islands (USA)"}, 1},
      {0xE000, 0xA0, {"Puerto Rico", "United States of America", "Virgin Islands (USA)"}, 1},
      {0xC000, 0xA0, {}, 0},
      {0xF000, 0xA0, {}, 0},
      {0x8ABC, 0xE4, {"Azores (Portugal)", "Madeira (Portugal)", "Portugal"}, 0},
      {0xD123, 0xA2, {"Brazil", "Netherlands Antilles"}, 1},
      {0x3000, 0xA2, {"Brazil", "Equator"}, 1},
      {0xC000, 0xF0, {"China"}, 2},
      {0x8000, 0xF3, {"China"}, 2},
      {0x9000, 0xF4, {"China"}, 2},
      {0x1000, 0xF2, {"Kuwait"}, 0},
      {0x9000, 0xF2, {"Japan"}, 2},
  };
  for (const auto& c : cases) {
    const std::vector<RdsCountry> rows = LookupRdsCountry(c.pi, c.ecc);
    // The cast to int makes the ECC print as a number, since a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(Names(rows), c.names) << std::hex << c.pi << " " << int{c.ecc};
    for (const RdsCountry& row : rows) EXPECT_EQ(row.region, c.region) << row.name;
  }
}

TEST_F(RdsCountryTest, DisplayText) {
  const std::vector<RdsCountry> france = LookupRdsCountry(0xF000, 0xE1);
  ASSERT_EQ(Names(france), std::vector<std::string>{"France"});
  // The flag is two regional indicator symbols, F and R, of four UTF-8 bytes each, then a space
  // and the name.
  EXPECT_EQ(RdsCountryText(france[0]), "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 France");
  EXPECT_EQ(france[0].iso_code, "FR");

  const std::vector<RdsCountry> germany = LookupRdsCountry(0xD000, 0xE0);
  ASSERT_EQ(germany.size(), 1u);
  EXPECT_EQ(germany[0].flag, FindCountryFlag("DE").flag);

  const std::vector<RdsCountry> brazil = LookupRdsCountry(0xD000, 0xA2);
  ASSERT_EQ(brazil.size(), 2u);
  EXPECT_EQ(RdsCountryText(brazil[0]), std::string(FindCountryFlag("BR").flag) + " Brazil");
  // Without a flag the text is the bare name, with no leading space.
  EXPECT_EQ(RdsCountryText(brazil[1]), "Netherlands Antilles");

  // A lookup hands out copies: changing one leaves the index as it was.
  std::vector<RdsCountry> copy = LookupRdsCountry(0xD000, 0xE0);
  copy[0].name = "changed";
  EXPECT_EQ(LookupRdsCountry(0xD000, 0xE0)[0].name, "Germany");
}

TEST_F(RdsCountryTest, NameAndIsoIndexes) {
  const std::vector<std::string> names = ListRdsCountryNames();
  ASSERT_EQ(names.size(), 226u);
  EXPECT_EQ(names.front(), "Afghanistan");
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // In a sorted list equal names would be neighbours, so this proves that the 226 names are all
  // different.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());

  EXPECT_EQ(Names(FindRdsCountriesByIso("PT")),
            (std::vector<std::string>{"Azores (Portugal)", "Madeira (Portugal)", "Portugal"}));
  EXPECT_TRUE(FindRdsCountriesByIso("XX").empty());
  // ISO codes are matched with their case, so lower case finds nothing.
  EXPECT_TRUE(FindRdsCountriesByIso("pt").empty());
  const std::vector<RdsCountry> portugal = FindRdsCountriesByIso("PT");
  EXPECT_TRUE(portugal[0].secondary);
  EXPECT_FALSE(portugal[2].secondary);

  const RdsCountry france = FindRdsCountryByName("France");
  EXPECT_EQ(france.iso_code, "FR");
  EXPECT_EQ(france.flag, FindCountryFlag("FR").flag);
  EXPECT_FALSE(france.codes.empty());
  // An unknown name gives a blank row instead of an error, so a caller can tell a miss by the
  // empty name.
  const RdsCountry unknown = FindRdsCountryByName("Atlantis");
  EXPECT_TRUE(unknown.name.empty() && unknown.iso_code.empty() && unknown.flag.empty() && unknown.codes.empty());
  EXPECT_EQ(unknown.region, 0);
  EXPECT_FALSE(unknown.secondary);
  EXPECT_TRUE(FindRdsCountryByName("Netherlands Antilles").flag.empty());

  const std::vector<std::string> codes = ListRdsCountryIsoCodes();
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "PT"), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), ""), 0);
  // The set sorts the codes and drops repeats, such as PT from three rows, which is the form the
  // list must have.
  std::set<std::string> expected;
  for (const RdsCountry& row : RdsCountryTable())
    if (!row.iso_code.empty()) expected.insert(row.iso_code);
  EXPECT_EQ(codes, std::vector<std::string>(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace brelvox
