#include "dsp/scale.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

void ScaleBlock(float* out, const float* in, const float* gain, int count) {
  const float g = *gain;
  for (int i = 0; i < count; ++i) out[i] = g * in[i];
}

}  // namespace

constinit const ScaleKernels kScaleKernels{&ScaleBlock};

}  // namespace brelvox::BRELVOX_ISA_NS
