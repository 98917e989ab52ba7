// Encoder test fixtures: a settable wall clock, groups pulled through the
// block coder into the test decoder, and hex texts of groups.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rds/group_encoder.h"
#include "rds/rds_block.h"
#include "tests/rds/rds_test_decoder.h"

namespace brelvox::test {

struct FixedWallClock {
  int64_t now = 0;
  static int64_t Read(const void* context) { return static_cast<const FixedWallClock*>(context)->now; }
  WallClock Clock() const { return WallClock{&Read, this}; }
};

// 2024-03-05 09:06:59.950 UTC in ns.
inline constexpr int64_t kMarch5At090659950 = (1709629619LL * 1000 + 950) * 1'000'000;

inline std::string Hex(const RdsGroup& g) {
  char text[24];
  std::snprintf(text, sizeof text, "%04X %04X %04X %04X", g.a, g.b, g.c, g.d);
  return text;
}

// Words B, C, D only.
inline std::string HexBcd(const RdsGroup& g) { return Hex(g).substr(5); }

// Feeds the group through the block coder into the decoder; the group must pass.
inline void Receive(RdsTestDecoder& decoder, const RdsGroup& g) {
  const uint16_t words[4] = {g.a, g.b, g.c, g.d};
  uint32_t blocks[4];
  RdsEncodeGroup(words, blocks);
  ASSERT_TRUE(decoder.Feed(blocks)) << Hex(g);
}

}  // namespace brelvox::test
