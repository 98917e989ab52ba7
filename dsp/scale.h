// Block scaling: out[i] = gain * in[i], each product rounded to float. The
// products go to a temporary block first, so out may be in.
#pragma once

#include "core/isa.h"
#include "dsp/chunk_table.h"

namespace brelvox {

template <int N>
struct ScaleKernels {
  // 4N floats: a block of the 96 kHz stages.
  void (*scaleBlock96)(float* out, const float* in, const float* gain);
  // 8N floats: a block of the 192 kHz stages.
  void (*scaleBlock192)(float* out, const float* in, const float* gain);
};

using ScaleKernelTable = PerChunkSize<ScaleKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::ScaleKernelTable, kScaleKernels)
