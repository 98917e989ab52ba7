// Block scaling of one processing build (see dsp/scale.h).
#pragma once

#include <cstring>

#include "dsp/block_math_isa.h"
#include "dsp/scale.h"

namespace brelvox::BRELVOX_ISA_NS {

template <int Count>
void ScaleBlock(float* out, const float* in, const float* gain) {
  alignas(64) float products[Count];
  const float g = *gain;
  for (int i = 0; i < Count; ++i) products[i] = g * in[i];
  std::memcpy(out, products, sizeof products);
}

}  // namespace brelvox::BRELVOX_ISA_NS
