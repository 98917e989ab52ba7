/*
 * Binds the FIR kernels by position; the first two share a signature.
 */
#include "dsp/fir_kernels.h"

namespace brelvox::BRELVOX_ISA_NS {

constinit const FirKernels kFirKernels{&FirConvolve128, &FirConvolveBank, &FirConvolveCount};

}  // namespace brelvox::BRELVOX_ISA_NS
