// The value at a fraction of a set of timings (reorders them).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace brelvox::bench {

inline double Percentile(std::vector<double>& values, double p) {
  size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

}  // namespace brelvox::bench
