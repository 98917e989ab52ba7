/*
 * Gives this build its own filter records and low-pass taps, zero from load and exposed through
 * constant pointers.
 */
#include "dsp/highband.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {
constinit HighBandFilterArray g_filters{};
constinit MeterLowpass77Taps g_lowpass{};
}  // namespace

constinit HighBandFilterArray* const kHighBandFilters = &g_filters;
constinit MeterLowpass77Taps* const kMeterLowpass77 = &g_lowpass;

}  // namespace brelvox::BRELVOX_ISA_NS
