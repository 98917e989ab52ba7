#include "hosts/airhost/rtp_checks.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "core/log.h"

namespace airhost {

using namespace brelvox;

namespace {

// Once per process: a rejected payload type is reported once, until a
// fallback is adopted.
bool g_payloadRejectReported = false;

}  // namespace

std::string HexText(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double RealtimeSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

LogRateLimiter::Decision LogRateLimiter::Report() {
  Decision decision;
  const uint32_t skippedBefore = skippedInWindow_;
  const int64_t now = clock_();
  if (!windowOpen_) {
    windowOpen_ = true;
    windowStart_ = now;
    if (loggedInWindow_ < kLinesPerWindow) {
      ++loggedInWindow_;
      decision.message = true;
    } else {
      ++skippedInWindow_;
      decision.suspended = true;
    }
    return decision;
  }
  // Whole milliseconds: an event 10,000.9 ms after the start still belongs.
  if ((now - windowStart_) / 1000000 <= kWindowMilliseconds) {
    if (loggedInWindow_ >= kLinesPerWindow) {
      ++skippedInWindow_;
      decision.suspended = skippedBefore == 0;
    } else {
      ++loggedInWindow_;
      decision.message = true;
    }
    return decision;
  }
  windowStart_ = now;
  skippedInWindow_ = 0;
  loggedInWindow_ = 1;
  decision.skipped = skippedBefore;
  decision.message = true;
  return decision;
}

RtpPacketChecks::RtpPacketChecks(uint8_t payloadType, uint8_t outputPayloadType, double alertDelaySeconds,
                                 MonotonicClock limiterClock, PacketClock packetClock)
    : payloadType_(payloadType),
      outputPayloadType_(outputPayloadType),
      sequenceLog(limiterClock),
      ssrcLog(limiterClock),
      timestampLog(limiterClock),
      loadLog(limiterClock),
      alertDelay(alertDelaySeconds),
      packetClock_(packetClock) {}

bool RtpPacketChecks::CheckPayloadType(uint8_t payloadType) {
  if (payloadType == payloadType_ || (fallbackPayloadType != 0 && payloadType == fallbackPayloadType)) return true;
  if (fallbackPayloadType == 0 && payloadType_ == 97 && payloadType == 96) {
    fallbackPayloadType = 96;
    if (outputPayloadType_ == 97) {
      BVX_RTLOG(kWarn) << "Payload " << int(payloadType) << " accepted, but we sent to " << int(outputPayloadType_);
    } else {
      BVX_RTLOG(kWarn) << "Payload " << int(payloadType) << " accepted has fallback";
    }
    g_payloadRejectReported = false;
    return true;
  }
  if (!g_payloadRejectReported) {
    BVX_RTLOG(kError) << "Payload " << int(payloadType) << " not supported (" << int(payloadType_) << " requested)";
  }
  g_payloadRejectReported = true;
  return false;
}

bool RtpPacketChecks::ContinuesStream(uint32_t ssrc, uint16_t sequence) const {
  return ssrc == lastSsrc && sequence == expectedSequence;
}

void RtpPacketChecks::Report(LogRateLimiter& limiter, const char* family, const char* message) {
  const LogRateLimiter::Decision decision = limiter.Report();
  if (decision.skipped != 0) BVX_RTLOG(kWarn) << "(" << family << ": skipped " << decision.skipped << " logs)";
  if (decision.suspended) BVX_RTLOG(kWarn) << "(" << family << ": too much logs, suspending...)";
  if (decision.message) BVX_RTLOG(kWarn) << message;
}

std::optional<uint32_t> RtpPacketChecks::CheckStream(const CheckedPacket& packet, double receiveTime,
                                                     uint32_t frameBytes) {
  if (packet.ssrc == lastSsrc) {
    if (packet.sequence == expectedSequence) {
      const uint32_t step = packet.timestamp - lastTimestamp;
      if (timestampMode == TimestampMode::kFrameClock) {
        if (step != lastFrames) {
          const std::string text = "RTP timestamp: does not match the expected one: " + HexText(packet.timestamp) +
                                   " after " + HexText(lastTimestamp) + " for " + std::to_string(lastFrames) + " frames";
          Report(timestampLog, "RTP timestamp", text.c_str());
        }
      } else if (timestampMode == TimestampMode::kUndetermined) {
        if (step == lastFrames) {
          timestampMode = TimestampMode::kFrameClock;
          BVX_RTLOG(kVerb4) << "RTP timestamp: is using frames rate as clock";
        } else {
          timestampMode = TimestampMode::kOtherClock;
          BVX_RTLOG(kInfo) << "RTP timestamp: is *NOT* using frames rate as clock";
        }
      }
      const double delay = packetClock_() - receiveTime;
      if (delay > alertDelay) {
        std::ostringstream text;
        text << "RTP load: handle RTP packet after " << delay * 1000 << " ms (CPU overload)";
        Report(loadLog, "RTP load", text.str().c_str());
      }
    } else {
      const std::string text = "RTP sequence: number break: " + std::to_string(packet.sequence) + " but expected " +
                               std::to_string(expectedSequence);
      Report(sequenceLog, "RTP sequence", text.c_str());
    }
  } else {
    if (lastSsrc != 0) {
      const std::string text = "RTP SSRC changed: " + HexText(packet.ssrc) + " (was " + HexText(lastSsrc) + ")";
      Report(ssrcLog, "RTP SSRC changed", text.c_str());
    }
    lastSsrc = packet.ssrc;
    timestampMode = TimestampMode::kUndetermined;
  }
  lastFrames = frameBytes ? packet.payloadLength / frameBytes : 0;
  lastTimestamp = packet.timestamp;
  expectedSequence = uint16_t(packet.sequence + 1);
  if (frameBytes == 0 || packet.payloadLength % frameBytes != 0) {
    BVX_RTLOG(kWarn) << "Got a packet with " << packet.payloadLength << " bytes, not multiple of " << frameBytes
                     << " !";
    return std::nullopt;
  }
  return lastFrames;
}

double ReadAlertDelay() {
  double delay = 0.05;
  const char* text = std::getenv("ALERT_HANDLE_PACKET_DELAY_MS");
  if (text && *text) {
    double value = std::atoi(text) / 1000.0;
    if (value < 0.001 || value > 1.0) value = 0.05;
    delay = value;
    BVX_LOG(kInfo) << "Will alert if handling packet takes more than " << delay * 1000 << " ms";
  } else {
    BVX_LOG(kVerb5) << "Will alert if handling packet takes more than " << delay * 1000
                    << " ms (define ALERT_HANDLE_PACKET_DELAY_MS to change this)";
  }
  return delay;
}

}  // namespace airhost
