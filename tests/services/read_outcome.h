// What a whole-file read reported, recorded from the update thread and read
// by the test thread.
#pragma once

#include <mutex>
#include <string>
#include <thread>

#include "services/file_reader.h"
#include "tests/services/loop_fixture.h"

namespace brelvox::test {

struct ReadOutcome {
  std::mutex lock;
  int calls = 0;
  bool ok = false;
  std::string content;
  std::string error;
  std::thread::id thread;

  services::FileReadCompletion Recorder() {
    return [this](bool success, const std::string& text, const std::string& failure) {
      std::lock_guard<std::mutex> hold(lock);
      ++calls;
      ok = success;
      content = text;
      error = failure;
      thread = std::this_thread::get_id();
    };
  }
  // Waits for the first report.
  bool Arrived(int timeoutMs = 3000) {
    return WaitFor(
        [this] {
          std::lock_guard<std::mutex> hold(lock);
          return calls > 0;
        },
        timeoutMs);
  }
};

// size bytes that differ from block to block.
inline std::string PatternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

}  // namespace brelvox::test
