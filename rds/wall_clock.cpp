#include "rds/wall_clock.h"

#include <ctime>

namespace brelvox {

int64_t SystemWallClockNs(const void*) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace brelvox
