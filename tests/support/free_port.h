// Ports for test servers that bind them later.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>

namespace brelvox::test {

// A port that was free a moment ago, for a server that binds it later. It is
// taken below the kernel's ephemeral range, so the outgoing connections of
// tests running beside this one cannot take it in the meantime; the port and
// the next few (some callers add to it) are checked to bind for TCP and UDP.
inline uint16_t FreePort() {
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
  static std::mt19937 random(std::random_device{}());
  for (;;) {
    const uint16_t port = static_cast<uint16_t>(std::uniform_int_distribution<int>(20000, 32000)(random));
    bool free = true;
    for (uint16_t k = 0; k < 10 && free; ++k) free = bindable(static_cast<uint16_t>(port + k));
    if (free) return port;
  }
}

}  // namespace brelvox::test
