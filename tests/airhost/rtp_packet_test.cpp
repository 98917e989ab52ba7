/*
 * Checks the RTP parser, the RTCP compound walker and the source table against hand-built bytes,
 * with no sockets involved. Header() and RtcpPacket() build datagrams, ParseExact() runs the
 * parser on a block of the exact size, and the tests compare the offsets, lengths and fields that
 * come back. The compound test moves one RtcpReader along and hands each item to the decoder for
 * its type, so its steps depend on the order in which the packets were joined. The table tests
 * pass in their own clock values and never wait for real time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "hosts/airhost/rtp/rtp_packet.h"
#include "hosts/airhost/rtp/rtp_source_table.h"
#include "tests/airhost/rtp_test_support.h"

namespace airhost::rtp {
namespace {

using test::Bytes;
using test::Put32;
using test::RtcpPacket;

// A fixed header with the given first byte, then extra bytes.
Bytes Header(uint8_t first, uint8_t second = 96, Bytes extra = {}) {
  // These four bytes and the two words below make the 12-byte header, so extra starts at offset
  // 12.
  Bytes b = {first, second, 0x12, 0x34};
  Put32(b, 0xA0B0C0D0);
  Put32(b, 0x01020304);
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

Bytes Filled(size_t n, uint8_t value) { return Bytes(n, value); }

// One row for the parser. For a valid datagram payloadOffset counts from its first byte and
// payloadLength leaves the padding out; for a refused one neither is looked at.
struct ParseCase {
  const char* name;
  Bytes datagram;
  bool valid;
  size_t payloadOffset;
  size_t payloadLength;
};

// Every datagram is parsed from a heap block of exactly its size, so a read
// past its end shows under AddressSanitizer.
std::optional<RtpPacket> ParseExact(const Bytes& datagram) {
  // An empty datagram still gets a block of one byte, so the parser is given a real pointer
  // together with size 0.
  auto* block = new uint8_t[datagram.empty() ? 1 : datagram.size()];
  std::copy(datagram.begin(), datagram.end(), block);
  RtpPacket packet;
  const bool ok = ParseRtpPacket(block, datagram.size(), packet);
  std::optional<RtpPacket> out;
  if (ok) {
    // The copy still points into block, which is freed below. Once rebased, payload and data point
    // into datagram, so the result is usable only while the caller's datagram lives.
    out = packet;
    // Rebase onto the caller's copy before the block goes.
    out->payload = datagram.data() + (packet.payload - block);
    out->data = datagram.data();
  }
  delete[] block;
  return out;
}

TEST(RtpPacketParse, GarbageIsRefusedAndValidLayoutsGiveTheirPayload) {
  Bytes ext = {0xBE, 0xDE, 0x00, 0x02};  // extension of two words
  Bytes extBody = Filled(8, 0xEE);
  Bytes withExt = ext;
  withExt.insert(withExt.end(), extBody.begin(), extBody.end());
  withExt.insert(withExt.end(), {1, 2, 3});
  Bytes csrcs = Filled(8, 0xCC);
  // 8 bytes of CSRCs, 12 of extension header and body, then 1 2 3 and the five bytes added last
  // make 28 after the header. The payload starts at 12 + 8 + 12 = 32; of the 8 bytes left the last
  // one says that 3 are padding, which leaves the five bytes 1 2 3 9 9.
  Bytes csrcExtPad = csrcs;
  csrcExtPad.insert(csrcExtPad.end(), withExt.begin(), withExt.end());
  csrcExtPad.insert(csrcExtPad.end(), {9, 9, 0, 0, 3});  // payload 9 9, padding 3
  // The first byte steers each row: the top two bits are the version, 0x20 is padding, 0x10 the
  // extension, and the low four bits count the CSRCs. 0x83 asks for 3 x 4 = 12 CSRC bytes where
  // only 8 follow, while 0x82 uses exactly 8 and leaves an empty payload at 20. The padding count
  // includes its own byte, so 0 is invalid and 3 over three bytes leaves nothing.
  const std::vector<ParseCase> cases = {
      {"empty", {}, false, 0, 0},
      {"one byte", {0x80}, false, 0, 0},
      {"eleven bytes", Filled(11, 0x80), false, 0, 0},
      {"header only", Header(0x80), true, 12, 0},
      {"version 1", Header(0x40, 96, {1, 2, 3, 4}), false, 0, 0},
      {"version 3", Header(0xC0, 96, {1, 2, 3, 4}), false, 0, 0},
      {"version 0", Header(0x00, 96, {1, 2, 3, 4}), false, 0, 0},
      {"csrc count past the end", Header(0x83, 96, Filled(8, 0)), false, 0, 0},
      {"csrc list exactly fills", Header(0x82, 96, Filled(8, 0)), true, 20, 0},
      {"extension header missing", Header(0x90, 96, {0xBE, 0xDE}), false, 0, 0},
      {"extension past the end", Header(0x90, 96, {0xBE, 0xDE, 0x00, 0x03, 1, 2, 3, 4, 5, 6, 7, 8}), false, 0, 0},
      {"extension and payload", Header(0x90, 96, withExt), true, 24, 3},
      {"padding count 0", Header(0xA0, 96, {1, 2, 3, 0}), false, 0, 0},
      {"padding past the payload", Header(0xA0, 96, {1, 2, 5}), false, 0, 0},
      {"padding of the whole payload", Header(0xA0, 96, {1, 2, 3}), true, 12, 0},
      {"padding count 1", Header(0xA0, 96, {1, 2, 3, 1}), true, 12, 3},
      {"padding on a bare header", Header(0xA0, 96), false, 0, 0},
      {"csrc, extension and padding", Header(0xB2, 96, csrcExtPad), true, 32, 5},
      {"large datagram", Header(0x80, 96, Filled(65000 - 12, 0x55)), true, 12, 65000 - 12},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<RtpPacket> packet = ParseExact(c.datagram);
    ASSERT_EQ(packet.has_value(), c.valid);
    if (!packet) continue;
    EXPECT_EQ(packet->payload - c.datagram.data(), static_cast<ptrdiff_t>(c.payloadOffset));
    EXPECT_EQ(packet->payloadLength, c.payloadLength);
    // size is the whole datagram with header and padding, unlike payloadLength.
    EXPECT_EQ(packet->size, c.datagram.size());
  }
}

TEST(RtpPacketParse, HeaderFieldsComeFromTheirBits) {
  // The second byte becomes 0xE1: the top bit is the marker, the low seven bits are payload type
  // 97.
  Bytes d = Header(0x80, 0x80 | 97, {7, 8});
  d[2] = 0xFF;
  d[3] = 0xFE;
  const std::optional<RtpPacket> p = ParseExact(d);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->marker);
  EXPECT_EQ(p->payloadType, 97);
  EXPECT_EQ(p->sequenceNumber, 0xFFFE);
  EXPECT_EQ(p->timestamp, 0xA0B0C0D0u);
  EXPECT_EQ(p->ssrc, 0x01020304u);
  EXPECT_FALSE(p->padding);
  EXPECT_EQ(p->payload[0], 7);
  EXPECT_EQ(p->payload[1], 8);
}

// Random datagrams, mostly with a version-2 first byte so that the CSRC,
// extension and padding paths are reached, each parsed from a block of its
// exact size and walked as RTCP too.
TEST(RtpPacketParse, RandomDatagramsStayInsideTheirBytes) {
  // The seed is fixed, so a datagram that fails comes back on the next run.
  std::mt19937 random(20261219);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 96);
  size_t valid = 0;
  for (int i = 0; i < 100000; ++i) {
    const size_t n = static_cast<size_t>(length(random));
    std::vector<uint8_t> block(n);
    for (uint8_t& b : block) b = static_cast<uint8_t>(byte(random));
    // Three out of four first bytes get version 2 while their low six bits stay random: 0x53
    // becomes 0x93. Every fourth keeps its random version, so refusals are covered as well.
    if (n > 0 && i % 4 != 0) block[0] = static_cast<uint8_t>(0x80 | (block[0] & 0x3F));
    // A heap copy of exactly n bytes (a vector may hold more).
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n == 0 ? 1 : n]);
    std::copy(block.begin(), block.end(), exact.get());
    const uint8_t* data = exact.get();
    RtpPacket packet;
    if (ParseRtpPacket(data, n, packet)) {
      ++valid;
      ASSERT_EQ(data[0] >> 6, 2);
      // An extension moves the payload further on, so this is only a lower bound. The upper bound
      // allows an empty payload that starts right at the end.
      ASSERT_GE(packet.payload, data + 12 + 4 * packet.csrcCount);
      ASSERT_LE(packet.payload + packet.payloadLength, data + n);
      // Every payload byte is read, so a bad bound shows under the sanitizer.
      volatile uint8_t last = 0;
      for (size_t k = 0; k < packet.payloadLength; ++k) last = packet.payload[k];
      (void)last;
    }
    RtcpReader reader(data, n);
    RtcpItem item;
    while (reader.Next(item)) {
      ASSERT_LE(item.body + item.bodySize, data + n);
      SdesChunks sdes;
      if (ReadSdesChunks(item, sdes)) {
        for (size_t c = 0; c < sdes.count; ++c) {
          const std::string_view cname = sdes.chunks[c].cname;
          if (!cname.empty()) {
            // cname is a view into the datagram and no copy, so its end must lie within the same n
            // bytes.
            ASSERT_LE(reinterpret_cast<const uint8_t*>(cname.data() + cname.size()), data + n);
          }
        }
      }
      ByeSources bye;
      // The answers are ignored on purpose: the decoders run on every item, whatever its packet
      // type, to show that none reads outside the body.
      ReadByeSources(item, bye);
      SenderInfo info;
      ReadSenderInfo(item, info);
    }
  }
  // The biased first byte makes a good share of them valid RTP.
  EXPECT_GT(valid, 10000u);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(RtcpParse, CompoundsAreWalkedByTheirLengths) {
  Bytes sr;
  Put32(sr, 0x11111111);
  // After the SSRC come NTP seconds, NTP fraction, RTP timestamp, packet count and octet count.
  // The first two are read back as one 64-bit number with the seconds in the upper half.
  for (uint32_t v : {0x83AA7E80u, 0x80000000u, 1000u, 5u, 960u}) Put32(sr, v);
  Bytes sdes;
  Put32(sdes, 0x11111111);
  sdes.insert(sdes.end(), {1, 3, 'a', '@', 'b', 0});  // CNAME "a@b", end, padded to 12
  // A chunk must end on a 4-byte boundary: 4 bytes of SSRC, 5 of item and 1 terminator make 10, so
  // two more zeros bring the next SSRC to offset 12.
  sdes.insert(sdes.end(), {0, 0});
  Put32(sdes, 0x22222222);
  sdes.insert(sdes.end(), {2, 1, 'x', 0});  // NAME only
  Bytes bye;
  Put32(bye, 0x11111111);
  Put32(bye, 0x33333333);
  const Bytes compound = Concat({RtcpPacket(0, kRtcpSenderReport, sr), RtcpPacket(2, kRtcpSourceDescription, sdes),
                                 RtcpPacket(2, kRtcpBye, bye)});
  ASSERT_TRUE(IsValidRtcpCompound(compound.data(), compound.size()));
  RtcpReader reader(compound.data(), compound.size());
  RtcpItem item;
  ASSERT_TRUE(reader.Next(item));
  SenderInfo info;
  ASSERT_TRUE(ReadSenderInfo(item, info));
  EXPECT_EQ(info.ssrc, 0x11111111u);
  EXPECT_EQ(info.ntpTimestamp, 0x83AA7E8080000000ull);
  EXPECT_EQ(info.rtpTimestamp, 1000u);
  EXPECT_EQ(info.packetCount, 5u);
  EXPECT_EQ(info.octetCount, 960u);
  ASSERT_TRUE(reader.Next(item));
  SdesChunks chunks;
  ASSERT_TRUE(ReadSdesChunks(item, chunks));
  ASSERT_EQ(chunks.count, 2u);
  EXPECT_EQ(chunks.chunks[0].ssrc, 0x11111111u);
  EXPECT_EQ(chunks.chunks[0].cname, "a@b");
  EXPECT_EQ(chunks.chunks[1].ssrc, 0x22222222u);
  // A chunk without a CNAME still takes its place in the list, with an empty name.
  EXPECT_EQ(chunks.chunks[1].cname, "");
  ASSERT_TRUE(reader.Next(item));
  ByeSources sources;
  ASSERT_TRUE(ReadByeSources(item, sources));
  ASSERT_EQ(sources.count, 2u);
  EXPECT_EQ(sources.ssrcs[1], 0x33333333u);
  // Next also answers false when it meets a broken packet; Failed tells that apart from a proper
  // end.
  EXPECT_FALSE(reader.Next(item));
  EXPECT_FALSE(reader.Failed());
}

// One bad packet refuses the whole compound, even behind a complete BYE. The second half hands
// items made by hand straight to the decoders, so each must check the count against the body size
// by itself.
TEST(RtcpParse, BrokenCompoundsAndPacketsAreRefused) {
  Bytes ssrc;
  Put32(ssrc, 7);
  const Bytes bye = RtcpPacket(1, kRtcpBye, ssrc);
  Bytes longer = bye;
  longer[3] = 2;  // says 12 bytes, has 8
  Bytes version1 = bye;
  version1[0] = 0x41;
  const struct {
    const char* name;
    Bytes datagram;
    bool valid;
  } compounds[] = {
      {"empty", {}, false},
      {"three bytes", {0x81, 203, 0}, false},
      {"one BYE", bye, true},
      {"length past the end", longer, false},
      {"second packet version 1", Concat({bye, version1}), false},
      {"trailing bytes", Concat({bye, {0x81, 203}}), false},
  };
  for (const auto& c : compounds) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidRtcpCompound(c.datagram.data(), c.datagram.size()), c.valid);
  }

  // Packets whose counts promise more than their length holds.
  RtcpItem byeTooMany{3, kRtcpBye, ssrc.data(), ssrc.size()};
  ByeSources sources;
  EXPECT_FALSE(ReadByeSources(byeTooMany, sources));
  const Bytes itemPastEnd = {0, 0, 0, 1, 1, 9, 'a', 'b'};  // CNAME of 9 in 2 bytes
  RtcpItem sdes{1, kRtcpSourceDescription, itemPastEnd.data(), itemPastEnd.size()};
  SdesChunks chunks;
  EXPECT_FALSE(ReadSdesChunks(sdes, chunks));
  const Bytes noEnd = {0, 0, 0, 1, 1, 2, 'a', 'b'};  // no terminating zero
  RtcpItem unterminated{1, kRtcpSourceDescription, noEnd.data(), noEnd.size()};
  EXPECT_FALSE(ReadSdesChunks(unterminated, chunks));
  // The 4 bytes hold one SSRC and nothing of a second chunk.
  RtcpItem twoChunksInOne{2, kRtcpSourceDescription, ssrc.data(), ssrc.size()};
  EXPECT_FALSE(ReadSdesChunks(twoChunksInOne, chunks));
  // The sender's SSRC and five more words need 24 bytes; this body has 4.
  RtcpItem shortReport{0, kRtcpSenderReport, ssrc.data(), ssrc.size()};
  SenderInfo info;
  EXPECT_FALSE(ReadSenderInfo(shortReport, info));
}

TEST(RtcpParse, MultiplexedRtcpIsRecognisedByPayloadType72To76) {
  for (int second = 0; second < 256; ++second) {
    const uint8_t d[2] = {0x80, static_cast<uint8_t>(second)};
    // On a shared port the top bit of the second byte is the RTP marker, so RTCP type 200 looks
    // like 200 & 0x7F = 72 and 204 like 76. The loop covers all second bytes, with that bit set
    // and clear.
    const int type = second & 0x7F;
    EXPECT_EQ(IsMultiplexedRtcp(d, 2), type >= 72 && type <= 76) << second;
  }
  const uint8_t one[1] = {0x80};
  EXPECT_FALSE(IsMultiplexedRtcp(one, 1));
}

// Sources are heard one second apart, so SSRC 102, heard at 12.0, is the oldest once 100 and 101
// have moved to 50.0 and 51.0. SSRC 500 then takes its place, and the old entry comes back through
// evicted.
TEST(RtpSourceTable, FullTableEvictsTheLongestSilentSource) {
  RtpSourceTable table;
  bool isNew = false;
  std::optional<RtpSource> evicted;
  for (uint32_t i = 0; i < RtpSourceTable::kCapacity; ++i) {
    table.Heard(100 + i, {0x7F000001, static_cast<uint16_t>(4000 + i)}, 10.0 + i, isNew, evicted);
    ASSERT_TRUE(isNew);
    ASSERT_FALSE(evicted);
  }
  // The first two speak again; the third is now silent longest.
  table.Heard(100, {0x7F000001, 4000}, 50.0, isNew, evicted);
  EXPECT_FALSE(isNew);
  EXPECT_TRUE(table.Refresh(101, 51.0));
  EXPECT_FALSE(table.Refresh(999, 51.0));
  table.Heard(500, {0x7F000002, 6000}, 52.0, isNew, evicted);
  EXPECT_TRUE(isNew);
  ASSERT_TRUE(evicted);
  EXPECT_EQ(evicted->ssrc, 102u);
  EXPECT_EQ(evicted->rtpAddress, (RtpAddress{0x7F000001, 4002}));
  EXPECT_EQ(table.Size(), RtpSourceTable::kCapacity);
  EXPECT_EQ(table.Find(102), nullptr);
  ASSERT_NE(table.Find(500), nullptr);
  EXPECT_EQ(table.Find(500)->rtpAddress, (RtpAddress{0x7F000002, 6000}));
  EXPECT_NE(table.Find(100), nullptr);
}

TEST(RtpSourceTable, SilentSourcesExpireOneByOneAfterTheTimeout) {
  RtpSourceTable table;
  bool isNew = false;
  std::optional<RtpSource> evicted;
  table.Heard(1, {}, 0.0, isNew, evicted);
  table.Heard(2, {}, 0.1, isNew, evicted);
  table.Heard(3, {}, 0.3, isNew, evicted);
  // Source 1 was heard at 0.0, so its silence is exactly 0.2; expiry needs more than the timeout.
  EXPECT_FALSE(table.RemoveOneExpired(0.2, 0.2));  // exactly at the timeout: still there
  // At 0.35 the silences are 0.35, 0.25 and 0.05 s, so only sources 1 and 2 are past 0.2. Each
  // call gives back one source, hence the loop until the answer is empty.
  std::vector<uint32_t> removed;
  while (auto gone = table.RemoveOneExpired(0.35, 0.2)) removed.push_back(gone->ssrc);
  // Sorting keeps the test independent of the order in which expired sources are handed out.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(table.Size(), 1u);
  EXPECT_TRUE(table.Remove(3));
  EXPECT_FALSE(table.Remove(3));
}

}  // namespace
}  // namespace airhost::rtp
