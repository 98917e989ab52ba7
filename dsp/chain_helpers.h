// Small helpers of the chain body, its settings steps and its status read-out.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/isa.h"

namespace brelvox {

// 20 log10(max(x, 1e-7 as a float)) in double: silence reads -140 dB, NaN stays NaN.
inline double MeterDb(float x) {
  constexpr double kFloor = 1.0000000116860974e-07;
  const double v = x < kFloor ? kFloor : static_cast<double>(x);
  return std::log(v) * 8.685889638065035;
}

// Two meter pairs to dB: first receives floats 2 and 3, second floats 0 and 1.
inline void MeterDbPair(const float* in, double* first, double* second) {
  first[0] = MeterDb(in[2]);
  first[1] = MeterDb(in[3]);
  second[0] = MeterDb(in[0]);
  second[1] = MeterDb(in[1]);
}

// Element i of max(floor, (a - b) * k + c), each step in float; a NaN curve
// value is returned as it is.
inline float LimitOverCurve(const float* floor, const float* a, const float* b, const float* c, float k, int i) {
  const float curve = (a[i] - b[i]) * k + c[i];
  return floor[i] > curve ? floor[i] : curve;
}

// Settings step of one chain member: designs the pending filter record in
// place, copies it into the active record that the audio thread reads and
// clears the flag in front of that record.
template <class Record, class Design>
void ApplyStageFilterDesign(Record& pending, uint8_t& activeFlag, Record& active, Design&& design) {
  design(pending);
  active = pending;
  activeFlag = 0;
}

struct ChainHelperKernels {
  void (*meterDbPair)(const float* in, double* first, double* second);
  float (*limitOverCurve)(const float* floor, const float* a, const float* b, const float* c, float k, int i);
};

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::ChainHelperKernels, kChainHelperKernels)
