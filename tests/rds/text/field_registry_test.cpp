/*
 * Checks that a metadata field is found under several names and that a code leads back to the
 * texts of its row. Lookups need the filled registry, so the fixture initialises the tables before
 * the first test.
 */
#include "rds/text/field_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "rds/static_init.h"

namespace brelvox {
namespace {

class FieldRegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(StaticInitializeRdsTables()); }
};

TEST_F(FieldRegistryTest, Names) {
  // Code 1 answers to title, item.title, tit2 and 01 in upper or lower case. A number needs
  // exactly two digits, so 1 and 001 fail, and a trailing space is not trimmed.
  const struct {
    const char* name;
    int32_t code;
  } cases[] = {
      {"TITLE", 1}, {"Title", 1}, {"item.title", 1}, {"ITEM.TITLE", 1}, {"01", 1}, {"tit2", 1},
      {"1", -1}, {"001", -1}, {"00", -1}, {"54", -1}, {"", -1}, {"title ", -1},
      {"news.local", 13}, {"INFO.NEWS.LOCAL", 13}, {"WPAY", 62}, {"63", 63}, {"get_data", 63},
      {"phone", 41}, {"PHONE.STUDIO", 42}, {"studio", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CMetadataFieldRegistry::FindId(c.name), c.code) << c.name;
  EXPECT_EQ(CMetadataFieldRegistry::KeyCount(), 174u);
}

TEST_F(FieldRegistryTest, RowTexts) {
  EXPECT_EQ(CMetadataFieldRegistry::ClassName(62), "PURCHASE");
  EXPECT_EQ(CMetadataFieldRegistry::ClassName(4), "ITEM.ARTIST");
  // A code without the requested text gives an empty string.
  EXPECT_EQ(CMetadataFieldRegistry::ClassName(0), "");
  EXPECT_EQ(CMetadataFieldRegistry::ClassName(58), "");
  EXPECT_EQ(CMetadataFieldRegistry::Id3Frame(39), "WORS");
  EXPECT_EQ(CMetadataFieldRegistry::Id3Frame(12), "");
  EXPECT_EQ(CMetadataFieldRegistry::Id3Frame(64), "");
}

}  // namespace
}  // namespace brelvox
