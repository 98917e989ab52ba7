// The property check of the fuzz targets: a broken promise ends the run,
// naming the line of the check.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace brelvox::test {

inline void Check(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}

}  // namespace brelvox::test
