// An RDS receiver for the tests, written from the group layouts of IEC 62106
// and sharing nothing with the encoder or the group dump: it checks each
// 26-bit block's syndrome against the offset of its position and assembles
// what a receiver would show.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brelvox::test {

enum class RdsOffset { kNone, kA, kB, kC, kCPrime, kD };

// The offset word whose syndrome the block has, or kNone.
RdsOffset RdsBlockOffset(uint32_t block);

struct RdsTag {
  int type = 0;
  int start = 0;
  int lengthMarker = 0;  // length - 1
  bool operator==(const RdsTag&) const = default;
};

class RdsTestDecoder {
 public:
  // One group of four 26-bit blocks. False (nothing decoded) when a block's
  // syndrome is not the one of its position: A, B, C or C' (by the version
  // bit of block B), D.
  bool Feed(const uint32_t (&blocks)[4]);

  // The information word of each block of the last accepted group.
  std::array<uint16_t, 4> words{};
  int typeCode = -1;  // group type * 2 + version of the last group

  uint16_t pi = 0;
  int pty = -1;
  bool tp = false, ta = false, ms = false;
  int di = 0;  // d3..d0 in bits 3..0
  std::string ps = std::string(8, '\0');
  std::vector<uint8_t> afCodes;  // block C pairs of 0A groups, as received
  int ecc = -1;

  // RadioText: bytes by address, the A/B flag, the bytes received since the
  // flag last changed.
  std::string rt = std::string(64, '\0');
  int rtAb = -1;
  uint64_t rtReceived = 0;  // one bit per byte address
  bool rtVersionB = false;
  std::string RadioText() const;  // bytes received, up to the first gap or CR

  struct ClockTime {
    int mjd = 0, hour = 0, minute = 0, offsetCode = 0;
  };
  int clockGroups = 0;
  ClockTime ct;

  std::string lps = std::string(32, '\0');
  std::string LongPs() const;  // up to the first CR
  std::string ert = std::string(128, '\0');
  std::string EnhancedText() const;  // up to the first CR

  // Applications announced in 3A: group type code -> {AID, message}.
  std::map<int, std::pair<uint16_t, uint16_t>> oda;
  struct TagGroup {
    bool toggle = false, running = false;
    RdsTag tag1, tag2;
  };
  TagGroup rtPlus, ertPlus;  // last tag group of each application
  int rtPlusGroups = 0, ertPlusGroups = 0;
};

}  // namespace brelvox::test
