// The high-band analysis tables of the meter block: 20 complex band-pass FIR
// filters a twentieth of an octave apart from 10240 Hz upwards (48 kHz), and
// the working copy of the 77-tap half-rate low-pass. Each processing build
// owns one set, empty from load, filled once by the one-time static
// initialisation of the build that the CPU selects, released at unload.
#pragma once

#include <cstdint>

#include "core/isa.h"

namespace brelvox {

struct HighBandFilter {
  int32_t length;
  float* sineTaps;
  int32_t sineCount;
  float* cosineTaps;
  int32_t cosineCount;
};

inline constexpr int kHighBandFilterCount = 20;
using HighBandFilterArray = HighBandFilter[kHighBandFilterCount];

inline constexpr int kMeterLowpassTaps = 77;
using MeterLowpass77Taps = float[kMeterLowpassTaps];

// Frees the tap buffers from the last record to the first (cosine, then sine),
// skipping empty pointers, and empties the records.
void ReleaseHighBandFilters(HighBandFilterArray& filters);

// Fills the build's 20 band filters (window and phases in double, taps
// rounded to float; a tap buffer is reallocated only when its length changes)
// and its low-pass copy. Returns true; throws std::bad_alloc.
bool BuildHighBandFilterTables(IsaBuild build);

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::HighBandFilterArray*, kHighBandFilters)
BRELVOX_DECLARE_ISA_TABLE(brelvox::MeterLowpass77Taps*, kMeterLowpass77)
