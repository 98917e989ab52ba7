#include "hosts/airhost/raw_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/log.h"

namespace airhost {

namespace {

// A bounded wait, so that a stop request that lands between the flag check
// and the wait is still seen soon.
constexpr int kPollMs = 100;

void WaitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  poll(&entry, 1, kPollMs);
}

const char* ErrorText(int error) {
  static thread_local char text[128];
  return strerror_r(error, text, sizeof text);
}

}  // namespace

ReadResult ReadFull(int fd, void* buffer, size_t size, const std::atomic<bool>& stop, size_t* filledOut) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t unused = 0;
  size_t& filled = filledOut ? *filledOut : unused;
  filled = 0;
  while (filled < size) {
    const ssize_t got = read(fd, bytes + filled, size - filled);
    const int error = errno;
    if (stop.load(std::memory_order_relaxed)) return ReadResult::kStopped;
    if (got > 0) {
      filled += size_t(got);
    } else if (got == 0) {
      return ReadResult::kEnded;
    } else if (error == EAGAIN || error == EWOULDBLOCK) {
      WaitFor(fd, POLLIN);
    } else if (error != EINTR) {
      BVX_RTLOG(brelvox::kError) << "Failed to read audio input: " << ErrorText(error);
      return ReadResult::kFailed;
    }
  }
  return ReadResult::kFull;
}

bool WriteAll(int fd, const void* buffer, size_t size, const std::atomic<bool>& stop) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t written = 0;
  while (written < size) {
    const ssize_t put = write(fd, bytes + written, size - written);
    if (put >= 0) {
      written += size_t(put);
      // A signal ends a blocking write that has put out part of its bytes
      // with their count, not with EINTR.
      if (written < size && stop.load(std::memory_order_relaxed)) return false;
      continue;
    }
    const int error = errno;
    if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) {
      if (stop.load(std::memory_order_relaxed)) return false;
      if (error != EINTR) WaitFor(fd, POLLOUT);
      continue;
    }
    BVX_RTLOG(brelvox::kError) << "Failed to write audio output: " << ErrorText(error);
    return false;
  }
  return true;
}

}  // namespace airhost
