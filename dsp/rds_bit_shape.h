// The RDS bit shape at 192 kHz: one RDS bit (1187.5 bit/s) lasts 3072/19
// samples. The modulator adds, per output sample, four overlapping copies of
// one pulse (the current bit and the three before it), each read from the
// pulse table with linear interpolation. Each processing build has its own
// copy, filled once by the one-time static initialisation of the build the
// CPU selects, read-only afterwards and released at unload.
#pragma once

#include <cstdint>

#include "core/isa.h"

namespace brelvox {

inline constexpr int kRdsBitPeriods = 19;

// One bit period; index 0 is the current bit's pulse, 1 .. 3 the pulses one
// to three bits back.
struct RdsBitPeriod {
  int32_t delays[4];    // samples from the pulse's start in the table
  float fractions[4];   // interpolation fractions, in [0, 1)
  int32_t samples;      // length of this period
};

struct RdsBitShape {
  RdsBitPeriod periods[kRdsBitPeriods];
  float* table;    // 64-byte aligned pulse values
  int32_t length;  // entries of table
};

// Whole-sample bit periods whose sum is exactly 3072, so the pattern repeats
// every 19 bits without drift.
constexpr int32_t kRdsBitPattern[kRdsBitPeriods] = {162, 161, 162, 162, 161, 162, 162, 161, 162, 162,
                                                    162, 161, 162, 162, 161, 162, 162, 161, 162};

// The pulse at t samples (192 kHz) from its centre; odd about t = 0 and
// negligible beyond two bits.
double RdsBitPulse(double t);

// Fills the build's periods and pulse table; the table is reallocated only
// when its length changes. Returns true; throws std::bad_alloc.
bool RdsBitShapeTable(IsaBuild build);

// Frees the table and empties the record.
void ReleaseRdsBitShape(RdsBitShape& shape);

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::RdsBitShape*, kRdsBitShape)
