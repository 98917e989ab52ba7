// Cross-build comparison: a test runs the same input through a processing
// build and through the baseline and compares the output bytes. Builds this
// CPU cannot run are reported as skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/cpu.h"

namespace brelvox::test {

using Bytes = std::vector<uint8_t>;

template <class T>
Bytes BytesOf(const T* data, size_t count) {
  Bytes bytes(count * sizeof(T));
  std::memcpy(bytes.data(), data, bytes.size());
  return bytes;
}
template <class Container>
Bytes BytesOf(const Container& values) {
  return BytesOf(values.data(), values.size());
}

// Uniform random floats in [low, high), the same for a given seed everywhere.
std::vector<float> RandomFloats(size_t count, uint32_t seed, float low = -1.0f, float high = 1.0f);

// Parameterised over the builds other than the baseline.
class CrossBuildTest : public ::testing::TestWithParam<IsaBuild> {
 protected:
  void SetUp() override;
  // Runs the kernel on the baseline and on this build; the bytes must match.
  void ExpectSameAsBaseline(const std::function<Bytes(IsaBuild)>& run);
};

std::string BuildTestName(const ::testing::TestParamInfo<IsaBuild>& info);

}  // namespace brelvox::test

namespace brelvox {
inline void PrintTo(IsaBuild build, std::ostream* out) { *out << IsaBuildName(build); }
}  // namespace brelvox

#define BRELVOX_CROSS_BUILD_SUITE(Suite)                                                                    \
  INSTANTIATE_TEST_SUITE_P(Builds, Suite,                                                                   \
                           ::testing::Values(::brelvox::IsaBuild::kSse42, ::brelvox::IsaBuild::kAvx,        \
                                             ::brelvox::IsaBuild::kAvx2Fma, ::brelvox::IsaBuild::kAvx512), \
                           ::brelvox::test::BuildTestName)
