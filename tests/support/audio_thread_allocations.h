// Counts the global allocation and release calls and the pthread mutex locks
// made on a thread marked as the audio thread. A test program links
// audio_thread_allocations.cpp, which replaces the global allocation functions
// and pthread_mutex_lock, only when it wants the count. The locks taken in
// shared libraries count where the program exports the function
// (LINKER:--export-dynamic-symbol=pthread_mutex_lock).
#pragma once

namespace brelvox::test {

// Marks or unmarks the calling thread.
void MarkAudioThread(bool on);
long AudioThreadAllocations();
long AudioThreadFrees();
long AudioThreadLocks();
void ResetAudioThreadCounts();

}  // namespace brelvox::test
