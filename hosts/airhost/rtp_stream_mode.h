// RTP stream mode: programme audio arrives as RTP over UDP, goes through the
// current processing instance and leaves as RTP, packet by packet, with no
// clock of its own. Everything runs on the thread that calls Run; the
// receiver's poll calls HandlePacket once per packet, in arrival order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "hosts/airhost/processing_worker.h"
#include "hosts/airhost/rtp/rtp_session.h"
#include "hosts/airhost/rtp_checks.h"

namespace airhost {

// The stream's format: the one given, or for payload types 10 and 11 the
// audio profile's 16-bit linear types at 44100 Hz, stereo and mono.
struct RtpStreamFormat {
  int32_t sampleFormat;
  uint8_t channels;
  int32_t sampleRate;
};
RtpStreamFormat RtpFormatOf(uint8_t payloadType, uint8_t channels, int32_t sampleFormat, int32_t sampleRate);

// frames, or fewer where a packet of them would exceed the payload limit in
// the format.
uint16_t RtpFramesWithinPayload(uint16_t frames, const RtpStreamFormat& format);

class RtpStreamMode;

// The receiving session: its hooks hand packets to the mode and log sources.
class RtpReceiverSession : public rtp::RtpSession {
 public:
  explicit RtpReceiverSession(RtpStreamMode& owner) : owner_(owner) {}
  // Writes the counts of source lines suppressed in windows that are over.
  void FlushSourceLines();

 protected:
  void OnRtpPacket(const rtp::RtpPacket& packet, double receiveTime, const rtp::RtpAddress& sender) override;
  void OnNewSource(const rtp::RtpSource& source) override;
  void OnRemoveSource(const rtp::RtpSource& source) override;
  void OnBye(const rtp::RtpSource& source) override;

 private:
  RtpStreamMode& owner_;
  // Source lines, per call site: a new SSRC per packet must not flood the log.
  LogRateLimiter addedLog_, lostLog_, byeLog_;
};

class RtpStreamMode : public ProcessingWorker {
 public:
  // Builds the first instance and waits for it.
  explicit RtpStreamMode(InstanceCallback callback, MonotonicClock clock = MonotonicNanoseconds);
  ~RtpStreamMode() override;

  // Addresses in host byte order. 0 accepted, 1 refused (logged).
  int32_t Configure(uint32_t sourceAddress, uint16_t sourcePort, uint32_t destinationAddress, uint16_t destinationPort,
                    uint8_t channels, int32_t sampleFormat, uint8_t payloadType, uint8_t outputPayloadType,
                    int32_t sampleRate, uint16_t framesPerPacket, uint32_t inputBindAddress,
                    uint32_t outputBindAddress);
  // -1 when the mode cannot start or its loop ended on a socket error; 0
  // after a stop.
  int32_t Run(std::atomic<bool>* stopFlag) override;

  // One received packet: checks, destination, chunk size, audio.
  void HandlePacket(const rtp::RtpPacket& packet, double receiveTime, const rtp::RtpAddress& from);

  // Session steps of Run, callable on their own.
  int32_t CreateReceiver();
  int32_t CreateConfiguredSender();
  void CloseSessions();

  uint16_t FramesPerPacket() const { return framesPerPacket; }
  int32_t SampleFormat() const { return sampleFormat; }
  // The receiver's and the sender's RTP sockets, -1 before they exist.
  int ReceiverSocket() const { return receiver.RtpSocket(); }
  int SenderSocket() const { return sender.RtpSocket(); }

 private:
  void LearnDestination(uint32_t address, bool continuesStream);
  bool AddLearnedDestination(uint32_t address);
  void SendAudioPacket(const uint8_t* payload, size_t bytes, uint32_t frames);
  // Polls the sender, configured or learned, at most every 100 ms: its
  // incoming reports and its due sender report. 0 or the poll's status.
  int32_t PollSenderWhenDue();
  // The instance for F frames per packet, or null while none is ready.
  brelvoxa_instance* ChooseInstance(uint32_t frames);
  void ProcessDirect(brelvoxa_instance* handle, const uint8_t* payload, uint32_t frames);
  void ProcessQueued(brelvoxa_instance* handle, const uint8_t* payload, uint32_t frames, uint32_t packetFrames);
  // Rate-limited warning for processed audio that cannot leave.
  void WarnDropped(const char* text);
  // Once per loop turn: WARN when no packet came for 2 s, INFO when one comes again.
  void WatchInput();
  uint32_t FrameBytes() const;

  uint32_t sourceAddress = 0;
  uint32_t inputBindAddress = 0;
  uint32_t outputBindAddress = 0;
  uint16_t sourcePort = 0;
  uint32_t destinationAddress = 0;
  uint16_t destinationPort = 0;
  int32_t sampleFormat = BRELVOXA_FORMAT_S16_BE;
  uint8_t payloadType = 96;
  uint8_t outputPayloadType = 96;
  int32_t sampleRate = 48000;
  uint16_t framesPerPacket = 0;
  uint8_t channels = 2;
  bool learnDestination = false;
  uint32_t learnedDestination = 0;

  RtpReceiverSession receiver;
  rtp::RtpSession sender;
  std::unique_ptr<RtpPacketChecks> checks;
  double alertDelay = 0.05;
  MonotonicClock clock_;

  bool recreatePending = true;
  uint16_t lastPacketFrames = 0;
  uint16_t requestedPacketFrames = 0;
  uint64_t samePacketFramesCount = 0;
  // A failed creation is not retried before this time (monotonic ns).
  int64_t nextCreationAllowed = 0;
  uint64_t packetsArrived = 0;
  uint64_t packetsSeen = 0;
  int64_t lastArrival = 0;
  bool inputHeard = false;
  bool inputLost = false;
  int64_t nextSenderPoll = 0;
  // "RTP SendPacket" lines: an unreachable destination fails every packet.
  LogRateLimiter sendLog_;
  // A learned sender that cannot be created is tried again by every packet.
  LogRateLimiter createLog_;
  bool haveDroppedWarning = false;
  int64_t lastDroppedWarning = 0;
  // One outgoing packet, zero-filled per use; sized for the largest payload.
  std::vector<uint8_t> packetBuffer;
};

}  // namespace airhost
