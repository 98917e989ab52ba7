// Runs a libFuzzer target on random mutations of a few seeds, so that every
// test build exercises it without libFuzzer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace brelvox::test {

// Each round takes the next seed and changes, drops or repeats a few byte
// runs in it before handing it to the target.
inline void RunFuzzMutations(const std::vector<std::string>& seeds, int rounds, uint32_t seed) {
  std::mt19937 random(seed);
  for (const std::string& input : seeds)
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
  for (int round = 0; round < rounds; ++round) {
    std::string input = seeds[static_cast<size_t>(round) % seeds.size()];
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

}  // namespace brelvox::test
