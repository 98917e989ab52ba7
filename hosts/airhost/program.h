// The entry of airhost: settings, logging, tracing, signals, one mode object
// run on the main thread, shutdown and the exit status.
#pragma once

#include <atomic>
#include <cstdint>

#include "hosts/airhost/host_options.h"

namespace airhost {

// Set by SIGINT or SIGTERM, and after the mode's Run has returned.
extern std::atomic<bool> StopFlag;

int AirhostMain(int argc, char** argv);

// SIGINT, SIGTERM and SIGHUP (unless ignored at start) set StopFlag once and
// restore the default actions, so a second signal ends the process; no
// SA_RESTART, so a blocked read returns EINTR. SIGPIPE is ignored.
void InstallStopSignals();
// The stop signals are blocked from the start of main, so every thread made
// before the mode runs inherits the block and only the main thread, which
// runs the mode, takes them: its blocked read is the one they interrupt.
void BlockStopSignals();
void UnblockStopSignals();
// The Livewire rules of RTP mode, logged at VERB.
void ApplyLivewireRules(HostOptions& options);
// The RTP configuration, one VERB line each.
void LogRtpConfiguration(const HostOptions& options);
// Nice -10 for the calling thread: VERB5 "Priority set to Highest", or on
// failure VERB5 "Can not change thread priority".
bool SetHighestThreadPriority();

}  // namespace airhost
