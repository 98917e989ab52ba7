// Whole-buffer reads and writes on a file descriptor for the raw stream:
// interrupted calls are retried, a descriptor that would block is waited
// for, and a stop request ends a wait for input.
#pragma once

#include <atomic>
#include <cstddef>

namespace airhost {

enum class ReadResult {
  kFull,     // every byte is in
  kEnded,    // end of input; what was read is dropped
  kStopped,  // the stop flag was set
  kFailed,   // a read error, logged as "Failed to read audio input: <text>"
};

// filled (when given) takes the bytes read, also when the input ended early.
ReadResult ReadFull(int fd, void* buffer, size_t size, const std::atomic<bool>& stop, size_t* filled = nullptr);

// True when every byte is out. A failure is logged once as "Failed to write
// audio output: <text>"; false also when the stop flag was set while the
// write waited.
bool WriteAll(int fd, const void* buffer, size_t size, const std::atomic<bool>& stop);

}  // namespace airhost
