/*
 * Fills this build's table with the sixteen-value exp2 and log2.
 */
#include "dsp/fast_math_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

constinit const FastMathKernels kFastMathKernels{&FastExp2x16, &FastLog2x16};

}  // namespace brelvox::BRELVOX_ISA_NS
