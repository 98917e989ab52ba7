// libFuzzer target. Arbitrary bytes as one received datagram: parsed as RTP,
// and walked as an RTCP compound with every packet reader, as a session does
// on a port that carries both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hosts/airhost/rtp/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace airhost::rtp;
  RtpPacket packet;
  if (ParseRtpPacket(data, size, packet)) {
    if (packet.payload < data || packet.payload + packet.payloadLength > data + size) std::abort();
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < packet.payloadLength; ++i) sink = packet.payload[i];
    (void)sink;
  }
  (void)IsMultiplexedRtcp(data, size);
  const bool valid = IsValidRtcpCompound(data, size);
  RtcpReader reader(data, size);
  RtcpItem item;
  size_t packets = 0;
  while (reader.Next(item)) {
    ++packets;
    if (item.body + item.bodySize > data + size) std::abort();
    uint32_t ssrc = 0;
    (void)ReadReportSsrc(item, ssrc);
    SenderInfo info;
    (void)ReadSenderInfo(item, info);
    SdesChunks chunks;
    if (ReadSdesChunks(item, chunks)) {
      volatile char sink = 0;
      for (size_t c = 0; c < chunks.count; ++c)
        for (const char ch : chunks.chunks[c].cname) sink = ch;
      (void)sink;
    }
    ByeSources bye;
    (void)ReadByeSources(item, bye);
  }
  if (valid != (!reader.Failed() && packets > 0)) std::abort();
  return 0;
}
