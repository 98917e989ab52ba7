// Storage of the high-band analysis filters: each processing build owns one
// array of 20 filters, empty from load, filled once by the build that the CPU
// selects, released when the library unloads.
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

// Frees the tap buffers from the last record to the first (cosine, then sine),
// skipping empty pointers, and empties the records.
void ReleaseHighBandFilters(HighBandFilterArray& filters);

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::HighBandFilterArray*, kHighBandFilters)
