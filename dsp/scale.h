// Block scaling: out[i] = gain * in[i], each product rounded to float.
#pragma once

#include "core/isa.h"

namespace brelvox {

struct ScaleKernels {
  // count floats; out may be in.
  void (*scaleBlock)(float* out, const float* in, const float* gain, int count);
};

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::ScaleKernels, kScaleKernels)
