#include "rds/rds_block.h"

#include <array>

namespace brelvox {

namespace {

constexpr uint32_t kGenerator = 0x1B9;  // x^8 + x^7 + x^5 + x^4 + x^3 + 1: the generator without x^10

// Row k: the block of the word with only bit k set, 2^(k+10) plus the
// remainder of x^(k+10) modulo the generator.
constexpr std::array<uint32_t, 16> MakeRows() {
  std::array<uint32_t, 16> rows{};
  uint32_t remainder = kGenerator;  // x^10 mod g
  for (int k = 0; k < 16; ++k) {
    rows[k] = (1u << (k + 10)) | remainder;
    remainder <<= 1;
    if (remainder & 0x400u) remainder = (remainder & 0x3FFu) ^ kGenerator;
  }
  return rows;
}

constexpr std::array<uint32_t, 16> kRows = MakeRows();
static_assert(kRows[0] == 0x5B9);

}  // namespace

uint32_t RdsEncodeBlock(uint16_t offset, uint16_t data) {
  uint32_t block = offset & 0x3FFu;
  for (int k = 0; k < 16; ++k)
    if (data & (1u << k)) block ^= kRows[k];
  return block;
}

void RdsEncodeGroup(const uint16_t (&words)[4], uint32_t (&blocks)[4]) {
  blocks[0] = RdsEncodeBlock(kRdsOffsetA, words[0]);
  blocks[1] = RdsEncodeBlock(kRdsOffsetB, words[1]);
  blocks[2] = RdsEncodeBlock((words[1] & 0x0800u) ? kRdsOffsetCPrime : kRdsOffsetC, words[2]);
  blocks[3] = RdsEncodeBlock(kRdsOffsetD, words[3]);
}

}  // namespace brelvox
