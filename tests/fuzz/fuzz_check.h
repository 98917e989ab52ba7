// The property check of the fuzz targets: a broken promise ends the run,
// naming the line of the check.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace brelvox::test {

inline void Check(bool holds, const char* what = "", int line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "check failed at line %d: %s (errno %d)\n", line, what, errno);
  std::abort();
}

}  // namespace brelvox::test
