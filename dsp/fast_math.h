// Fast base-2 exponential and logarithm on 16 floats at a time, for raising
// gain ratios to per-band powers (x^k = 2^(k log2 x)). Neither checks its
// argument: exp2 needs x in about -126..127, log2 positive normal values.
#pragma once

#include <bit>

#include "core/isa.h"

namespace brelvox {

// The range the level and gain loops clamp their gain ratios to before
// raising them to a power through the fast log2 and exp2.
constexpr float kFastPowRatioMin = std::bit_cast<float>(0x3283126Du);  // 1.5258786e-8
constexpr float kFastPowRatioMax = std::bit_cast<float>(0x4203126Au);  // 32.767982

struct FastMathKernels {
  // out[i] approximates 2^in[i].
  void (*fastExp2x16)(const float* in, float* out);
  // out[i] approximates log2(in[i]); 0 gives -127.
  void (*fastLog2x16)(const float* in, float* out);
};

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::FastMathKernels, kFastMathKernels)
