#include "dsp/highband.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {
constinit HighBandFilterArray g_filters{};
}

constinit HighBandFilterArray* const kHighBandFilters = &g_filters;

}  // namespace brelvox::BRELVOX_ISA_NS
