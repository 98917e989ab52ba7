// Byte builders and a plain UDP peer for the RTP layer's tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace airhost::rtp::test {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// One RTCP packet: version 2, the count and type, the length of the body.
inline Bytes RtcpPacket(uint8_t count, uint8_t type, const Bytes& body) {
  const size_t words = (4 + body.size()) / 4 - 1;
  Bytes b(4 + body.size());
  b[0] = static_cast<uint8_t>(0x80 | count);
  b[1] = type;
  b[2] = static_cast<uint8_t>(words >> 8);
  b[3] = static_cast<uint8_t>(words);
  std::copy(body.begin(), body.end(), b.begin() + 4);
  return b;
}

// A plain UDP socket on a free port of 127.0.0.1 (or of the given address)
// that sends raw datagrams and records what reaches it.
class UdpPeer {
 public:
  explicit UdpPeer(uint32_t bindAddress = INADDR_LOOPBACK) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(bindAddress);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  ~UdpPeer() { close(fd_); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;
  uint16_t Port() const { return port_; }
  void SendTo(uint16_t port, const Bytes& datagram) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ASSERT_EQ(sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
  }
  std::optional<Bytes> Receive(int timeoutMs) const {
    pollfd in{fd_, POLLIN, 0};
    if (poll(&in, 1, timeoutMs) <= 0) return std::nullopt;
    Bytes buffer(70000);
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace airhost::rtp::test
