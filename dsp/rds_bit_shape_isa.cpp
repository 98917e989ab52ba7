/*
 * Keeps this build's zero-initialised pulse record and publishes a constant pointer to it.
 */
#include "dsp/rds_bit_shape.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {
constinit RdsBitShape g_shape{};
}

constinit RdsBitShape* const kRdsBitShape = &g_shape;

}  // namespace brelvox::BRELVOX_ISA_NS
