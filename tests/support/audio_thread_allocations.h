// Counts the global allocation and release calls made on a thread marked as
// the audio thread. A test program links audio_thread_allocations.cpp, which
// replaces the global allocation functions, only when it wants the count.
#pragma once

namespace brelvox::test {

// Marks or unmarks the calling thread.
void MarkAudioThread(bool on);
long AudioThreadAllocations();
long AudioThreadFrees();
void ResetAudioThreadCounts();

}  // namespace brelvox::test
