// A small RTP session over POSIX UDP/IPv4, polled on its owner's thread: no
// thread of its own, no jitter buffer, no probation. Received packets reach
// OnRtpPacket in arrival order and are not kept after it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/airhost/rtp/rtp_packet.h"
#include "hosts/airhost/rtp/rtp_source_table.h"

namespace airhost::rtp {

// Creation settings. Addresses in host byte order.
struct RtpSessionParams {
  // Local address both sockets bind to; 0 = any.
  uint32_t bindAddress = 0;
  // RTP port; RTCP uses portBase + 1 unless multiplexed. 0 = any free pair.
  uint16_t portBase = 0;
  // Interface address for multicast joins and multicast sending; 0 = default.
  uint32_t multicastInterface = 0;
  uint8_t multicastTtl = 1;
  // SO_RCVBUF and SO_SNDBUF of both sockets.
  int32_t socketBufferBytes = 32768;
  // RTCP on the RTP port (one socket).
  bool rtcpMultiplexing = false;
  // SO_REUSEADDR on both sockets.
  bool reuseAddress = false;
  // Largest datagram taken in or sent; bigger ones are counted as oversize.
  size_t maxPacketSize = 16384;
  // Silence after which a source is removed through OnRemoveSource.
  double sourceTimeoutSeconds = 25.0;
  // RTP timestamp clock, for the sender reports.
  uint32_t timestampRate = 48000;
  // At close, log VERB "RTP receiver closed: <p> packets, <m> malformed,
  // <o> oversize, <r> rtcp".
  bool logReceiverClose = false;
};

// What a session's sockets took in since Create.
struct RtpReceiveCounters {
  uint64_t packets = 0;    // valid RTP packets handed to OnRtpPacket
  uint64_t malformed = 0;  // datagrams neither valid RTP nor valid RTCP
  uint64_t oversize = 0;   // datagrams larger than maxPacketSize
  uint64_t rtcp = 0;       // valid RTCP compounds
};

// Status codes: 0 success, negative failure; ErrorText names a failure.
inline constexpr int32_t kRtpErrNotCreated = -1;
inline constexpr int32_t kRtpErrAlreadyCreated = -2;
inline constexpr int32_t kRtpErrSocket = -3;
inline constexpr int32_t kRtpErrBind = -4;
inline constexpr int32_t kRtpErrOption = -5;
inline constexpr int32_t kRtpErrJoin = -6;
inline constexpr int32_t kRtpErrPayloadType = -7;
inline constexpr int32_t kRtpErrPacketTooLarge = -8;
inline constexpr int32_t kRtpErrNoDestination = -9;
inline constexpr int32_t kRtpErrSend = -10;
inline constexpr int32_t kRtpErrPoll = -11;
inline constexpr int32_t kRtpErrReceive = -12;
inline constexpr int32_t kRtpErrBadParams = -13;
inline constexpr int32_t kRtpErrNotMulticast = -14;

class RtpSession {
 public:
  RtpSession();
  virtual ~RtpSession();
  RtpSession(const RtpSession&) = delete;
  RtpSession& operator=(const RtpSession&) = delete;

  // Opens and binds the sockets, chooses a random SSRC, first sequence
  // number and first timestamp. 0 or a negative status.
  int32_t Create(const RtpSessionParams& params);
  bool IsCreated() const { return rtpSocket_ >= 0; }
  // Text of this session's latest failure, which a negative status just
  // answered names; socket failures carry the system's reason ("Cannot bind
  // socket to 0.0.0.0:5004: Address already in use").
  std::string ErrorText(int32_t status) const;
  // The same text in buffer, cut to its size, without allocating (for the
  // audio thread, where a failed send is told).
  std::string_view ErrorText(int32_t status, std::span<char> buffer) const;

  // Joins group on the RTP socket (and the RTCP socket when separate), on
  // the interface multicastInterface names (ip_mreqn).
  int32_t JoinMulticastGroup(uint32_t group);
  // RTP goes to address:rtpPort, RTCP to address:rtcpPort. Duplicates are
  // kept once.
  int32_t AddDestination(uint32_t address, uint16_t rtpPort, uint16_t rtcpPort);
  int32_t ClearDestinations();
  // Marker of SendPacket calls that give none.
  int32_t SetDefaultMarker(bool marker);

  // One RTP packet to every destination, carrying the current sequence
  // number and timestamp; then the sequence number advances by 1 and the
  // timestamp by timestampIncrement. Payload types 0..127.
  int32_t SendPacket(const void* payload, size_t length, uint8_t payloadType, bool marker,
                     uint32_t timestampIncrement);
  int32_t SendPacket(const void* payload, size_t length, uint8_t payloadType, uint32_t timestampIncrement);

  // Waits at most timeoutSeconds for a datagram on any socket. 0 when data
  // arrived, the time ran out or a signal interrupted the wait (then
  // *dataAvailable is false); negative on failure.
  int32_t WaitForIncomingData(double timeoutSeconds, bool* dataAvailable = nullptr);
  // Reads at most 256 waiting datagrams without blocking and calls the hooks
  // for them, removes sources silent for longer than the timeout, and sends
  // a sender report when one is due. 0 or negative. The datagrams come in
  // batches, one call each: a single waiting one costs one call.
  int32_t Poll();

  // Sends BYE (with a report and the CNAME) to every destination, waiting at
  // most maxWaitSeconds for the sockets to take it, then closes the session.
  // The session can be created again afterwards.
  int32_t ByeAndDestroy(double maxWaitSeconds);
  // Closes without BYE (also done by the destructor).
  void Destroy();

  uint32_t Ssrc() const { return ssrc_; }
  uint16_t RtpPort() const { return rtpPort_; }
  uint16_t RtcpPort() const { return rtcpPort_; }
  int RtpSocket() const { return rtpSocket_; }
  const RtpReceiveCounters& Counters() const { return counters_; }

  // Seconds since the epoch on the clock that stamps received packets
  // (CLOCK_REALTIME).
  static double Now();

 protected:
  // Hooks, called only inside Poll, on the polling thread. The packet's
  // bytes are valid only during the call. A hook must not call Poll,
  // WaitForIncomingData, ByeAndDestroy or Destroy on this session.
  // A valid RTP packet; receiveTime in the clock of Now().
  virtual void OnRtpPacket(const RtpPacket& packet, double receiveTime, const RtpAddress& sender);
  // A new SSRC, before its first OnRtpPacket.
  virtual void OnNewSource(const RtpSource& source);
  // A source left the table: timed out, evicted by a full table, or after
  // its BYE (then source.byeReceived is true).
  virtual void OnRemoveSource(const RtpSource& source);
  // A BYE for a known source; OnRemoveSource follows at once.
  virtual void OnBye(const RtpSource& source);

 private:
  struct Destination {
    uint32_t address;
    uint16_t rtpPort;
    uint16_t rtcpPort;
  };

  int32_t Fail(int32_t status, std::string text);
  int32_t OpenSocket(int& fd, uint16_t port);
  void HandleDatagram(const uint8_t* data, size_t size, bool rtcpSocket, double receiveTime,
                      const RtpAddress& sender);
  void HandleRtcp(const uint8_t* data, size_t size);
  void RemoveSource(const RtpSource& source);
  int32_t ReadSocket(int fd, bool rtcpSocket, int& budget);
  void ExpireSources();
  void SendReportIfDue();
  size_t BuildReport(uint8_t* out, bool withBye);
  void ScheduleReport();
  int32_t SendRtcpToAll(size_t length, double deadline);
  // Close logs the receiver's close line; CloseSockets only closes.
  void Close();
  void CloseSockets();

  RtpSessionParams params_;
  int rtpSocket_ = -1;
  int rtcpSocket_ = -1;  // -1 when multiplexed
  uint16_t rtpPort_ = 0;
  uint16_t rtcpPort_ = 0;
  std::vector<Destination> destinations_;
  // Room for one batch of datagrams of at most maxPacketSize each.
  std::vector<uint8_t> receiveBuffer_;
  std::vector<uint8_t> sendBuffer_;
  std::vector<uint8_t> rtcpBuffer_;
  std::string cname_;
  std::string lastError_;
  // A failed RTP send, kept without building its text: sending never allocates.
  int sendErrno_ = 0;
  Destination sendFailedTo_{};
  std::mt19937 random_;
  uint32_t ssrc_ = 0;
  uint16_t sequence_ = 0;
  uint32_t timestamp_ = 0;
  bool defaultMarker_ = false;
  bool sentData_ = false;
  uint32_t packetsSent_ = 0;
  uint32_t octetsSent_ = 0;
  double lastSendTime_ = 0.0;   // Now() of the last RTP packet
  uint32_t lastSendTimestamp_ = 0;
  double nextReport_ = 0.0;     // monotonic seconds
  RtpReceiveCounters counters_;
  RtpSourceTable sources_;
  // What the last wait found on each socket, for the Poll that follows it.
  bool waited_ = false;
  bool rtpReady_ = false;
  bool rtcpReady_ = false;
};

}  // namespace airhost::rtp
