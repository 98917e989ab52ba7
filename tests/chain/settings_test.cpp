#include <gtest/gtest.h>

#include <cmath>

#include "chain/settings/io_settings.h"
#include "chain/settings/stage_designs.h"

namespace brelvox {
namespace {

// Values of an independent implementation of the 32-bit MurmurHash2: every
// tail length (0..3 bytes after the 4-byte words) and the default seed.
TEST(MurmurHash2, MatchesTheReference) {
  struct Case {
    const char* text;
    int length;
    uint32_t seed;
    uint32_t hash;
  };
  const Case cases[] = {
      {"", 0, 0xc70f6907u, 0xedd39288u},     {"a", 1, 0xc70f6907u, 0x8129eeeeu},
      {"ab", 2, 0xc70f6907u, 0xa73301b9u},   {"abc", 3, 0xc70f6907u, 0xc7bbdbb5u},
      {"abcd", 4, 0xc70f6907u, 0x2ff70f61u}, {"Kalmeric - Natural", 18, 0xc70f6907u, 0xb76e6152u},
      {"", 0, 0u, 0u},                       {"hello", 5, 0u, 0xe56129cbu},
  };
  for (const Case& c : cases) EXPECT_EQ(MurmurHash2(c.text, c.length, c.seed), c.hash) << c.text;
  EXPECT_EQ(MurmurHash2("abc", 3), 0xc7bbdbb5u);  // the default seed
}

}  // namespace
}  // namespace brelvox
