/*
 * Fills this ISA namespace's helper table with two kernel addresses at compile time.
 */
#include "dsp/chain_helpers.h"

namespace brelvox::BRELVOX_ISA_NS {

constinit const ChainHelperKernels kChainHelperKernels{&MeterDbPair, &LimitOverCurve};

}  // namespace brelvox::BRELVOX_ISA_NS
