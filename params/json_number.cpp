// Compiled with -frounding-math: the arithmetic stays between the control
// register reads and writes.
#include <immintrin.h>

#include <cmath>

#include "params/json_primitives.h"

namespace brelvox {

namespace {

// All exceptions masked: the rounding must not trap.
constexpr unsigned kAllMasked = 0x1F80u;

}  // namespace

// Double arithmetic on x86-64 runs in SSE and touches only MXCSR, so its
// value on entry is the caller's whole floating-point state: the rounding
// signals nothing to the caller (rounding is inexact by design, and a value
// too large to scale is written as it is). The register is written only where
// it differs, the costly part.
JsonNumberRun::JsonNumberRun() : saved_(_mm_getcsr()) {
  if ((saved_ & kAllMasked) != kAllMasked) _mm_setcsr(saved_ | kAllMasked);
}

JsonNumberRun::~JsonNumberRun() {
  if (_mm_getcsr() != saved_) _mm_setcsr(saved_);
}

double RoundJsonNumber(double x, const NumberRange& range) {
  if (!std::isfinite(x)) return std::isnan(x) ? kJsonNaN : x > 0 ? kJsonInfinity : -kJsonInfinity;
  if (range.decimals < 1) return x;
  const double scaled = x * range.scale;
  // A value too large to scale has no decimals left to round.
  return std::isfinite(scaled) ? std::rint(scaled) / range.scale : x;
}

CJsonResult WriteJsonNumber(JsonValue& value, double x, const NumberRange& range) {
  double rounded;
  {
    JsonNumberRun run;
    rounded = RoundJsonNumber(x, range);
  }
  value.SetDouble(rounded);
  return {};
}

}  // namespace brelvox
