// The checks every received RTP packet passes before its audio is used:
// payload type (with the 96/97 fallback), stream continuity, handling delay
// and whole frames. The continuity warnings go through one rate limiter per
// family of messages, and so do the partial-frame warnings. Main thread only;
// lines go to the ring logger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/log_rate_limiter.h"

namespace airhost {

// Lower-case hexadecimal without prefix or leading zeros.
std::string HexText(uint32_t value);

using brelvox::log::LogRateLimiter;
using brelvox::log::MonotonicClock;
using brelvox::log::MonotonicNanoseconds;

// The packet checks' limit per family of messages: five lines per window of
// ten seconds; then one suspension notice, and at the first event of the next
// window the count of swallowed events.
inline constexpr uint32_t kCheckLinesPerWindow = 5;
inline constexpr int64_t kCheckWindowMilliseconds = 10000;

// Receive times and the current time of the packet clock, in seconds.
using PacketClock = double (*)();
double RealtimeSeconds();

// What the checks read of one packet.
struct CheckedPacket {
  uint8_t payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint32_t payloadLength = 0;
};

class RtpPacketChecks {
 public:
  enum class TimestampMode { kUndetermined, kFrameClock, kOtherClock };

  RtpPacketChecks(uint8_t payloadType, uint8_t outputPayloadType, double alertDelay,
                  MonotonicClock limiterClock = MonotonicNanoseconds, PacketClock packetClock = RealtimeSeconds);

  // True when the packet's payload type is accepted.
  bool CheckPayloadType(uint8_t payloadType);
  // The packet's frame count, or nothing when the packet is dropped.
  std::optional<uint32_t> CheckStream(const CheckedPacket& packet, double receiveTime, uint32_t frameBytes);

  // True when the packet continues the current source's sequence: same SSRC,
  // the expected sequence number. Does not change any state.
  bool ContinuesStream(uint32_t ssrc, uint16_t sequence) const;

  // The configured stream, for the hint that names the sample formats whose
  // frames a partial payload would fill.
  void DescribeFormat(uint8_t channels, int32_t sampleFormat);

 private:
  // Writes the family's notices; true when the event's own line is written.
  bool Admit(LogRateLimiter& limiter, const char* family);
  void ReportPartialFrames(uint32_t payloadLength, uint32_t frameBytes);
  // Once: the formats in which payloadLength bytes make frames (0: any whole
  // number of frames) of the configured channels.
  void HintFormats(uint32_t payloadLength, uint32_t frames);

  uint8_t payloadType_;
  uint8_t outputPayloadType_;
  uint8_t fallbackPayloadType = 0;
  uint32_t lastSsrc = 0;
  uint32_t lastTimestamp = 0;
  uint32_t lastFrames = 0;
  uint32_t lastPayloadLength = 0;
  uint16_t expectedSequence = 0;
  TimestampMode timestampMode = TimestampMode::kUndetermined;
  LogRateLimiter sequenceLog, ssrcLog, timestampLog, loadLog, frameLog;
  uint8_t channels_ = 0;  // 0: no hint
  int32_t sampleFormat_ = 0;
  bool frameHintGiven_ = false;
  double alertDelay;
  PacketClock packetClock_;
};

// The handling delay above which the load check reports, in seconds, from
// ALERT_HANDLE_PACKET_DELAY_MS (1..1000 ms, else 50 ms); logged.
double ReadAlertDelay();

}  // namespace airhost
