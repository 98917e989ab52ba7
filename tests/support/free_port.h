// Ports for test servers that bind them later.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace brelvox::test {

// A port that was free a moment ago, for a server that binds it later. It is
// taken below the kernel's ephemeral range, so the outgoing connections of
// tests running beside this one cannot take it in the meantime; the port and
// the next nine (some callers add to it) are checked to bind for TCP and UDP.
// Ports come in blocks of ten, each locked (flock on a file per block under
// $TMPDIR/brelvox-test-ports, tests/support/free_port.py alike) by the test
// process that took it until that process ends, so that tests running side
// by side, and two calls of one test, never get the same block.
inline uint16_t FreePort() {
  constexpr int kFirst = 20000, kBlocks = 1200, kWidth = 10;
  auto bindable = [](uint16_t port) {
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
      const int fd = socket(AF_INET, type, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      if (fd >= 0) close(fd);
      if (!ok) return false;
    }
    return true;
  };
  auto claim = [](int block) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string directory = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/brelvox-test-ports";
    mkdir(directory.c_str(), 0777);
    const int fd = open((directory + "/" + std::to_string(block)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return false;
    }
    return true;  // the descriptor stays open, and the block locked, until the process ends
  };
  static std::mt19937 random(std::random_device{}());
  for (;;) {
    const int block = std::uniform_int_distribution<int>(0, kBlocks - 1)(random);
    const uint16_t port = static_cast<uint16_t>(kFirst + kWidth * block);
    if (!claim(block)) continue;
    bool free = true;
    for (uint16_t k = 0; k < kWidth && free; ++k) free = bindable(static_cast<uint16_t>(port + k));
    if (free) return port;
  }
}

}  // namespace brelvox::test
