// Parsing of untrusted RTP and RTCP datagrams. Every view points into the
// datagram it was parsed from and is valid only while that buffer is; nothing
// is ever read outside [data, data + size).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace airhost::rtp {

inline constexpr size_t kRtpHeaderBytes = 12;
inline constexpr uint8_t kRtcpSenderReport = 200;
inline constexpr uint8_t kRtcpReceiverReport = 201;
inline constexpr uint8_t kRtcpSourceDescription = 202;
inline constexpr uint8_t kRtcpBye = 203;
inline constexpr uint8_t kRtcpApp = 204;
inline constexpr uint8_t kSdesCname = 1;

// IPv4 address and UDP port, both in host byte order.
struct RtpAddress {
  uint32_t address = 0;
  uint16_t port = 0;
  friend bool operator==(const RtpAddress&, const RtpAddress&) = default;
};

// One RTP packet: the fixed header's fields and the payload between the
// header (CSRC list and extension included) and the padding.
struct RtpPacket {
  bool padding = false;
  bool extension = false;
  uint8_t csrcCount = 0;
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  const uint8_t* payload = nullptr;
  size_t payloadLength = 0;
  // The whole datagram.
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// True for a well-formed RTP packet: version 2, at least 12 bytes, and a CSRC
// list, header extension and padding (1 <= count <= bytes after the header)
// that all fit inside the datagram. packet is written only on success.
bool ParseRtpPacket(const uint8_t* data, size_t size, RtpPacket& packet);

// On a port that carries both RTP and RTCP: the second byte's low seven bits
// are 72..76 (RTCP packet types 200..204 seen as RTP payload types).
bool IsMultiplexedRtcp(const uint8_t* data, size_t size);

// One packet of an RTCP compound: its header fields and the bytes after the
// 4-byte header up to its stated length.
struct RtcpItem {
  uint8_t count = 0;  // reception report, source or chunk count (5 bits)
  uint8_t packetType = 0;
  const uint8_t* body = nullptr;
  size_t bodySize = 0;
};

// Walks an RTCP compound by the length fields. Next answers false at the end
// or at the first packet that is not version 2 or does not fit; Failed tells
// the two apart.
class RtcpReader {
 public:
  RtcpReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Next(RtcpItem& item);
  bool Failed() const { return failed_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
  bool failed_ = false;
};

// True when the datagram holds at least one RTCP packet and every packet is
// version 2 and ends inside it.
bool IsValidRtcpCompound(const uint8_t* data, size_t size);

// The SSRC of an SR or RR (first body word); false when the body is shorter.
bool ReadReportSsrc(const RtcpItem& item, uint32_t& ssrc);

// The chunks of an SDES packet: each chunk's SSRC and its CNAME ("" when it
// has none). False when a chunk or item runs past the packet.
struct SdesChunk {
  uint32_t ssrc = 0;
  std::string_view cname;
};
struct SdesChunks {
  std::array<SdesChunk, 31> chunks{};
  size_t count = 0;
};
bool ReadSdesChunks(const RtcpItem& item, SdesChunks& out);

// The SSRCs of a BYE packet (count of them); false when they do not fit.
struct ByeSources {
  std::array<uint32_t, 31> ssrcs{};
  size_t count = 0;
};
bool ReadByeSources(const RtcpItem& item, ByeSources& out);

// Fields of an SR's sender information (after its SSRC); false when short.
struct SenderInfo {
  uint32_t ssrc = 0;
  uint64_t ntpTimestamp = 0;
  uint32_t rtpTimestamp = 0;
  uint32_t packetCount = 0;
  uint32_t octetCount = 0;
};
bool ReadSenderInfo(const RtcpItem& item, SenderInfo& info);

}  // namespace airhost::rtp
