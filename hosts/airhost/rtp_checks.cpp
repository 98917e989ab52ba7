#include "hosts/airhost/rtp_checks.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "capi/brelvoxa.h"
#include "core/log.h"

namespace airhost {

using namespace brelvox;

namespace {

// Once per process: a rejected payload type is reported once, until a
// fallback is adopted.
bool g_payloadRejectReported = false;

const char* FormatName(int32_t format) {
  const char* name = brelvoxa_GetFormatName(format);
  return name ? name : "";
}

}  // namespace

std::string HexText(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

double RealtimeSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

RtpPacketChecks::RtpPacketChecks(uint8_t payloadType, uint8_t outputPayloadType, double alertDelaySeconds,
                                 MonotonicClock limiterClock, PacketClock packetClock)
    : payloadType_(payloadType),
      outputPayloadType_(outputPayloadType),
      sequenceLog(kCheckLinesPerWindow, kCheckWindowMilliseconds, limiterClock),
      ssrcLog(kCheckLinesPerWindow, kCheckWindowMilliseconds, limiterClock),
      timestampLog(kCheckLinesPerWindow, kCheckWindowMilliseconds, limiterClock),
      loadLog(kCheckLinesPerWindow, kCheckWindowMilliseconds, limiterClock),
      frameLog(kCheckLinesPerWindow, kCheckWindowMilliseconds, limiterClock),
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

bool RtpPacketChecks::Admit(LogRateLimiter& limiter, const char* family) {
  const LogRateLimiter::Decision decision = limiter.Report();
  if (decision.skipped != 0) BVX_RTLOG(kWarn) << "(" << family << ": skipped " << decision.skipped << " logs)";
  if (decision.suspended) BVX_RTLOG(kWarn) << "(" << family << ": too much logs, suspending...)";
  return decision.message;
}

void RtpPacketChecks::DescribeFormat(uint8_t channels, int32_t sampleFormat) {
  channels_ = channels;
  sampleFormat_ = sampleFormat;
}

void RtpPacketChecks::ReportPartialFrames(uint32_t payloadLength, uint32_t frameBytes) {
  if (Admit(frameLog, "RTP payload")) {
    BVX_RTLOG(kWarn) << "Got a packet with " << payloadLength << " bytes, not multiple of " << frameBytes << " !";
  }
  HintFormats(payloadLength, 0);
}

void RtpPacketChecks::HintFormats(uint32_t payloadLength, uint32_t frames) {
  if (frameHintGiven_ || channels_ == 0) return;
  // Big-endian first: the RTP linear formats (L16, L24) are big-endian.
  static constexpr int32_t kFormats[] = {BRELVOXA_FORMAT_S16_BE, BRELVOXA_FORMAT_S24_BE, BRELVOXA_FORMAT_S32_BE,
                                         BRELVOXA_FORMAT_F32_BE, BRELVOXA_FORMAT_S16_LE, BRELVOXA_FORMAT_S24_LE,
                                         BRELVOXA_FORMAT_S32_LE, BRELVOXA_FORMAT_F32_LE};
  const char* fitting[std::size(kFormats)];
  size_t count = 0;
  for (int32_t format : kFormats) {
    const uint64_t bytes = uint64_t(channels_) * uint64_t(brelvoxa_GetBytesFromFormat(format));
    if (format == sampleFormat_ || bytes == 0) continue;
    if (frames == 0 ? payloadLength % bytes == 0 : bytes * frames == payloadLength) fitting[count++] = FormatName(format);
  }
  if (count == 0) return;
  frameHintGiven_ = true;
  if (log::Logger* logger = log::LoggerIfPasses(log::kRingLogger, kWarn)) {
    log::Statement line(*logger, kWarn, __FILE__, __LINE__, __func__, false);
    line.stream() << "Hint: " << payloadLength << " bytes make ";
    if (frames != 0) line.stream() << frames << " frames (the RTP timestamp's step) of ";
    else line.stream() << "whole frames of ";
    line.stream() << int(channels_) << " channels in ";
    for (size_t i = 0; i < count; ++i) line.stream() << (i ? ", " : "") << fitting[i];
    line.stream() << ", not in " << FormatName(sampleFormat_) << ": give the sender's sample format, e.g. -F "
                  << fitting[0];
  }
}

std::optional<uint32_t> RtpPacketChecks::CheckStream(const CheckedPacket& packet, double receiveTime,
                                                     uint32_t frameBytes) {
  if (packet.ssrc == lastSsrc) {
    if (packet.sequence == expectedSequence) {
      const uint32_t step = packet.timestamp - lastTimestamp;
      if (timestampMode == TimestampMode::kFrameClock) {
        if (step != lastFrames && Admit(timestampLog, "RTP timestamp")) {
          BVX_RTLOG(kWarn) << "RTP timestamp: does not match the expected one: " << HexText(packet.timestamp)
                           << " after " << HexText(lastTimestamp) << " for " << lastFrames << " frames";
        }
      } else if (timestampMode == TimestampMode::kUndetermined) {
        if (step == lastFrames) {
          timestampMode = TimestampMode::kFrameClock;
          BVX_RTLOG(kVerb4) << "RTP timestamp: is using frames rate as clock";
        } else {
          timestampMode = TimestampMode::kOtherClock;
          BVX_RTLOG(kInfo) << "RTP timestamp: is *NOT* using frames rate as clock";
          // Whole frames in the wrong sample format: the step counts the
          // sender's frames in the last payload.
          HintFormats(lastPayloadLength, step);
        }
      }
      const double delay = packetClock_() - receiveTime;
      if (delay > alertDelay && Admit(loadLog, "RTP load")) {
        BVX_RTLOG(kWarn) << "RTP load: handle RTP packet after " << delay * 1000 << " ms (CPU overload)";
      }
    } else if (Admit(sequenceLog, "RTP sequence")) {
      BVX_RTLOG(kWarn) << "RTP sequence: number break: " << packet.sequence << " but expected " << expectedSequence;
    }
  } else {
    if (lastSsrc != 0 && Admit(ssrcLog, "RTP SSRC changed")) {
      BVX_RTLOG(kWarn) << "RTP SSRC changed: " << HexText(packet.ssrc) << " (was " << HexText(lastSsrc) << ")";
    }
    lastSsrc = packet.ssrc;
    timestampMode = TimestampMode::kUndetermined;
  }
  lastFrames = frameBytes ? packet.payloadLength / frameBytes : 0;
  lastPayloadLength = packet.payloadLength;
  lastTimestamp = packet.timestamp;
  expectedSequence = uint16_t(packet.sequence + 1);
  if (frameBytes == 0 || packet.payloadLength % frameBytes != 0) {
    ReportPartialFrames(packet.payloadLength, frameBytes);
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
