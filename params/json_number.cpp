// Compiled with -frounding-math: the arithmetic stays between the
// floating-point environment calls.
#include <cfenv>
#include <cmath>

#include "params/json_primitives.h"

namespace brelvox {

CJsonResult WriteJsonNumber(JsonValue& value, double x, const NumberRange& range) {
  std::fenv_t saved;
  const bool held = feholdexcept(&saved) == 0;
  if (std::isfinite(x)) {
    if (range.decimals >= 1) {
      const double scaled = x * range.scale;
      // A value too large to scale has no decimals left to round.
      if (std::isfinite(scaled)) x = std::rint(scaled) / range.scale;
    }
  } else {
    x = std::isnan(x) ? kJsonNaN : x > 0 ? kJsonInfinity : -kJsonInfinity;
  }
  value.SetDouble(x);
  if (held) {
    // Hand back the caller's flags as they were: the conversion signals
    // nothing (rounding is inexact by design, and a value too large to scale
    // is written as it is).
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feupdateenv(&saved);
  }
  return {};
}

}  // namespace brelvox
