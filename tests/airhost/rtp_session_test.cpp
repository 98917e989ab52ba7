/*
 * Runs RtpSession over real UDP sockets, mostly on loopback, and checks what it delivers, sends,
 * counts and logs. RecordingSession turns each hook call into an Event, PollUntil() drives a
 * session by waiting and polling in turn, and the tests then read the events and counters. UdpPeer
 * plays the other side: it sends hand-built datagrams, broken ones included, or receives what a
 * session sent so that it can be taken apart. All of it runs on the test's own thread, so hooks
 * are seen only after a poll, and sources, timeouts and reports move on only while a test keeps
 * polling.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "hosts/airhost/rtp/rtp_packet.h"
#include "hosts/airhost/rtp/rtp_session.h"
#include "tests/airhost/rtp_test_support.h"
#include "tests/support/log_capture.h"

namespace airhost::rtp {
namespace {

using test::Bytes;
using test::Put32;
using test::RtcpPacket;
using test::UdpPeer;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kLoopback = 0x7F000001;

// The timestamp follows the sequence number at 1000 units a packet, and the whole datagram is 12 +
// payloadBytes long. A different first byte only changes what the header claims: 0x83 promises
// three CSRCs but adds none, which is how the malformed cases are made.
Bytes RtpDatagram(uint32_t ssrc, uint16_t sequence, size_t payloadBytes, uint8_t first = 0x80) {
  Bytes b = {first, 96, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)};
  Put32(b, 1000u * sequence);
  Put32(b, ssrc);
  b.resize(b.size() + payloadBytes, 0x5A);
  return b;
}

// The SSRC and five zero words fill the 24 bytes of sender information; there are no report
// blocks, so the count is 0.
Bytes SenderReport(uint32_t ssrc) {
  Bytes body;
  for (uint32_t v : {ssrc, 0u, 0u, 0u, 0u, 0u}) Put32(body, v);
  return RtcpPacket(0, kRtcpSenderReport, body);
}

Bytes Bye(uint32_t ssrc) {
  Bytes body;
  Put32(body, ssrc);
  return RtcpPacket(1, kRtcpBye, body);
}

// kind decides which fields count. packet, payload and receiveTime are filled for kPacket alone,
// and byeReceived carries meaning only for the three source events.
struct Event {
  enum Kind { kPacket, kNew, kRemove, kBye } kind;
  uint32_t ssrc = 0;
  bool byeReceived = false;
  RtpAddress address;
  RtpPacket packet;
  Bytes payload;
  double receiveTime = 0.0;
  Clock::time_point at;
};

// Records every hook call.
class RecordingSession : public RtpSession {
 public:
  // In the order of the calls, which several tests check by index. A further poll may grow the
  // vector and move its elements, so a pointer or reference into it must not be used after that.
  std::vector<Event> events;

  size_t Count(Event::Kind kind) const {
    size_t n = 0;
    for (const Event& e : events) n += e.kind == kind;
    return n;
  }
  // Gives the first match, or null when there is none.
  const Event* Find(Event::Kind kind, uint32_t ssrc) const {
    for (const Event& e : events)
      if (e.kind == kind && e.ssrc == ssrc) return &e;
    return nullptr;
  }

 protected:
  // The packet's bytes are valid only during the call, so the payload is copied into the event and
  // the two pointers are cleared to keep a later test from following them.
  void OnRtpPacket(const RtpPacket& packet, double receiveTime, const RtpAddress& sender) override {
    Event e{Event::kPacket, packet.ssrc, false, sender, packet, Bytes(packet.payload, packet.payload + packet.payloadLength),
            receiveTime, Clock::now()};
    e.packet.payload = nullptr;  // the bytes go with the call
    e.packet.data = nullptr;
    events.push_back(std::move(e));
  }
  void OnNewSource(const RtpSource& s) override { Add(Event::kNew, s); }
  void OnRemoveSource(const RtpSource& s) override { Add(Event::kRemove, s); }
  void OnBye(const RtpSource& s) override { Add(Event::kBye, s); }

 private:
  // Stores the source as it stood at the time of the call, so byeReceived shows whether a BYE had
  // been noted before the removal.
  void Add(Event::Kind kind, const RtpSource& s) {
    events.push_back({kind, s.ssrc, s.byeReceived, s.rtpAddress, {}, {}, 0.0, Clock::now()});
  }
};

// The port is left at its default, so tests ask the created session for its real ports and do not
// assume any.
RtpSessionParams LoopbackParams() {
  RtpSessionParams p;
  p.bindAddress = kLoopback;
  return p;
}

// Waits and polls until done() or the time is up; true when done.
bool PollUntil(RtpSession& session, const std::function<bool()>& done, double seconds = 2.0) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  // done() is asked before the clock, so a condition met by the last poll still counts even if the
  // time ran out during it.
  while (!done()) {
    if (Clock::now() > end) return false;
    // The short wait bounds how late done() is asked again. Poll runs even if nothing arrived,
    // because timeouts and periodic reports need it without any traffic.
    EXPECT_EQ(session.WaitForIncomingData(0.02), 0);
    EXPECT_EQ(session.Poll(), 0);
  }
  return true;
}

// Waits and polls for the whole time.
void PollFor(RtpSession& session, double seconds) { PollUntil(session, [] { return false; }, seconds); }

TEST(RtpSession, UnicastRoundTripDeliversPacketsInOrderWithTheirFields) {
  // The capture has to exist before the receiver closes, since the closing line is checked at the
  // end.
  brelvox::test::LogCapture capture(brelvox::kVerb);
  RecordingSession receiver;
  RtpSessionParams rp = LoopbackParams();
  rp.logReceiverClose = true;
  ASSERT_EQ(receiver.Create(rp), 0) << receiver.ErrorText(kRtpErrBind);
  // Without multiplexing RTCP has its own socket on the port after the RTP one.
  EXPECT_EQ(receiver.RtcpPort(), receiver.RtpPort() + 1);
  RtpSession sender;
  ASSERT_EQ(sender.Create(LoopbackParams()), 0);
  ASSERT_EQ(sender.AddDestination(kLoopback, receiver.RtpPort(), receiver.RtcpPort()), 0);
  // If the same destination were kept twice, each packet would arrive twice and the counts of five
  // below would fail.
  ASSERT_EQ(sender.AddDestination(kLoopback, receiver.RtpPort(), receiver.RtcpPort()), 0);  // kept once
  ASSERT_EQ(sender.SetDefaultMarker(true), 0);

  const double before = RtpSession::Now();
  constexpr int kPackets = 5;
  for (int i = 0; i < kPackets; ++i) {
    Bytes payload(192);
    // Each packet gets its own pattern, cut to eight bits: byte 5 of packet 2 is 2 * 31 + 5 = 67.
    // A mixed-up or repeated payload would thus show.
    for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(i * 31 + k);
    // The first four packets pass the marker as false, which must win over the default of true.
    // The last uses the overload without a marker and so takes the default. The final argument,
    // 48, is the step of the timestamp from packet to packet.
    if (i < kPackets - 1)
      ASSERT_EQ(sender.SendPacket(payload.data(), payload.size(), 96, false, 48), 0);
    else
      ASSERT_EQ(sender.SendPacket(payload.data(), payload.size(), 97, 48), 0);  // default marker
  }
  ASSERT_TRUE(PollUntil(receiver, [&] { return receiver.Count(Event::kPacket) == kPackets; }));
  const double after = RtpSession::Now();

  ASSERT_EQ(receiver.events.front().kind, Event::kNew);
  EXPECT_EQ(receiver.events.front().ssrc, sender.Ssrc());
  EXPECT_EQ(receiver.events.front().address, (RtpAddress{kLoopback, sender.RtpPort()}));
  EXPECT_EQ(receiver.Count(Event::kNew), 1u);
  // OnNewSource comes before the first packet of a source, so events[0] is the source and packet i
  // is events[1 + i].
  const Event* first = &receiver.events[1];
  for (int i = 0; i < kPackets; ++i) {
    SCOPED_TRACE(i);
    const Event& e = receiver.events[1 + i];
    ASSERT_EQ(e.kind, Event::kPacket);
    EXPECT_EQ(e.ssrc, sender.Ssrc());
    EXPECT_EQ(e.address, (RtpAddress{kLoopback, sender.RtpPort()}));
    // The start is random, so only differences are checked. The cast makes 65535 + 1 wrap to 0 as
    // the 16-bit field does; the 32-bit timestamp wraps by itself in unsigned arithmetic.
    EXPECT_EQ(e.packet.sequenceNumber, static_cast<uint16_t>(first->packet.sequenceNumber + i));
    EXPECT_EQ(e.packet.timestamp, first->packet.timestamp + 48u * i);
    EXPECT_EQ(e.packet.payloadType, i < kPackets - 1 ? 96 : 97);
    EXPECT_EQ(e.packet.marker, i == kPackets - 1);
    ASSERT_EQ(e.payload.size(), 192u);
    EXPECT_EQ(e.payload[5], static_cast<uint8_t>(i * 31 + 5));
    // receiveTime is on the same clock as RtpSession::Now(), so it must lie between the two
    // readings, with a millisecond of slack.
    EXPECT_GE(e.receiveTime, before - 0.001);
    EXPECT_LE(e.receiveTime, after + 0.001);
  }

  // The sender's BYE reaches the receiver's RTCP port and ends the source.
  ASSERT_EQ(sender.ByeAndDestroy(1.0), 0);
  EXPECT_FALSE(sender.IsCreated());
  ASSERT_TRUE(PollUntil(receiver, [&] { return receiver.Count(Event::kRemove) == 1; }));
  ASSERT_GE(receiver.events.size(), 2u);
  // A BYE makes two calls, OnBye and then OnRemoveSource, so they are the last two events.
  const Event& bye = receiver.events[receiver.events.size() - 2];
  const Event& removed = receiver.events.back();
  EXPECT_EQ(bye.kind, Event::kBye);
  // The sender is already destroyed here, so Ssrc() has to keep its value beyond ByeAndDestroy.
  EXPECT_EQ(bye.ssrc, sender.Ssrc());
  EXPECT_EQ(removed.ssrc, sender.Ssrc());
  EXPECT_TRUE(removed.byeReceived);

  ASSERT_EQ(receiver.ByeAndDestroy(1.0), 0);
  // The BYE travels in a compound of several RTCP packets, yet the counter goes up by one for the
  // datagram.
  EXPECT_EQ(capture.Count(brelvox::kVerb, "RTP receiver closed: 5 packets, 0 malformed, 0 oversize, 1 rtcp"), 1);
}

// SSRC, first sequence number and first timestamp are drawn anew for every
// session.
TEST(RtpSession, EverySessionStartsFromItsOwnRandomNumbers) {
  UdpPeer peer;
  std::set<uint32_t> ssrcs, sequences, timestamps;
  for (int i = 0; i < 4; ++i) {
    RtpSession session;
    ASSERT_EQ(session.Create(LoopbackParams()), 0);
    ASSERT_EQ(session.AddDestination(kLoopback, peer.Port(), peer.Port()), 0);
    // A null payload of length 0 is a valid packet with a header alone. As the first packet of its
    // session it shows the starting sequence number and timestamp.
    ASSERT_EQ(session.SendPacket(nullptr, 0, 0, false, 0), 0);
    const std::optional<Bytes> sent = peer.Receive(1000);
    ASSERT_TRUE(sent);
    RtpPacket packet;
    ASSERT_TRUE(ParseRtpPacket(sent->data(), sent->size(), packet));
    EXPECT_EQ(packet.ssrc, session.Ssrc());
    ssrcs.insert(packet.ssrc);
    sequences.insert(packet.sequenceNumber);
    timestamps.insert(packet.timestamp);
  }
  // More than one distinct value is enough: asking for four would fail now and then, because
  // random draws, above all of 16 bits, may repeat.
  EXPECT_GT(ssrcs.size(), 1u);
  EXPECT_GT(sequences.size(), 1u);
  EXPECT_GT(timestamps.size(), 1u);
}

TEST(RtpSession, GarbageIsCountedAndNeverReachesAHook) {
  brelvox::test::LogCapture capture(brelvox::kVerb);
  RecordingSession receiver;
  RtpSessionParams rp = LoopbackParams();
  rp.logReceiverClose = true;
  rp.socketBufferBytes = 1 << 20;  // room for all of it at once
  ASSERT_EQ(receiver.Create(rp), 0);
  UdpPeer peer;
  const uint16_t rtp = receiver.RtpPort();
  const uint16_t rtcp = receiver.RtcpPort();
  // Three CSRCs would need 12 bytes, but only 4 follow the header.
  Bytes csrcPastEnd = RtpDatagram(5, 1, 4, 0x83);
  Bytes extensionPastEnd = RtpDatagram(5, 1, 4, 0x90);
  // Byte 15 is the low byte of the extension's length. With the 0x5A filler before it the length
  // reads 0x5A09, or 23049 words, far past the end.
  extensionPastEnd[15] = 9;
  Bytes paddingZero = RtpDatagram(5, 1, 4, 0xA0);
  // The last byte of a padded packet is the padding count. 0 is invalid since the count includes
  // itself, and 5 below is more than the 4 payload bytes.
  paddingZero.back() = 0;
  Bytes paddingPastPayload = RtpDatagram(5, 1, 4, 0xA0);
  paddingPastPayload.back() = 5;
  Bytes truncatedRtcp = Bye(5);
  // The length field counts words less one, so 4 claims (4 + 1) * 4 = 20 bytes for a datagram of
  // 8.
  truncatedRtcp[3] = 4;
  const struct {
    uint16_t port;
    Bytes datagram;
  } malformed[] = {
      {rtp, Bytes{0x80}},
      {rtp, Bytes(11, 0x80)},
      {rtp, RtpDatagram(5, 1, 8, 0x40)},
      {rtp, csrcPastEnd},
      {rtp, extensionPastEnd},
      {rtp, paddingZero},
      {rtp, paddingPastPayload},
      {rtcp, truncatedRtcp},
      {rtcp, RtpDatagram(5, 1, 8, 0x40)},
  };
  for (const auto& m : malformed) peer.SendTo(m.port, m.datagram);
  // Random bytes with a version-0 first byte: neither RTP nor RTCP.
  std::mt19937 random(27);
  constexpr int kRandom = 200;
  for (int i = 0; i < kRandom; ++i) {
    // Lengths run from 1 to 300, so both datagrams shorter than a header and longer ones are
    // covered.
    Bytes d(1 + random() % 300);
    for (uint8_t& b : d) b = static_cast<uint8_t>(random());
    // Clearing the top two bits gives version 0, so none of these can be valid by chance and the
    // malformed count is exact.
    d[0] &= 0x3F;
    peer.SendTo(i % 2 ? rtp : rtcp, d);
  }
  peer.SendTo(rtp, RtpDatagram(5, 1, 65000 - 12));  // above the 16384-byte maximum
  peer.SendTo(rtp, RtpDatagram(5, 2, 192));         // still heard after all that
  // 9 + 200 = 209 malformed; with the oversize one and the good one the receiver has to account
  // for 211 datagrams. Waiting for the sum of the three counters lets a wrong classification fail
  // below with clear numbers and not as a timeout.
  const uint64_t expectedMalformed = std::size(malformed) + kRandom;
  ASSERT_TRUE(PollUntil(receiver, [&] {
    const RtpReceiveCounters& c = receiver.Counters();
    return c.packets + c.malformed + c.oversize == expectedMalformed + 2;
  })) << receiver.Counters().packets << " " << receiver.Counters().malformed << " " << receiver.Counters().oversize;
  EXPECT_EQ(receiver.Counters().malformed, expectedMalformed);
  EXPECT_EQ(receiver.Counters().oversize, 1u);
  EXPECT_EQ(receiver.Counters().packets, 1u);
  EXPECT_EQ(receiver.Counters().rtcp, 0u);
  // Only the good packet reached the hooks, once as a new source and once as a packet.
  ASSERT_EQ(receiver.events.size(), 2u);
  EXPECT_EQ(receiver.events[0].kind, Event::kNew);
  EXPECT_EQ(receiver.events[1].kind, Event::kPacket);
  EXPECT_EQ(receiver.events[1].packet.sequenceNumber, 2);
  // Closing without a BYE writes the log line as well.
  receiver.Destroy();
  EXPECT_EQ(capture.Count(brelvox::kVerb, "RTP receiver closed: 1 packets, " + std::to_string(expectedMalformed) +
                                              " malformed, 1 oversize, 0 rtcp"),
            1);
}

// The limit covers the whole datagram with its header: 12 + 88 = 100 bytes pass, 12 + 89 = 101 do
// not. The oversize packet is counted but reaches no hook, so sequence number 3 comes straight
// after 1 in the events.
TEST(RtpSession, DatagramsAboveTheMaximumPacketSizeAreOversize) {
  RecordingSession receiver;
  RtpSessionParams rp = LoopbackParams();
  rp.maxPacketSize = 100;
  ASSERT_EQ(receiver.Create(rp), 0);
  UdpPeer peer;
  peer.SendTo(receiver.RtpPort(), RtpDatagram(9, 1, 100 - 12));
  peer.SendTo(receiver.RtpPort(), RtpDatagram(9, 2, 101 - 12));
  peer.SendTo(receiver.RtpPort(), RtpDatagram(9, 3, 0));
  ASSERT_TRUE(PollUntil(receiver, [&] { return receiver.Counters().packets + receiver.Counters().oversize == 3; }));
  EXPECT_EQ(receiver.Counters().oversize, 1u);
  ASSERT_EQ(receiver.Count(Event::kPacket), 2u);
  EXPECT_EQ(receiver.events[1].payload.size(), 88u);
  EXPECT_EQ(receiver.events[2].packet.sequenceNumber, 3);
  EXPECT_EQ(receiver.events[2].payload.size(), 0u);
}

// A source that stops is removed after the timeout as lost; one that keeps
// sending, or keeps sending reports, stays; a BYE removes at once.
TEST(RtpSession, SourcesEndByTimeoutOrByBye) {
  RecordingSession receiver;
  RtpSessionParams rp = LoopbackParams();
  rp.sourceTimeoutSeconds = 0.2;
  ASSERT_EQ(receiver.Create(rp), 0);
  UdpPeer silent, talking, reporting;
  // Taken before the first send, so the time measured to the removal can never come out shorter
  // than the source's real silence.
  const auto start = Clock::now();
  silent.SendTo(receiver.RtpPort(), RtpDatagram(0xA, 1, 4));
  talking.SendTo(receiver.RtpPort(), RtpDatagram(0xB, 1, 4));
  reporting.SendTo(receiver.RtpPort(), RtpDatagram(0xC, 1, 4));
  // Ten rounds of 50 ms make about 0.5 s, well past the 0.2 s timeout for A, which spoke once. B
  // and C are heard each round and so never reach it.
  for (int i = 0; i < 10; ++i) {
    PollFor(receiver, 0.05);
    talking.SendTo(receiver.RtpPort(), RtpDatagram(0xB, static_cast<uint16_t>(2 + i), 4));
    // C sends no more RTP after its first packet; sender reports on the RTCP port alone must keep
    // it alive.
    reporting.SendTo(receiver.RtcpPort(), SenderReport(0xC));
  }
  const Event* lost = receiver.Find(Event::kRemove, 0xA);
  ASSERT_NE(lost, nullptr);
  EXPECT_FALSE(lost->byeReceived);
  EXPECT_EQ(lost->address, (RtpAddress{kLoopback, silent.Port()}));
  EXPECT_GE(lost->at - start, std::chrono::milliseconds(200));
  EXPECT_EQ(receiver.Find(Event::kRemove, 0xB), nullptr);
  EXPECT_EQ(receiver.Find(Event::kRemove, 0xC), nullptr);
  EXPECT_EQ(receiver.Count(Event::kBye), 0u);

  // BYE for an unknown SSRC: nothing. BYE for B: OnBye, then the removal.
  talking.SendTo(receiver.RtcpPort(), Bye(0x999));
  talking.SendTo(receiver.RtcpPort(), Bye(0xB));
  // The limit of 0.15 s is shorter than the 0.2 s timeout, and B was heard just before, so this
  // removal has to come from the BYE.
  ASSERT_TRUE(PollUntil(receiver, [&] { return receiver.Find(Event::kRemove, 0xB) != nullptr; }, 0.15));
  const Event* bye = receiver.Find(Event::kBye, 0xB);
  ASSERT_NE(bye, nullptr);
  EXPECT_TRUE(receiver.Find(Event::kRemove, 0xB)->byeReceived);
  // Both pointers lead into the same vector, so the lower address is the earlier call.
  EXPECT_LT(bye, receiver.Find(Event::kRemove, 0xB));
  // Still one: the BYE for 0x999 called no hook.
  EXPECT_EQ(receiver.Count(Event::kBye), 1u);

  // C, once its reports stop, times out like any other source.
  ASSERT_TRUE(PollUntil(receiver, [&] { return receiver.Find(Event::kRemove, 0xC) != nullptr; }, 1.0));
  EXPECT_FALSE(receiver.Find(Event::kRemove, 0xC)->byeReceived);
}

// A 33rd source takes the place of the one silent longest, which leaves
// through OnRemoveSource before the newcomer arrives.
TEST(RtpSession, A33rdSourceEvictsTheLongestSilent) {
  // All sources send from one socket and thus share an address; the receiver must tell them apart
  // by SSRC.
  RecordingSession receiver;
  ASSERT_EQ(receiver.Create(LoopbackParams()), 0);
  UdpPeer peer;
  for (uint32_t ssrc = 1; ssrc <= 32; ++ssrc) peer.SendTo(receiver.RtpPort(), RtpDatagram(ssrc, 1, 4));
  // The whole first round has to be read before the second is sent, so that SSRC 1 is clearly the
  // one silent longest.
  ASSERT_TRUE(PollUntil(receiver, [&] { return receiver.Count(Event::kPacket) == 32; }));
  // All but the first speak again.
  for (uint32_t ssrc = 2; ssrc <= 32; ++ssrc) peer.SendTo(receiver.RtpPort(), RtpDatagram(ssrc, 2, 4));
  // 32 packets of the first round and 31 of the second.
  ASSERT_TRUE(PollUntil(receiver, [&] { return receiver.Count(Event::kPacket) == 63; }));
  EXPECT_EQ(receiver.Count(Event::kRemove), 0u);
  peer.SendTo(receiver.RtpPort(), RtpDatagram(100, 1, 4));
  ASSERT_TRUE(PollUntil(receiver, [&] { return receiver.Count(Event::kPacket) == 64; }));
  ASSERT_EQ(receiver.Count(Event::kRemove), 1u);
  const size_t n = receiver.events.size();
  // The newcomer's packet causes the last three calls in this order: removal of the old source,
  // arrival of the new one, then the packet itself.
  EXPECT_EQ(receiver.events[n - 3].kind, Event::kRemove);
  EXPECT_EQ(receiver.events[n - 3].ssrc, 1u);
  EXPECT_FALSE(receiver.events[n - 3].byeReceived);
  EXPECT_EQ(receiver.events[n - 2].kind, Event::kNew);
  EXPECT_EQ(receiver.events[n - 2].ssrc, 100u);
  EXPECT_EQ(receiver.events[n - 1].kind, Event::kPacket);
  EXPECT_EQ(receiver.Count(Event::kNew), 33u);
}

TEST(RtpSession, MultiplexedReceiverTakesRtcpOnItsRtpPort) {
  RecordingSession receiver;
  RtpSessionParams rp = LoopbackParams();
  rp.rtcpMultiplexing = true;
  ASSERT_EQ(receiver.Create(rp), 0);
  EXPECT_EQ(receiver.RtcpPort(), receiver.RtpPort());
  RtpSession sender;
  ASSERT_EQ(sender.Create(LoopbackParams()), 0);
  // The sender itself does not multiplex; it simply names the receiver's RTP port as the target
  // for RTCP too.
  ASSERT_EQ(sender.AddDestination(kLoopback, receiver.RtpPort(), receiver.RtpPort()), 0);
  const uint8_t payload[4] = {1, 2, 3, 4};
  ASSERT_EQ(sender.SendPacket(payload, 4, 96, false, 1), 0);
  const uint32_t ssrc = sender.Ssrc();
  ASSERT_EQ(sender.ByeAndDestroy(1.0), 0);
  ASSERT_TRUE(PollUntil(receiver, [&] { return receiver.Find(Event::kRemove, ssrc) != nullptr; }));
  EXPECT_NE(receiver.Find(Event::kBye, ssrc), nullptr);
  EXPECT_EQ(receiver.Counters().packets, 1u);
  // The BYE was told apart from RTP by its payload type, so it counts as RTCP and neither as a
  // packet nor as malformed.
  EXPECT_EQ(receiver.Counters().rtcp, 1u);
  EXPECT_EQ(receiver.Counters().malformed, 0u);
}

// Two receivers on one port, each joined to its own group: each hears only
// its group, so a receiver never hears the output group sent from the same
// host.
TEST(RtpSession, MulticastReceiversHearOnlyTheGroupsTheyJoined) {
  constexpr uint32_t kGroupA = 0xEFFF2A01;  // 239.255.42.1
  constexpr uint32_t kGroupB = 0xEFFF2A02;
  RtpSessionParams rp;
  rp.multicastInterface = kLoopback;
  rp.multicastTtl = 8;
  rp.rtcpMultiplexing = true;
  rp.reuseAddress = true;
  RecordingSession a, b;
  ASSERT_EQ(a.Create(rp), 0);
  // Both receivers share this port, which the bind allows only because both have reuseAddress set.
  rp.portBase = a.RtpPort();
  ASSERT_EQ(b.Create(rp), 0) << b.ErrorText(kRtpErrBind);
  // A host without multicast on loopback skips the test, since that says nothing about the
  // session.
  if (a.JoinMulticastGroup(kGroupA) != 0) GTEST_SKIP() << "no multicast on loopback: " << a.ErrorText(kRtpErrJoin);
  ASSERT_EQ(b.JoinMulticastGroup(kGroupB), 0) << b.ErrorText(kRtpErrJoin);
  RtpSessionParams sp;
  sp.multicastInterface = kLoopback;
  RtpSession sender;
  ASSERT_EQ(sender.Create(sp), 0);
  ASSERT_EQ(sender.AddDestination(kGroupA, a.RtpPort(), a.RtpPort()), 0);
  const uint8_t payload[8] = {};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sender.SendPacket(payload, sizeof payload, 96, false, 2), 0);
  if (!PollUntil(a, [&] { return a.Count(Event::kPacket) == 3; }, 1.0))
    GTEST_SKIP() << "multicast sent on loopback does not loop back here (no route for 224.0.0.0/4 on lo)";
  // Group A's packets have all arrived at a by now, so a stray copy for b would be waiting too.
  // Linux by default passes a socket bound to any address the groups that other sockets on the
  // host joined, so b's silence does not follow from its own join alone.
  ASSERT_EQ(b.WaitForIncomingData(0.2), 0);
  ASSERT_EQ(b.Poll(), 0);
  EXPECT_EQ(b.Counters().packets, 0u);
  EXPECT_TRUE(b.events.empty());
  ASSERT_EQ(a.JoinMulticastGroup(kLoopback), kRtpErrNotMulticast);
}

// What a sender puts in its reports, taken apart as a peer would.
TEST(RtpSession, SenderReportsAndByeDescribeWhatWasSent) {
  UdpPeer rtpPeer, rtcpPeer;
  {
    // Nothing sent yet: the BYE comes with an empty receiver report.
    RtpSession quiet;
    ASSERT_EQ(quiet.Create(LoopbackParams()), 0);
    ASSERT_EQ(quiet.AddDestination(kLoopback, rtpPeer.Port(), rtcpPeer.Port()), 0);
    const uint32_t ssrc = quiet.Ssrc();
    // A BYE may not stand alone: the compound starts with a report and a source description. With
    // no packet sent, the report is a receiver report without blocks.
    ASSERT_EQ(quiet.ByeAndDestroy(1.0), 0);
    const std::optional<Bytes> bye = rtcpPeer.Receive(1000);
    ASSERT_TRUE(bye);
    ASSERT_TRUE(IsValidRtcpCompound(bye->data(), bye->size()));
    RtcpReader reader(bye->data(), bye->size());
    RtcpItem item;
    uint32_t reportSsrc = 0;
    ASSERT_TRUE(reader.Next(item));
    EXPECT_EQ(item.packetType, kRtcpReceiverReport);
    EXPECT_EQ(item.count, 0);
    ASSERT_TRUE(ReadReportSsrc(item, reportSsrc));
    EXPECT_EQ(reportSsrc, ssrc);
    ASSERT_TRUE(reader.Next(item));
    EXPECT_EQ(item.packetType, kRtcpSourceDescription);
    ASSERT_TRUE(reader.Next(item));
    EXPECT_EQ(item.packetType, kRtcpBye);
    ByeSources sources;
    ASSERT_TRUE(ReadByeSources(item, sources));
    ASSERT_EQ(sources.count, 1u);
    EXPECT_EQ(sources.ssrcs[0], ssrc);
    EXPECT_FALSE(reader.Next(item));
  }

  RtpSession sender;
  // Read before Create, so the delay measured below is never shorter than the real one.
  const auto created = Clock::now();
  ASSERT_EQ(sender.Create(LoopbackParams()), 0);
  ASSERT_EQ(sender.AddDestination(kLoopback, rtpPeer.Port(), rtcpPeer.Port()), 0);
  const Bytes payload(100, 7);
  // Three packets of 100 payload bytes give the report a packet count of 3 and an octet count of
  // 300; headers are not counted.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sender.SendPacket(payload.data(), payload.size(), 96, false, 48), 0);
  uint32_t lastTimestamp = 0;
  for (int i = 0; i < 3; ++i) {
    const std::optional<Bytes> packet = rtpPeer.Receive(1000);
    ASSERT_TRUE(packet);
    RtpPacket parsed;
    ASSERT_TRUE(ParseRtpPacket(packet->data(), packet->size(), parsed));
    EXPECT_EQ(parsed.ssrc, sender.Ssrc());
    lastTimestamp = parsed.timestamp;
  }
  // Read after the packets were received, so slightly after the real last send; the 0.05 s
  // tolerance on the RTP time below has to cover that gap.
  const double lastSend = RtpSession::Now();

  // The periodic report: 5 s +- 50 % after creation.
  std::optional<Bytes> report;
  // Receive(0) does not wait, so the sender is polled about every 50 ms. The 9 s limit lies beyond
  // the latest expected report at 7.5 s and keeps a missing one from hanging the test.
  while (!report && Clock::now() - created < std::chrono::seconds(9)) {
    ASSERT_EQ(sender.WaitForIncomingData(0.05), 0);
    ASSERT_EQ(sender.Poll(), 0);
    report = rtcpPeer.Receive(0);
  }
  ASSERT_TRUE(report);
  const auto delay = Clock::now() - created;
  EXPECT_GE(delay, std::chrono::milliseconds(2500));
  // 7.5 s plus 0.1 s for the wait and the polling around the report.
  EXPECT_LE(delay, std::chrono::milliseconds(7600));
  const double reportTime = RtpSession::Now();

  // Used for the periodic report and for the BYE, which differ only in the last packet. A failed
  // ASSERT in here leaves just the lambda, and the test goes on after the call.
  const auto checkReportAndCname = [&](const Bytes& compound, bool withBye) {
    ASSERT_TRUE(IsValidRtcpCompound(compound.data(), compound.size()));
    RtcpReader reader(compound.data(), compound.size());
    RtcpItem item;
    ASSERT_TRUE(reader.Next(item));
    ASSERT_EQ(item.packetType, kRtcpSenderReport);
    SenderInfo info;
    ASSERT_TRUE(ReadSenderInfo(item, info));
    EXPECT_EQ(info.ssrc, sender.Ssrc());
    EXPECT_EQ(info.packetCount, 3u);
    EXPECT_EQ(info.octetCount, 300u);
    // Wall-clock time in NTP form, and the RTP time that goes with it.
    const double ntpSeconds = static_cast<double>(info.ntpTimestamp >> 32) - 2208988800.0 +
                              static_cast<double>(info.ntpTimestamp & 0xffffffffu) / 4294967296.0;
    // 2208988800 is the number of seconds from 1900, where NTP time starts, to 1970, and the lower
    // 32 bits are a fraction of 2^32. RtpSession::Now() must therefore be in Unix seconds.
    EXPECT_NEAR(ntpSeconds, reportTime, 1.0);
    // The signed 32-bit difference stays right when the timestamp wraps. At 48000 units a second,
    // a difference of 240000 means 5 s after the last packet.
    const double rtpElapsed = static_cast<int32_t>(info.rtpTimestamp - lastTimestamp) / 48000.0;
    EXPECT_NEAR(rtpElapsed, ntpSeconds - lastSend, 0.05);
    ASSERT_TRUE(reader.Next(item));
    ASSERT_EQ(item.packetType, kRtcpSourceDescription);
    SdesChunks chunks;
    ASSERT_TRUE(ReadSdesChunks(item, chunks));
    ASSERT_EQ(chunks.count, 1u);
    EXPECT_EQ(chunks.chunks[0].ssrc, sender.Ssrc());
    EXPECT_EQ(chunks.chunks[0].cname.substr(0, 8), "airhost@");
    // More than the 8 characters of the prefix, so something has to follow the @.
    EXPECT_GT(chunks.chunks[0].cname.size(), 8u);
    const bool more = reader.Next(item);
    EXPECT_EQ(more, withBye);
    if (withBye) {
      EXPECT_EQ(item.packetType, kRtcpBye);
      ByeSources sources;
      ASSERT_TRUE(ReadByeSources(item, sources));
      ASSERT_EQ(sources.count, 1u);
      EXPECT_EQ(sources.ssrcs[0], sender.Ssrc());
      EXPECT_FALSE(reader.Next(item));
    }
  };
  checkReportAndCname(*report, false);
  ASSERT_EQ(sender.ByeAndDestroy(1.0), 0);
  const std::optional<Bytes> bye = rtcpPeer.Receive(1000);
  ASSERT_TRUE(bye);
  // Nothing was sent after the periodic report, so the counts are still 3 and 300, while both
  // times have moved on together.
  checkReportAndCname(*bye, true);
}

TEST(RtpSession, FailuresAnswerAStatusWithItsReason) {
  RtpSession session;
  const uint8_t payload[4] = {};
  // Before Create the calls answer a status of their own and must not touch a socket.
  EXPECT_EQ(session.SendPacket(payload, 4, 96, false, 1), kRtpErrNotCreated);
  EXPECT_EQ(session.Poll(), kRtpErrNotCreated);
  EXPECT_EQ(session.ByeAndDestroy(1.0), kRtpErrNotCreated);
  RtpSessionParams p = LoopbackParams();
  // Leaves 112 - 12 = 100 bytes for the payload: 101 is refused below and exactly 100 is sent.
  p.maxPacketSize = 112;
  ASSERT_EQ(session.Create(p), 0);
  EXPECT_EQ(session.Create(p), kRtpErrAlreadyCreated);
  EXPECT_EQ(session.SendPacket(payload, 4, 96, false, 1), kRtpErrNoDestination);
  ASSERT_EQ(session.AddDestination(kLoopback, 9, 10), 0);
  // The payload type has seven bits, so 127 is the highest; the error text has to name the refused
  // value.
  EXPECT_EQ(session.SendPacket(payload, 4, 128, false, 1), kRtpErrPayloadType);
  EXPECT_NE(session.ErrorText(kRtpErrPayloadType).find("128"), std::string::npos);
  const Bytes big(101);
  EXPECT_EQ(session.SendPacket(big.data(), big.size(), 96, false, 1), kRtpErrPacketTooLarge);
  EXPECT_EQ(session.SendPacket(big.data(), 100, 127, false, 1), 0);
  ASSERT_EQ(session.ClearDestinations(), 0);
  EXPECT_EQ(session.SendPacket(payload, 4, 96, false, 1), kRtpErrNoDestination);

  // A port already taken, without address reuse: no session, so no close line.
  brelvox::test::LogCapture capture(brelvox::kVerb);
  RtpSession second;
  RtpSessionParams taken = LoopbackParams();
  // session still holds this port, so the bind has to fail.
  taken.portBase = session.RtpPort();
  taken.logReceiverClose = true;
  const int32_t status = second.Create(taken);
  EXPECT_EQ(status, kRtpErrBind);
  EXPECT_FALSE(second.IsCreated());
  // Destroying a session whose Create failed must do no harm and must not log the closing of a
  // receiver that never opened.
  second.Destroy();
  EXPECT_EQ(capture.Count(brelvox::kVerb, "RTP receiver closed"), 0);
  EXPECT_NE(second.ErrorText(status).find("Address already in use"), std::string::npos) << second.ErrorText(status);
  // Joining a group on an address that is no interface.
  RtpSessionParams elsewhere;
  elsewhere.multicastInterface = 0xC0000201;  // 192.0.2.1
  elsewhere.rtcpMultiplexing = true;
  RtpSession joiner;
  // Where the bad interface shows depends on the system: either Create fails while setting it, or
  // Create succeeds and the join fails. Both are accepted as long as the text names the cause.
  const int32_t created = joiner.Create(elsewhere);
  if (created == 0) {
    EXPECT_EQ(joiner.JoinMulticastGroup(0xEFFF2A03), kRtpErrJoin);
    EXPECT_NE(joiner.ErrorText(kRtpErrJoin).find("239.255.42.3"), std::string::npos);
  } else {
    EXPECT_NE(joiner.ErrorText(created).find("IP_MULTICAST_IF"), std::string::npos) << joiner.ErrorText(created);
  }
}

TEST(RtpSession, OnePollTakesAtMost256Datagrams) {
  RecordingSession receiver;
  RtpSessionParams rp = LoopbackParams();
  // All 300 datagrams have to wait in the socket before the first poll; with a small buffer some
  // could be dropped and the counts would be off.
  rp.socketBufferBytes = 1 << 20;
  ASSERT_EQ(receiver.Create(rp), 0);
  UdpPeer peer;
  for (int i = 0; i < 300; ++i) peer.SendTo(receiver.RtpPort(), RtpDatagram(3, static_cast<uint16_t>(i), 8));
  bool data = false;
  ASSERT_EQ(receiver.WaitForIncomingData(1.0, &data), 0);
  ASSERT_TRUE(data);
  ASSERT_EQ(receiver.Poll(), 0);
  // The limit keeps a flood from holding the caller in one poll. The 44 left over stay in the
  // socket and are read by the second poll, in order.
  EXPECT_EQ(receiver.Counters().packets, 256u);
  ASSERT_EQ(receiver.Poll(), 0);
  EXPECT_EQ(receiver.Counters().packets, 300u);
  EXPECT_EQ(receiver.events.back().packet.sequenceNumber, 299);
}

// A poll reads only the sockets that hold data, as the wait before it found
// them or, without a wait, as it asks itself; whatever arrives on a socket
// that the wait found empty is read by the next wait and poll.
TEST(RtpSession, PollReadsWhatArrivedWithOrWithoutAWaitBefore) {
  RecordingSession receiver;
  ASSERT_EQ(receiver.Create(LoopbackParams()), 0);
  UdpPeer peer;
  Bytes report;
  Put32(report, 9);
  // A receiver report with just an SSRC and no blocks is complete, so it counts as valid RTCP.
  const Bytes receiverReport = RtcpPacket(0, 201, report);
  // Without a wait: both sockets in one poll.
  peer.SendTo(receiver.RtpPort(), RtpDatagram(3, 1, 8));
  peer.SendTo(receiver.RtcpPort(), receiverReport);
  ASSERT_EQ(receiver.Poll(), 0);
  EXPECT_EQ(receiver.Counters().packets, 1u);
  EXPECT_EQ(receiver.Counters().rtcp, 1u);
  // After a wait that found only the RTP socket with data.
  peer.SendTo(receiver.RtpPort(), RtpDatagram(3, 2, 8));
  bool data = false;
  ASSERT_EQ(receiver.WaitForIncomingData(1.0, &data), 0);
  ASSERT_TRUE(data);
  // Sent after the wait has returned, so the wait cannot have seen it. The next poll is checked
  // only for the RTP packet; the report may be read by a later round.
  peer.SendTo(receiver.RtcpPort(), receiverReport);
  ASSERT_EQ(receiver.Poll(), 0);
  EXPECT_EQ(receiver.Counters().packets, 2u);
  ASSERT_TRUE(PollUntil(receiver, [&] { return receiver.Counters().rtcp == 2; }));
  // After a wait that found nothing.
  ASSERT_EQ(receiver.WaitForIncomingData(0.0, &data), 0);
  EXPECT_FALSE(data);
  peer.SendTo(receiver.RtpPort(), RtpDatagram(3, 3, 8));
  // This poll may rely on the empty result of the wait, so no count is checked until PollUntil has
  // waited anew.
  ASSERT_EQ(receiver.Poll(), 0);
  ASSERT_TRUE(PollUntil(receiver, [&] { return receiver.Counters().packets == 3; }));
  EXPECT_EQ(receiver.events.back().packet.sequenceNumber, 3);
}

// An empty handler is needed: the default action of SIGALRM would end the process, and an ignored
// signal would not interrupt the wait.
void OnAlarm(int) {}

TEST(RtpSession, SignalDuringTheWaitMeansNoData) {
  RtpSession session;
  ASSERT_EQ(session.Create(LoopbackParams()), 0);
  struct sigaction action {};
  action.sa_handler = OnAlarm;  // no SA_RESTART: poll() sees EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval timer{};
  // Fires once after 50 ms, as the repeat interval stays zero, long before the 5 s wait would end.
  timer.it_value.tv_usec = 50000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
  const auto start = Clock::now();
  // Starts as true, so the check below proves that the wait wrote false. An interrupted wait must
  // report success without data and no error.
  bool data = true;
  EXPECT_EQ(session.WaitForIncomingData(5.0, &data), 0);
  EXPECT_FALSE(data);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  // The old handler goes back so that later tests in this process are not affected.
  sigaction(SIGALRM, &previous, nullptr);

  // Without a signal the wait lasts its time.
  const auto waited = Clock::now();
  EXPECT_EQ(session.WaitForIncomingData(0.1, &data), 0);
  EXPECT_FALSE(data);
  // 5 ms of slack for rounding in the timeout and the clock.
  EXPECT_GE(Clock::now() - waited, std::chrono::milliseconds(95));
}

}  // namespace
}  // namespace airhost::rtp
