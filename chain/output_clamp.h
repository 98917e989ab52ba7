// The bound of the chain's output, -0.01 dBFS (float bits 0x3F7FB498). A NaN
// sample becomes 0, so no non-number leaves the chain.
#pragma once

namespace brelvox {

inline constexpr float kOutputCeiling = 0.99884939f;

inline float ClampOutput(float x) {
  const float c = x > kOutputCeiling ? kOutputCeiling : x;
  const float d = c < -kOutputCeiling ? -kOutputCeiling : c;
  return x == x ? d : 0.0f;
}

}  // namespace brelvox
