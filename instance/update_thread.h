// The update thread of an instance: the host thread that runs the instance's
// update loop from start-up to the end, the stop request of another thread
// and the wait for the running loop. The C interface wraps these three.
//
// States: None -> Starting -> Running -> Quitting -> Ended. Services that do
// not start (a JSON port that cannot be listened on) go from Starting to
// Ended; a cancelled start-up, or processing that is not ready, goes from
// Starting to Quitting without a main run.
#pragma once

#include <cstdint>

namespace brelvox {

class CInstance;

// Runs the update loop of inst on the calling thread and returns when it has
// ended: the start-up run, the main run until the stop request, the drain run
// while posted requests are answered, then the take-down. port 0 opens no
// JSON command port. A second start on the same instance is refused with
// ERROR "brelvoxa_StartUpdateThread but already created". When the instance
// was left to the update thread (CInstance::LeaveToUpdateThread), it is freed
// here before the return.
void RunUpdateThread(CInstance& inst, uint16_t port);

// Sets the loop state Ended and wakes the waiters; when the instance was
// left to the update thread, returns true once no thread waits in
// WaitUpdateThreadReady any more, so that the caller may free it.
bool MarkUpdateLoopEnded(CInstance& inst);

// Asks the update loop to stop; only the first request acts, and none before
// the loop was started. Cancels HTTP transfers in flight, waits at most
// inst.stopWaitMs for the running loop and ends its main run; after a failed
// wait it forces the start-up to end. Returns without waiting for the end.
void RequestUpdateThreadStop(CInstance& inst);

// Waits at most milliseconds for the loop to run: 0 when it runs, or when it
// is quitting or has ended after a stop request; -1 otherwise, with a WARN.
int32_t WaitUpdateThreadReady(CInstance& inst, int32_t milliseconds);

// Called after the update thread freed an instance that was left to it; the
// C interface counts those instances. Set it once, before any loop runs.
using OrphanReleasedHook = void (*)();
void SetOrphanReleasedHook(OrphanReleasedHook hook);

}  // namespace brelvox
