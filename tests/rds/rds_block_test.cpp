#include "rds/rds_block.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/rds/rds_test_decoder.h"

namespace brelvox {
namespace {

struct GroupCase {
  uint16_t words[4];
  uint32_t blocks[4];
};

TEST(RdsBlock, GroupsGetCheckwordsAndOffsets) {
  const GroupCase cases[] = {
      // 0A, PS segment 0 of the reference station.
      {{0xF201, 0x0548, 0xE36E, 0x4361}, {0x3C806C9, 0x0152100, 0x38DB8EF, 0x10D857E}},
      // All zero: the checkwords are the offset words.
      {{0, 0, 0, 0}, {0x0FC, 0x198, 0x168, 0x1B4}},
      // 0B: PI again in the third block, with offset C'.
      {{0xF201, 0x0D48, 0xF201, 0x4361}, {0x3C806C9, 0x0352259, 0x3C80565, 0x10D857E}},
  };
  for (const GroupCase& c : cases) {
    uint32_t blocks[4];
    RdsEncodeGroup(c.words, blocks);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(blocks[i], c.blocks[i]) << std::hex << "block " << i << " of " << c.words[1];
  }
}

TEST(RdsBlock, VersionBitChoosesCPrime) {
  uint32_t blocks[4];
  RdsEncodeGroup({0, 0x0800, 0, 0}, blocks);
  EXPECT_EQ(blocks[2], 0x350u);
  RdsEncodeGroup({0, 0xF7FF, 0, 0}, blocks);
  EXPECT_EQ(blocks[2], 0x168u);
}

// Every single-bit and a spread of other words: the independent syndrome
// check of the test decoder finds each block's offset and no other.
TEST(RdsBlock, EveryBlockHasTheSyndromeOfItsOffset) {
  const uint16_t offsets[] = {kRdsOffsetA, kRdsOffsetB, kRdsOffsetC, kRdsOffsetCPrime, kRdsOffsetD};
  const test::RdsOffset names[] = {test::RdsOffset::kA, test::RdsOffset::kB, test::RdsOffset::kC,
                                   test::RdsOffset::kCPrime, test::RdsOffset::kD};
  uint32_t word = 1;
  for (int n = 0; n < 4000; ++n) {
    const uint16_t data = n < 16 ? static_cast<uint16_t>(1u << n) : static_cast<uint16_t>(word >> 8);
    word = word * 1103515245u + 12345u;
    for (int i = 0; i < 5; ++i) {
      const uint32_t block = RdsEncodeBlock(offsets[i], data);
      EXPECT_EQ(block >> 10, data);
      EXPECT_EQ(test::RdsBlockOffset(block), names[i]) << std::hex << data;
    }
  }
  // A single flipped bit is never a valid block.
  const uint32_t block = RdsEncodeBlock(kRdsOffsetA, 0xF201);
  for (int bit = 0; bit < 26; ++bit) EXPECT_EQ(test::RdsBlockOffset(block ^ (1u << bit)), test::RdsOffset::kNone);
}

}  // namespace
}  // namespace brelvox
