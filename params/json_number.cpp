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

CJsonResult WriteJsonNumber(JsonValue& value, double x, const NumberRange& range) {
  // Double arithmetic on x86-64 runs in SSE and touches only MXCSR, so its
  // value on entry is the caller's whole floating-point state: the rounding
  // below signals nothing to the caller (rounding is inexact by design, and a
  // value too large to scale is written as it is). The register is written
  // only where it differs, the costly part.
  const unsigned saved = _mm_getcsr();
  if ((saved & kAllMasked) != kAllMasked) _mm_setcsr(saved | kAllMasked);
  if (std::isfinite(x)) {
    if (range.decimals >= 1) {
      const double scaled = x * range.scale;
      // A value too large to scale has no decimals left to round.
      if (std::isfinite(scaled)) x = std::rint(scaled) / range.scale;
    }
  } else {
    x = std::isnan(x) ? kJsonNaN : x > 0 ? kJsonInfinity : -kJsonInfinity;
  }
  if (_mm_getcsr() != saved) _mm_setcsr(saved);
  value.SetDouble(x);
  return {};
}

}  // namespace brelvox
