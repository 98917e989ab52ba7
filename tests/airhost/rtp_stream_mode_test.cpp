// The RTP stream mode on its own: configuration, the chunk size it follows,
// where its packets go and what it does without a way out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/syscall.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hosts/airhost/address.h"
#include "hosts/airhost/rtp_stream_mode.h"
#include "tests/airhost/rtp_test_support.h"
#include "tests/support/audio_thread_allocations.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_build.h"
#include "tests/support/system_call_watch.h"

namespace airhost {
namespace {

using brelvox::test::LogCapture;
using namespace std::chrono_literals;

// Instances on volatile memory, with the chunk size the host would choose;
// frames 0 takes the frames per output packet, as the host's settings do.
struct Creations {
  uint16_t framesPerOutputPacket = 0;
  std::atomic<int> calls{0};
  std::atomic<int> failFrom{1000000};  // calls from this one on fail
  std::atomic<bool> throwOnFailure{false};

  InstanceCallback Callback() {
    return [this](int32_t frames) -> std::shared_ptr<InstanceHolder> {
      const int call = calls++;
      if (call >= failFrom) {
        if (throwOnFailure) throw std::runtime_error("no memory for the chain");
        return nullptr;
      }
      if (frames == 0) frames = framesPerOutputPacket;
      auto holder = std::make_shared<InstanceHolder>();
      holder->optionMap = brelvoxa_NewParameters();
      holder->instance = brelvoxa_InitProcess3(nullptr, holder->optionMap, int32_t(ChooseChunkFrames(frames, false)));
      return holder;
    };
  }
};

// A UDP socket on a free port of every local address, standing for the
// peer that receives the processed stream.
class Listener {
 public:
  uint16_t Port() const { return peer_.Port(); }
  // Payload sizes of the RTP packets that arrived within the wait.
  std::vector<size_t> Take(std::chrono::milliseconds wait = 50ms) {
    std::vector<size_t> sizes;
    while (std::optional<rtp::test::Bytes> datagram = peer_.Receive(int(wait.count()))) {
      if (datagram->size() >= 12) {
        sizes.push_back(datagram->size() - 12);
        lastTo_ = (*datagram)[1] & 0x7f;
      }
      wait = 5ms;
    }
    return sizes;
  }
  uint8_t LastPayloadType() const { return lastTo_; }

 private:
  rtp::test::UdpPeer peer_{INADDR_ANY};
  uint8_t lastTo_ = 0;
};

constexpr uint32_t kLoopback = 0x7f000001;

// A stream of packets of one source, each handed to the mode.
class Stream {
 public:
  Stream(RtpStreamMode& mode, uint32_t frameBytes) : mode_(mode), frameBytes_(frameBytes), payload_(20000) {
    for (size_t i = 0; i < payload_.size(); ++i) payload_[i] = uint8_t(i * 7);
  }
  void Send(uint32_t frames, uint32_t from = kLoopback, uint32_t ssrc = 0x5eed) {
    rtp::RtpPacket packet;
    packet.payloadType = 96;
    packet.sequenceNumber = sequence_++;
    packet.timestamp = timestamp_;
    timestamp_ += frames;
    packet.ssrc = ssrc;
    packet.payload = payload_.data();
    packet.payloadLength = size_t{frames} * frameBytes_;
    mode_.HandlePacket(packet, rtp::RtpSession::Now(), rtp::RtpAddress{from, 4000});
  }
  // Sends packets of frames until one is answered, at most for 10 s.
  bool SendUntilAnswered(uint32_t frames, Listener& listener) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      Send(frames);
      if (!listener.Take(2ms).empty()) return true;
    }
    return false;
  }

 private:
  RtpStreamMode& mode_;
  uint32_t frameBytes_;
  std::vector<uint8_t> payload_;
  uint16_t sequence_ = 100;
  uint32_t timestamp_ = 0;
};

// Ends the test program when the calls in its scope have not returned within
// the limit: a call that spins for ever cannot be stopped from outside.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "FAILED: the calls did not return within %lld s\n",
                         static_cast<long long>(limit.count()));
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members it uses exist
};

int RecreationLines(LogCapture& capture) {
  LogCapture::FlushRing();
  return capture.Count(brelvox::kWarn, "Re-creating instance for chunk size");
}

TEST(AirhostRtpStreamMode, Configure) {
  struct Case {
    uint8_t payloadType;
    uint8_t channels;
    int32_t format;
    uint16_t frames;
    int32_t status;
    int32_t severity;
    std::string line;  // "" for none of ERROR or WARN
    uint16_t framesAfter;
  };
  const Case cases[] = {
      {10, 1, BRELVOXA_FORMAT_S24_BE, 0, 0, brelvox::kError, "Sample Rate mismatch ! 44100. Must be 48000", 0},
      {11, 2, BRELVOXA_FORMAT_S24_BE, 0, 1, brelvox::kError, "Nb Channels mismatch ! 1. Must be 2", 0},
      {96, 2, BRELVOXA_FORMAT_S24_BE, 1000, 0, brelvox::kWarn, "RTP frames too high (1000). Truncated to 240", 240},
      {96, 2, BRELVOXA_FORMAT_S16_BE, 1000, 0, brelvox::kWarn, "RTP frames too high (1000). Truncated to 360", 360},
      {96, 2, BRELVOXA_FORMAT_S16_BE, 360, 0, brelvox::kWarn, "", 360},
      {96, 1, BRELVOXA_FORMAT_S16_BE, 48, 1, brelvox::kError, "Nb Channels mismatch ! 1. Must be 2", 48},
      {200, 2, BRELVOXA_FORMAT_S16_BE, 48, 1, brelvox::kError, "Payload type 200 out of range", 0},
  };
  Creations creations;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RtpStreamMode mode(creations.Callback());
    LogCapture capture(brelvox::kDebug);
    EXPECT_EQ(mode.Configure(0, 5000, 0, 5004, c.channels, c.format, c.payloadType, 0, 48000, c.frames, 0, 0),
              c.status);
    if (!c.line.empty()) {
      EXPECT_EQ(capture.Count(c.severity, c.line), 1);
    }
    int problems = 0;
    for (const auto& record : capture.Records()) problems += record.severity <= brelvox::kWarn;
    EXPECT_EQ(problems, c.line.empty() ? 0 : 1);
    if (c.status == 0) {
      EXPECT_EQ(mode.FramesPerPacket(), c.framesAfter);
      // Payload type 10 is 16-bit stereo whatever was asked for.
      if (c.payloadType == 10) {
        EXPECT_EQ(mode.SampleFormat(), BRELVOXA_FORMAT_S16_BE);
      }
    }
  }
}

// The local address of a socket, host order; 0 for none or any.
uint32_t BoundAddress(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohl(local.sin_addr.s_addr);
}

// The receiver listens on its source address (a multicast group takes only
// that group's datagrams, not unicast to the port), else on the -B address;
// both senders send from the -G address.
TEST(AirhostRtpStreamMode, SocketsBindToTheGivenAddresses) {
  struct Case {
    uint32_t source, inputBind, destination, outputBind;
    uint32_t receiverAt, senderAt;
  };
  constexpr uint32_t kGroup = 0xEFFF2A07;  // 239.255.42.7
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},
      {0, 0x7f000002, 0, 0x7f000004, 0x7f000002, 0x7f000004},            // learned sender
      {0x7f000003, 0x7f000002, kLoopback, 0x7f000004, 0x7f000003, 0x7f000004},  // configured sender
      {kGroup, kLoopback, kLoopback, 0, kGroup, 0},
  };
  Creations creations;
  creations.framesPerOutputPacket = 48;
  Listener listener;
  for (const Case& c : cases) {
    SCOPED_TRACE(IPv4ToText(c.source) + " -B " + IPv4ToText(c.inputBind) + " -G " + IPv4ToText(c.outputBind));
    RtpStreamMode mode(creations.Callback());
    ASSERT_EQ(mode.Configure(c.source, 0, c.destination, listener.Port(), 2, BRELVOXA_FORMAT_S16_BE, 96, 0, 48000, 0,
                             c.inputBind, c.outputBind),
              0);
    LogCapture capture(brelvox::kDebug);
    if (mode.CreateReceiver() != 0) {
      ASSERT_EQ(c.source, kGroup);
      ASSERT_EQ(capture.Count(brelvox::kFatal, "ERROR: Joining multicast group"), 1);
      GTEST_SKIP() << "no multicast on loopback";
    }
    EXPECT_EQ(BoundAddress(mode.ReceiverSocket()), c.receiverAt);
    if (c.destination != 0) {
      ASSERT_EQ(mode.CreateConfiguredSender(), 0);
    } else {
      Stream(mode, 4).Send(48);
    }
    EXPECT_EQ(BoundAddress(mode.SenderSocket()), c.senderAt);
    mode.CloseSessions();
  }
}

struct ModeFixture : ::testing::Test {
  Creations creations;
  Listener listener;
  LogCapture capture{brelvox::kDebug};
  std::unique_ptr<RtpStreamMode> mode;

  void Start(uint16_t framesPerPacket, bool withSender = true, int32_t format = BRELVOXA_FORMAT_S16_BE) {
    creations.framesPerOutputPacket = framesPerPacket;
    mode = std::make_unique<RtpStreamMode>(creations.Callback());
    ASSERT_EQ(mode->Configure(kLoopback, 0, withSender ? kLoopback : 0, listener.Port(), 2, format, 96, 0, 48000,
                              framesPerPacket, 0, 0),
              0);
    if (withSender) {
      ASSERT_EQ(mode->CreateConfiguredSender(), 0);
    }
  }
};

using AirhostRtpChunkTracking = ModeFixture;

TEST_F(AirhostRtpChunkTracking, NewFrameCountMustHoldForTwentyOnePackets) {
  Start(0);
  Stream stream(*mode, 4);
  ASSERT_TRUE(stream.SendUntilAnswered(48, listener));
  EXPECT_EQ(RecreationLines(capture), 1);
  EXPECT_EQ(capture.Count(brelvox::kWarn, "Re-creating instance for chunk size 48 instead of 64"), 1);
  listener.Take();
  // Twenty 240-frame packets still go through the 48-frame instance.
  for (int i = 0; i < 20; ++i) stream.Send(240);
  EXPECT_EQ(listener.Take(), std::vector<size_t>(20, 960));
  EXPECT_EQ(RecreationLines(capture), 1);
  stream.Send(240);
  LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(brelvox::kWarn, "Re-creating instance for chunk size 240 instead of 48"), 1);
  EXPECT_TRUE(listener.Take().empty());
  ASSERT_TRUE(stream.SendUntilAnswered(240, listener));
  for (int i = 0; i < 30; ++i) stream.Send(240);
  EXPECT_EQ(listener.Take(), std::vector<size_t>(30, 960));
  EXPECT_EQ(RecreationLines(capture), 2);
}

TEST_F(AirhostRtpChunkTracking, AlternatingFrameCountsRecreateNothing) {
  Start(0);
  Stream stream(*mode, 4);
  ASSERT_TRUE(stream.SendUntilAnswered(48, listener));
  listener.Take();
  std::vector<size_t> expected;
  for (int i = 0; i < 60; ++i) {
    const uint32_t frames = i % 2 ? 96 : 48;
    stream.Send(frames);
    expected.push_back(frames * 4);
  }
  EXPECT_EQ(listener.Take(), expected);
  EXPECT_EQ(RecreationLines(capture), 1);
}

TEST_F(AirhostRtpChunkTracking, SameChunkSizeIsKept) {
  // 12-frame packets are processed in chunks of 48 (four packets per chunk);
  // the first instance already has that size.
  Start(12, true, BRELVOXA_FORMAT_S24_BE);
  Stream stream(*mode, 6);
  std::vector<size_t> sent;
  for (int i = 0; i < 80; ++i) {
    stream.Send(12);
    if (i % 4 == 3) {
      const std::vector<size_t> now = listener.Take(20ms);
      EXPECT_EQ(now, std::vector<size_t>(4, 72)) << i;
    }
  }
  EXPECT_EQ(RecreationLines(capture), 0);
  EXPECT_EQ(creations.calls, 1);
}

TEST_F(AirhostRtpChunkTracking, LongerOutputPacketsLeaveEveryFifthPacket) {
  Start(240);
  Stream stream(*mode, 4);
  for (int i = 0; i < 50; ++i) {
    stream.Send(48);
    const std::vector<size_t> now = listener.Take(i % 5 == 4 ? 50ms : 2ms);
    EXPECT_EQ(now, i % 5 == 4 ? std::vector<size_t>{960} : std::vector<size_t>{}) << i;
  }
  EXPECT_EQ(RecreationLines(capture), 0);
}

TEST_F(AirhostRtpChunkTracking, WithoutSenderProcessedAudioIsDroppedWithOneWarning) {
  for (uint16_t frames : {12, 48}) {
    SCOPED_TRACE(frames);
    Start(frames, false);
    capture.Clear();
    Stream stream(*mode, 4);
    for (int i = 0; i < 400; ++i) stream.Send(frames);
    LogCapture::FlushRing();
    EXPECT_EQ(capture.Count(brelvox::kWarn, "RTP: no destination, dropping processed audio"), 1);
    EXPECT_EQ(capture.Count(brelvox::kError, "RTP SendPacket"), 0);
    EXPECT_TRUE(listener.Take().empty());
  }
}

TEST_F(AirhostRtpChunkTracking, PacketsLongerThanTheOutputRingAreDroppedWithOneWarning) {
  // Without -f the output packet is as long as the input one. The output ring
  // holds 17 chunks of 240 or 85 chunks of 48, 4080 frames: full before one
  // such packet is complete, it takes nothing more.
  struct Case {
    uint32_t chunkFrames;
    uint32_t packetFrames;
  };
  for (const Case c : {Case{240, 4088}, Case{48, 4092}}) {
    SCOPED_TRACE(c.packetFrames);
    Start(0);
    Stream stream(*mode, 4);
    ASSERT_TRUE(stream.SendUntilAnswered(c.chunkFrames, listener));
    listener.Take();
    LogCapture::FlushRing();
    capture.Clear();
    {
      Watchdog watchdog(30s);
      // Twenty packets: the twenty-first would re-create the instance.
      for (int i = 0; i < 20; ++i) stream.Send(c.packetFrames);
    }
    LogCapture::FlushRing();
    EXPECT_EQ(capture.Count(brelvox::kWarn, "RTP: processed audio does not fit an output packet, dropping audio"), 1);
    EXPECT_EQ(RecreationLines(capture), 0);
    EXPECT_EQ(listener.Take(), std::vector<size_t>{});
  }
}

TEST_F(AirhostRtpChunkTracking, PacketsTheOutputRingHoldsKeepLeavingWhenOutOfStepWithTheChunks) {
  // 4093 frames fit the ring's 4096, but after the first packet 3 frames are
  // left, and 3 + 63 chunks of 64 leave no room for another chunk short of a
  // packet: what waits must leave, or the stream stops there.
  constexpr uint32_t kFrames = 4093;
  constexpr int kPackets = 30;
  Start(0);
  Stream stream(*mode, 4);
  std::vector<size_t> sizes;
  {
    Watchdog watchdog(30s);
    for (int i = 0; i < kPackets; ++i) {
      stream.Send(kFrames);
      for (size_t size : listener.Take(5ms)) sizes.push_back(size);
    }
  }
  for (size_t size : listener.Take()) sizes.push_back(size);
  size_t bytes = 0;
  for (size_t size : sizes) {
    EXPECT_LE(size, kFrames * 4);
    bytes += size;
  }
  // All but what the rings may still hold: under a packet and a chunk.
  EXPECT_GE(bytes, (size_t{kPackets} * kFrames - kFrames - 64) * 4);
  EXPECT_EQ(RecreationLines(capture), 0);
}

// The processed programme of one continuous S16 stream cut into packets of
// the given frame counts, as the peer receives it, byte for byte.
std::vector<uint8_t> ProcessedProgramme(const std::vector<uint32_t>& packetFrames) {
  Creations creations;
  creations.framesPerOutputPacket = 48;
  rtp::test::UdpPeer peer(INADDR_ANY);
  RtpStreamMode mode(creations.Callback());
  EXPECT_EQ(mode.Configure(kLoopback, 0, kLoopback, peer.Port(), 2, BRELVOXA_FORMAT_S16_BE, 96, 0, 48000, 0, 0, 0),
            0);
  EXPECT_EQ(mode.CreateConfiguredSender(), 0);
  std::vector<uint8_t> programme;
  auto drain = [&](int waitMs) {
    while (std::optional<rtp::test::Bytes> datagram = peer.Receive(waitMs)) {
      if (datagram->size() > 12) programme.insert(programme.end(), datagram->begin() + 12, datagram->end());
      waitMs = 1;
    }
  };
  std::vector<uint8_t> payload;
  uint32_t frame = 0;
  uint16_t sequence = 1;
  uint32_t timestamp = 0;
  for (size_t i = 0; i < packetFrames.size(); ++i) {
    payload.clear();
    for (uint32_t f = 0; f < packetFrames[i]; ++f, ++frame) {
      const int16_t value = int16_t(12000.0 * std::sin(frame * 0.0575) + 3000.0 * std::sin(frame * 0.71));
      for (int channel = 0; channel < 2; ++channel) {
        payload.push_back(uint8_t(uint16_t(value) >> 8));
        payload.push_back(uint8_t(value));
      }
    }
    rtp::RtpPacket packet;
    packet.payloadType = 96;
    packet.sequenceNumber = sequence++;
    packet.timestamp = timestamp;
    timestamp += packetFrames[i];
    packet.ssrc = 0x5eed;
    packet.payload = payload.data();
    packet.payloadLength = payload.size();
    mode.HandlePacket(packet, rtp::RtpSession::Now(), rtp::RtpAddress{kLoopback, 4000});
    if (i % 8 == 7) drain(0);
  }
  drain(50);
  mode.CloseSessions();
  return programme;
}

// A sender whose packets are mostly whole chunks, now and then a few frames
// longer or shorter: the programme leaves in the order it came, as when every
// packet is a whole chunk.
TEST(AirhostRtpAudioOrder, OddlySizedPacketsKeepTheProgrammeInOrder) {
  const uint32_t pattern[] = {48, 48, 49, 47, 48, 48, 50, 48, 46, 48, 45, 51, 48};
  std::vector<uint32_t> odd;
  while (odd.size() < 600) odd.insert(odd.end(), std::begin(pattern), std::end(pattern));
  uint32_t frames = 0;
  for (uint32_t f : odd) frames += f;
  const std::vector<uint32_t> whole(frames / 48, 48);
  const std::vector<uint8_t> reference = ProcessedProgramme(whole);
  const std::vector<uint8_t> received = ProcessedProgramme(odd);
  // Most of the stream has left; the queue may still hold the end.
  ASSERT_GT(received.size(), reference.size() * 9 / 10);
  ASSERT_LE(received.size(), reference.size());
  size_t firstDifference = 0;
  while (firstDifference < received.size() && received[firstDifference] == reference[firstDifference])
    ++firstDifference;
  EXPECT_EQ(firstDifference, received.size()) << "of " << received.size() << " bytes";
}

int64_t g_now = 0;
int64_t FakeMonotonic() { return g_now; }

TEST(AirhostRtpRecreation, FailedCreationsAreRetriedOncePerSecond) {
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    Creations creations;
    creations.failFrom = 1;
    creations.throwOnFailure = throws;
    Listener listener;
    g_now = 0;
    RtpStreamMode mode(creations.Callback(), FakeMonotonic);
    ASSERT_EQ(mode.Configure(kLoopback, 0, kLoopback, listener.Port(), 2, BRELVOXA_FORMAT_S16_BE, 96, 0, 48000, 0, 0,
                             0),
              0);
    ASSERT_EQ(mode.CreateConfiguredSender(), 0);
    LogCapture capture(brelvox::kDebug);
    Stream stream(mode, 4);
    // 48-frame packets at 1 ms for 3.5 s: the first re-creates, then one
    // attempt per second.
    for (int i = 0; i < 3500; ++i) {
      g_now = int64_t(i) * 1000000;
      stream.Send(48);
      if (i % 500 == 0) std::this_thread::sleep_for(20ms);  // lets each attempt end
    }
    EXPECT_GE(creations.calls, 3);
    EXPECT_LE(creations.calls, 5);
    LogCapture::FlushRing();
    if (throws) {
      EXPECT_GE(capture.Count(brelvox::kError, "no memory for the chain"), 2);
    }
    EXPECT_TRUE(listener.Take().empty());
  }
}

// A destination that refuses every packet: the lines are rate-limited and
// the failures build no text on the audio path.
TEST(AirhostRtpDestination, FailedSendsLogAFewLinesAndAllocateNothing) {
  Creations creations;
  creations.framesPerOutputPacket = 48;
  Listener listener;
  g_now = 0;
  RtpStreamMode mode(creations.Callback(), FakeMonotonic);
  // Broadcast without SO_BROADCAST: sendto fails.
  ASSERT_EQ(mode.Configure(kLoopback, 0, INADDR_BROADCAST, listener.Port(), 2, BRELVOXA_FORMAT_S16_BE, 96, 0, 48000,
                           48, 0, 0),
            0);
  ASSERT_EQ(mode.CreateConfiguredSender(), 0);
  LogCapture capture(brelvox::kDebug);
  Stream stream(mode, 4);
  for (int i = 0; i < 20; ++i) stream.Send(48);  // the first packet settles the instance
  brelvox::test::ResetAudioThreadCounts();
  brelvox::test::MarkAudioThread(true);
  for (int i = 0; i < 500; ++i) stream.Send(48);
  brelvox::test::MarkAudioThread(false);
  EXPECT_EQ(brelvox::test::AudioThreadAllocations(), 0);
  g_now += 2 * 1000000000LL;
  stream.Send(48);
  LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(brelvox::kError, "RTP SendPacket: Cannot send to 255.255.255.255:"),
            int(brelvox::log::LogRateLimiter::kDefaultLines) + 1);
  EXPECT_EQ(capture.Count(brelvox::kError, "RTP SendPacket: 510 similar lines suppressed"), 1);
  // A failure that lasts: every new window lets lines through again, and
  // those build no text on the heap either.
  brelvox::test::ResetAudioThreadCounts();
  brelvox::test::MarkAudioThread(true);
  for (int window = 0; window < 3; ++window) {
    g_now += 2 * 1000000000LL;
    for (int i = 0; i < 20; ++i) stream.Send(48);
  }
  brelvox::test::MarkAudioThread(false);
  EXPECT_EQ(brelvox::test::AudioThreadAllocations(), 0);
  LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(brelvox::kError, "RTP SendPacket: Cannot send to 255.255.255.255:"),
            int(4 * brelvox::log::LogRateLimiter::kDefaultLines) + 1);
  mode.CloseSessions();
}

TEST(AirhostRtpDestination, LearnedFromCheckedPacketsAndMovedOnlyByTheStream) {
  Creations creations;
  creations.framesPerOutputPacket = 48;
  Listener listener;
  RtpStreamMode mode(creations.Callback());
  ASSERT_EQ(mode.Configure(0, 0, 0, listener.Port(), 2, BRELVOXA_FORMAT_S16_BE, 96, 0, 48000, 0, 0, 0), 0);
  LogCapture capture(brelvox::kDebug);
  ASSERT_EQ(mode.CreateReceiver(), 0);
  EXPECT_EQ(capture.Count(brelvox::kInfo, " Waiting to receive RTP to configure RTP sender"), 1);
  Stream stream(mode, 4);
  // A packet that fails a check teaches nothing.
  rtp::RtpPacket wrong;
  wrong.payloadType = 97;
  wrong.ssrc = 9;
  mode.HandlePacket(wrong, rtp::RtpSession::Now(), {0x7f000009, 1});
  stream.Send(48);
  LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(brelvox::kInfo, "configure RTP sender now to send to"), 1);
  EXPECT_EQ(capture.Count(brelvox::kInfo, " Received RTP, configure RTP sender now to send to 127.0.0.1"), 1);
  EXPECT_EQ(listener.Take(), std::vector<size_t>{192});
  // A stray datagram of another source from another host moves nothing.
  stream.Send(48, 0x7f000003, 0xbad);
  EXPECT_EQ(listener.Take(), std::vector<size_t>{192});
  // The stream continuing from another address moves the programme there.
  Stream moved(mode, 4);
  moved.Send(48, 0x7f000002);  // new SSRC again: resynchronises only
  moved.Send(48, 0x7f000002);
  LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(brelvox::kInfo, "RTP sender will now send to"), 1);
  EXPECT_EQ(capture.Count(brelvox::kInfo, " Source RTP IP changed, RTP sender will now send to 127.0.0.2"), 1);
  EXPECT_EQ(listener.Take().size(), 2u);
  mode.CloseSessions();
}

// A learned sender that cannot be created (no descriptor left): the packets
// that keep trying report it through the ring, a few lines in all, not one
// line per packet written straight from the audio path.
TEST(AirhostRtpDestination, AFailingLearnedSenderLogsAFewLinesThroughTheRing) {
  // The sanitizers' memory checks open descriptors of their own.
  if (brelvox::test::kSanitizerBuild) GTEST_SKIP() << "no descriptor is left for the sanitizers";
  Creations creations;
  creations.framesPerOutputPacket = 48;
  Listener listener;
  RtpStreamMode mode(creations.Callback());
  ASSERT_EQ(mode.Configure(0, 0, 0, listener.Port(), 2, BRELVOXA_FORMAT_S16_BE, 96, 0, 48000, 0, 0, 0), 0);
  ASSERT_EQ(mode.CreateReceiver(), 0);
  LogCapture capture(brelvox::kDebug);
  Stream stream(mode, 4);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  for (int i = 0; i < 300; ++i) stream.Send(48);
  const int direct = capture.Count(brelvox::kFatal, "ERROR: creating RTP sender");
  for (int fd : held) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(direct, 0);
  LogCapture::FlushRing();
  const int lines = capture.Count(brelvox::kFatal, "ERROR: creating RTP sender");
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, int(brelvox::log::LogRateLimiter::kDefaultLines) + 1);
  // Descriptors again: the next packet creates the sender and is answered.
  stream.Send(48);
  EXPECT_EQ(listener.Take(), std::vector<size_t>{192});
  mode.CloseSessions();
}

// A port p of 127.0.0.1 with p + 1 free as well, for a receiver and its RTCP.
std::optional<uint16_t> FreePortPair() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint16_t port = uint16_t(rtp::test::UdpPeer().Port() & ~1u);
    bool free = true;
    for (uint16_t p : {port, uint16_t(port + 1)}) {
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(kLoopback);
      local.sin_port = htons(p);
      free = free && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
      close(fd);
    }
    if (free && port != 0) return port;
  }
  return std::nullopt;
}

// The receive loop answers each packet with one wait, one read and one send:
// the sender, configured or learned, is read a few times a second, not after
// every packet, and a read that finds the socket empty is not made. Counted on
// the loop's own thread (time reads aside, which some clocks make calls).
TEST(AirhostRtpLoop, AnAnsweredPacketCostsThreeSystemCalls) {
  if (brelvox::test::kSanitizerBuild) GTEST_SKIP() << "system calls are not counted under the sanitizers";
  struct Case {
    const char* name;
    bool configuredSender;
  };
  const Case cases[] = {{"configured destination", true}, {"learned destination", false}};
  constexpr int kPackets = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Creations creations;
    creations.framesPerOutputPacket = 48;
    Listener listener;
    const std::optional<uint16_t> port = FreePortPair();
    ASSERT_TRUE(port);
    RtpStreamMode mode(creations.Callback());
    ASSERT_EQ(mode.Configure(kLoopback, *port, c.configuredSender ? kLoopback : 0, listener.Port(), 2,
                             BRELVOXA_FORMAT_S16_BE, 96, 0, 48000, 48, 0, 0),
              0);
    brelvox::test::SystemCallWatch watch;
    std::atomic<bool> stop{false};
    std::thread loop([&] {
      watch.Start();
      mode.Run(&stop);
      watch.Finish();
    });
    Watchdog watchdog(60s);
    rtp::test::UdpPeer source;
    uint16_t sequence = 7;
    auto send = [&] {
      rtp::test::Bytes datagram = {0x80, 96, uint8_t(sequence >> 8), uint8_t(sequence)};
      rtp::test::Put32(datagram, 48u * sequence);
      rtp::test::Put32(datagram, 0x5eed);
      datagram.resize(12 + 192, 0x21);
      source.SendTo(*port, datagram);
      ++sequence;
    };
    // Until the loop runs and answers.
    bool answered = false;
    for (int i = 0; i < 2000 && !answered; ++i) {
      send();
      answered = !listener.Take(5ms).empty();
    }
    ASSERT_TRUE(answered);
    listener.Take(100ms);
    const auto started = std::chrono::steady_clock::now();
    const brelvox::test::SystemCallWatch::Counts before = watch.Snapshot();
    size_t received = 0;
    for (int i = 0; i < kPackets; ++i) {
      send();
      received += listener.Take(2ms).size();
    }
    for (int i = 0; i < 100 && received < size_t{kPackets}; ++i) received += listener.Take(20ms).size();
    const brelvox::test::SystemCallWatch::Counts after = watch.Snapshot();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    stop = true;
    loop.join();
    ASSERT_TRUE(watch.Installed());
    EXPECT_EQ(received, size_t{kPackets});
    // Three per packet, and the sender's reads while they ran: at most a wait
    // and a read every 100 ms (a loaded machine stretches the run).
    const long calls = brelvox::test::SystemCallWatch::Total(before, after, SYS_clock_gettime);
    const long sender_reads = 2 * (static_cast<long>(seconds * 10) + 1);
    EXPECT_LE(calls, 3 * kPackets + 10 + sender_reads)
        << brelvox::test::SystemCallWatch::Describe(before, after) << " in " << seconds << " s";
    EXPECT_GE(calls, 3 * kPackets / 2) << brelvox::test::SystemCallWatch::Describe(before, after);
  }
}

// The receive socket of a running mode, found among the open descriptors.
std::optional<int> ReceiveSocket(uint16_t port) {
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
        ntohs(address.sin_port) == port)
      return fd;
  }
  return std::nullopt;
}

// A loop that ends because its socket failed reports a failure, so that
// airhost exits with an error; one ended by the stop flag reports success.
TEST(AirhostRtpLoop, ASocketErrorEndsTheRunAsAFailure) {
  const struct {
    const char* name;
    bool breakSocket;
    int32_t result;
  } cases[] = {{"stopped", false, 0}, {"receive socket failed", true, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    Creations creations;
    creations.framesPerOutputPacket = 48;
    const std::optional<uint16_t> port = FreePortPair();
    ASSERT_TRUE(port);
    RtpStreamMode mode(creations.Callback());
    ASSERT_EQ(mode.Configure(kLoopback, *port, 0, 0, 2, BRELVOXA_FORMAT_S16_BE, 96, 0, 48000, 48, 0, 0), 0);
    std::atomic<bool> stop{false};
    std::atomic<int32_t> result{1};
    std::atomic<bool> ended{false};
    Watchdog watchdog(30s);
    std::thread loop([&] {
      result = mode.Run(&stop);
      ended = true;
    });
    std::optional<int> socket;
    for (int i = 0; i < 2000 && !socket; ++i) {
      socket = ReceiveSocket(*port);
      if (!socket) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(socket) << "the mode never bound its port";
    if (c.breakSocket) {
      // Not a socket any more: the next read fails for good.
      const int null = open("/dev/null", O_RDONLY);
      ASSERT_GE(null, 0);
      ASSERT_EQ(dup2(null, *socket), *socket);
      close(null);
      for (int i = 0; i < 1000 && !ended; ++i) std::this_thread::sleep_for(10ms);
    }
    stop = true;
    loop.join();
    EXPECT_EQ(result, c.result);
    LogCapture::FlushRing();
    EXPECT_EQ(capture.Count(brelvox::kError, "RTP Rec Poll: ") > 0, c.breakSocket);
  }
}

}  // namespace
}  // namespace airhost
