// Block coding of RDS: each 16-bit information word becomes a 26-bit block,
// the word followed by its 10-bit checkword, which carries the offset word of
// the block's position in the group.
#pragma once

#include <cstdint>

namespace brelvox {

// Offset words by position: A, B, C, C' (third block of a version B group), D.
inline constexpr uint16_t kRdsOffsetA = 0x0FC;
inline constexpr uint16_t kRdsOffsetB = 0x198;
inline constexpr uint16_t kRdsOffsetC = 0x168;
inline constexpr uint16_t kRdsOffsetCPrime = 0x350;
inline constexpr uint16_t kRdsOffsetD = 0x1B4;

// The 26-bit block: data shifted left by 10, its checkword (the remainder of
// data times x^10 modulo x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1) exclusive-or
// the offset word in the low 10 bits.
uint32_t RdsEncodeBlock(uint16_t offset, uint16_t data);

// The four blocks of a group A, B, C, D; the third block takes C' when bit 11
// of block B (the version flag) is set.
void RdsEncodeGroup(const uint16_t (&words)[4], uint32_t (&blocks)[4]);

}  // namespace brelvox
