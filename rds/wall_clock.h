// The wall clock of the RDS and metadata code: nanoseconds since
// 1970-01-01 00:00 UTC. One injectable clock feeds clock time, the song end
// and the ODA ages of the group dump; tests put a fixed or stepped one in.
#pragma once

#include <cstdint>

namespace brelvox {

// The system's real-time clock.
int64_t SystemWallClockNs(const void* context);

// A plain function and its context, so that reading it on the audio thread
// never allocates, locks or throws. The function must be safe to call from
// the audio thread.
struct WallClock {
  int64_t (*now)(const void* context) = &SystemWallClockNs;
  const void* context = nullptr;

  int64_t Now() const { return now(context); }
};

}  // namespace brelvox
