// Runs the metadata parser fuzz target on random mutations of a few seeds, so
// that every test build exercises it without libFuzzer.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(MetadataParserFuzzSmokeTest, RandomMutations) {
  const std::string seeds[] = {
      "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><song id=\"7\"><title>T\xE9</title><artist>A</artist></song>",
      "{\"title\":\"T\",\"list\":[1,2.5,[true,null]],\"o\":{\"k\":\"v\"}}\n[1]",
      "line one\r\nline two\nthree\r",
      std::string("\xFF\xFE<\0a\0/\0>\0", 10),
  };
  std::mt19937 random(29);
  for (int round = 0; round < 400; ++round) {
    std::string input = seeds[round % 4];
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits && !input.empty(); ++e) {
      const size_t at = random() % input.size();
      switch (random() % 3) {
        case 0: input[at] = static_cast<char>(random()); break;
        case 1: input.erase(at, 1 + random() % 4); break;
        default: input.insert(at, input.substr(0, random() % (input.size() + 1))); break;
      }
    }
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
  }
}

}  // namespace
