// The host's logging: the default logger writes to standard error under a
// lock; the ring logger, used by every audio-path writer, only copies into
// the host's own ring, which a log thread drains every 10 ms and at exit.
#pragma once

#include <cstdint>

namespace airhost {

// Once, at the start of main: both loggers at WARN, the ring set up, the log
// thread started and its final drain registered for process exit.
void SetUpHostLog();
// Both loggers to the same maximum severity (1..10).
void SetHostLogLevel(int32_t level);
int32_t HostLogLevel();
// Replays the ring into the default logger on the calling thread; new drops
// since the last report are logged as WARN "(<n> log records dropped)".
void DrainHostLog();
// Stops and joins the log thread after a last drain; later records stay in
// the ring until the next DrainHostLog. Safe to call more than once.
void StopHostLogThread();

}  // namespace airhost
