#include "hosts/airhost/rtp/rtp_packet.h"

namespace airhost::rtp {
namespace {

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Read32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

bool ParseRtpPacket(const uint8_t* data, size_t size, RtpPacket& packet) {
  if (data == nullptr || size < kRtpHeaderBytes) return false;
  if ((data[0] >> 6) != 2) return false;
  const bool padding = (data[0] & 0x20) != 0;
  const bool extension = (data[0] & 0x10) != 0;
  const uint8_t csrcCount = data[0] & 0x0f;
  size_t header = kRtpHeaderBytes + 4u * csrcCount;
  if (header > size) return false;
  if (extension) {
    if (size - header < 4) return false;
    const size_t words = Read16(data + header + 2);
    header += 4;
    if (words * 4 > size - header) return false;
    header += words * 4;
  }
  size_t padBytes = 0;
  if (padding) {
    padBytes = data[size - 1];
    if (padBytes == 0 || padBytes > size - header) return false;
  }
  packet.padding = padding;
  packet.extension = extension;
  packet.csrcCount = csrcCount;
  packet.marker = (data[1] & 0x80) != 0;
  packet.payloadType = data[1] & 0x7f;
  packet.sequenceNumber = Read16(data + 2);
  packet.timestamp = Read32(data + 4);
  packet.ssrc = Read32(data + 8);
  packet.payload = data + header;
  packet.payloadLength = size - header - padBytes;
  packet.data = data;
  packet.size = size;
  return true;
}

bool IsMultiplexedRtcp(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 2) return false;
  const uint8_t type = data[1] & 0x7f;
  return type >= (kRtcpSenderReport & 0x7f) && type <= (kRtcpApp & 0x7f);
}

bool RtcpReader::Next(RtcpItem& item) {
  if (failed_ || offset_ >= size_) return false;
  const size_t remaining = size_ - offset_;
  const uint8_t* p = data_ + offset_;
  if (remaining < 4 || (p[0] >> 6) != 2) {
    failed_ = true;
    return false;
  }
  const size_t bytes = (static_cast<size_t>(Read16(p + 2)) + 1) * 4;
  if (bytes > remaining) {
    failed_ = true;
    return false;
  }
  item.count = p[0] & 0x1f;
  item.packetType = p[1];
  item.body = p + 4;
  item.bodySize = bytes - 4;
  offset_ += bytes;
  return true;
}

bool IsValidRtcpCompound(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return false;
  RtcpReader reader(data, size);
  RtcpItem item;
  size_t packets = 0;
  while (reader.Next(item)) ++packets;
  return !reader.Failed() && packets > 0;
}

bool ReadReportSsrc(const RtcpItem& item, uint32_t& ssrc) {
  if (item.bodySize < 4) return false;
  ssrc = Read32(item.body);
  return true;
}

bool ReadSdesChunks(const RtcpItem& item, SdesChunks& out) {
  out.count = 0;
  size_t offset = 0;
  for (size_t chunk = 0; chunk < item.count; ++chunk) {
    if (item.bodySize - offset < 4) return false;
    SdesChunk& entry = out.chunks[out.count++];
    entry = SdesChunk{Read32(item.body + offset), {}};
    offset += 4;
    // Items until a zero type byte, then padding to the next word.
    for (;;) {
      if (offset >= item.bodySize) return false;
      const uint8_t type = item.body[offset];
      if (type == 0) break;
      if (item.bodySize - offset < 2) return false;
      const size_t length = item.body[offset + 1];
      if (length > item.bodySize - offset - 2) return false;
      if (type == kSdesCname) entry.cname = {reinterpret_cast<const char*>(item.body + offset + 2), length};
      offset += 2 + length;
    }
    offset = (offset + 4) & ~size_t{3};
    if (offset > item.bodySize) return false;
  }
  return true;
}

bool ReadByeSources(const RtcpItem& item, ByeSources& out) {
  out.count = 0;
  if (item.count * size_t{4} > item.bodySize) return false;
  for (size_t i = 0; i < item.count; ++i) out.ssrcs[out.count++] = Read32(item.body + 4 * i);
  return true;
}

bool ReadSenderInfo(const RtcpItem& item, SenderInfo& info) {
  if (item.bodySize < 24) return false;
  info.ssrc = Read32(item.body);
  info.ntpTimestamp = (static_cast<uint64_t>(Read32(item.body + 4)) << 32) | Read32(item.body + 8);
  info.rtpTimestamp = Read32(item.body + 12);
  info.packetCount = Read32(item.body + 16);
  info.octetCount = Read32(item.body + 20);
  return true;
}

}  // namespace airhost::rtp
