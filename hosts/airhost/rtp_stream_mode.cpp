#include "hosts/airhost/rtp_stream_mode.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/log.h"
#include "hosts/airhost/address.h"
#include "hosts/airhost/instance_holder.h"

namespace airhost {

using namespace brelvox;

namespace {

constexpr int32_t kRequiredRate = 48000;
constexpr uint8_t kRequiredChannels = 2;
constexpr size_t kMaxPayloadBytes = 1440;
constexpr double kWaitSeconds = 1.0;
constexpr double kCloseSeconds = 1.0;
constexpr int64_t kSecondNs = 1000000000;
constexpr int64_t kDroppedWarningNs = 10 * kSecondNs;
constexpr int64_t kInputLostNs = 2 * kSecondNs;
// The sender takes in only the receivers' reports and sends its own every
// few seconds: reading its sockets ten times a second is enough, and spares
// each answered packet a system call.
constexpr int64_t kSenderPollNs = kSecondNs / 10;

bool IsMulticast(uint32_t hostOrder) { return (hostOrder >> 29) == 7; }

bool HasAddress(const rtp::RtpSource& source) {
  return source.rtpAddress.address != 0 || source.rtpAddress.port != 0;
}

rtp::RtpSessionParams BaseParams(uint8_t channels) {
  rtp::RtpSessionParams params;
  params.maxPacketSize = size_t{channels} * 4096 * 2;
  params.socketBufferBytes = 32768;
  params.timestampRate = kRequiredRate;
  params.multicastTtl = 1;
  return params;
}

void LogSource(LogRateLimiter& limiter, const char* what, const rtp::RtpSource& source) {
  if (!log::AdmitLimitedLine(limiter, log::kRingLogger, kInfo, what)) return;
  BVX_RTLOG(kInfo) << what << HexText(source.ssrc) << " from IP:"
                   << IPv4ToText(source.rtpAddress.address) << ":" << source.rtpAddress.port;
}

}  // namespace

void RtpReceiverSession::OnRtpPacket(const rtp::RtpPacket& packet, double receiveTime,
                                     const rtp::RtpAddress& sender) {
  owner_.HandlePacket(packet, receiveTime, sender);
}

void RtpReceiverSession::OnNewSource(const rtp::RtpSource& source) {
  if (HasAddress(source)) LogSource(addedLog_, "Adding destination SSRC ", source);
}

void RtpReceiverSession::OnRemoveSource(const rtp::RtpSource& source) {
  if (!source.byeReceived && HasAddress(source)) LogSource(lostLog_, "Deleting destination (LOST) SSRC ", source);
}

void RtpReceiverSession::OnBye(const rtp::RtpSource& source) {
  if (HasAddress(source)) LogSource(byeLog_, "Deleting destination (BYE) SSRC ", source);
}

void RtpReceiverSession::FlushSourceLines() {
  log::FlushLimitedLines(addedLog_, log::kRingLogger, kInfo, "Adding destination SSRC");
  log::FlushLimitedLines(lostLog_, log::kRingLogger, kInfo, "Deleting destination (LOST) SSRC");
  log::FlushLimitedLines(byeLog_, log::kRingLogger, kInfo, "Deleting destination (BYE) SSRC");
}

RtpStreamFormat RtpFormatOf(uint8_t payloadType, uint8_t channels, int32_t sampleFormat, int32_t sampleRate) {
  if (payloadType == 10 || payloadType == 11)
    return {BRELVOXA_FORMAT_S16_BE, uint8_t(payloadType == 10 ? 2 : 1), 44100};
  return {sampleFormat, channels, sampleRate};
}

uint16_t RtpFramesWithinPayload(uint16_t frames, const RtpStreamFormat& format) {
  const uint32_t bytes = uint32_t(brelvoxa_GetBytesFromFormat(format.sampleFormat));
  const size_t channels = format.channels;
  if (frames == 0 || channels == 0 || bytes == 0 || channels * frames * bytes <= kMaxPayloadBytes) return frames;
  return uint16_t((kMaxPayloadBytes / channels) / bytes);
}

RtpStreamMode::RtpStreamMode(InstanceCallback callback, MonotonicClock clock)
    : ProcessingWorker(std::move(callback)),
      receiver(*this),
      clock_(clock),
      sendLog_(LogRateLimiter::kDefaultLines, LogRateLimiter::kDefaultWindowMilliseconds, clock),
      createLog_(LogRateLimiter::kDefaultLines, LogRateLimiter::kDefaultWindowMilliseconds, clock) {
  alertDelay = ReadAlertDelay();
  CreateFirstInstance(0);
}

RtpStreamMode::~RtpStreamMode() = default;

int32_t RtpStreamMode::Configure(uint32_t source, uint16_t srcPort, uint32_t destination, uint16_t destPort,
                                 uint8_t channelCount, int32_t format, uint8_t type, uint8_t outputType, int32_t rate,
                                 uint16_t frames, uint32_t inputBind, uint32_t outputBind) {
  const uint8_t output = outputType != 0 ? outputType : type;
  for (uint8_t t : {type, output}) {
    if (t > 127) {
      BVX_LOG(kError) << "Payload type " << int(t) << " out of range";
      return 1;
    }
  }
  sourceAddress = source;
  sourcePort = srcPort;
  destinationAddress = destination;
  destinationPort = destPort;
  inputBindAddress = inputBind;
  outputBindAddress = outputBind;
  payloadType = type;
  outputPayloadType = output;
  framesPerPacket = frames;
  const RtpStreamFormat stream = RtpFormatOf(type, channelCount, format, rate);
  sampleFormat = stream.sampleFormat;
  channels = stream.channels;
  sampleRate = stream.sampleRate;
  if (type != 10 && channels != kRequiredChannels) {
    BVX_LOG(kError) << "Nb Channels mismatch ! " << int(channels) << ". Must be " << int(kRequiredChannels);
    return 1;
  }
  if (sampleRate != kRequiredRate) {
    BVX_LOG(kError) << "Sample Rate mismatch ! " << sampleRate << ". Must be " << kRequiredRate;
    sampleRate = kRequiredRate;
  }
  const uint32_t bytes = uint32_t(brelvoxa_GetBytesFromFormat(sampleFormat));
  if (bytes == 0) return 1;
  if (const uint16_t fitting = RtpFramesWithinPayload(framesPerPacket, stream);
      fitting != framesPerPacket) {
    BVX_LOG(kWarn) << "RTP frames too high (" << framesPerPacket << "). Truncated to " << fitting;
    framesPerPacket = fitting;
  }
  checks = std::make_unique<RtpPacketChecks>(payloadType, outputPayloadType, alertDelay, clock_);
  checks->DescribeFormat(channels, sampleFormat);
  packetBuffer.assign(size_t{channels} * 4096 * 2, 0);
  return 0;
}

uint32_t RtpStreamMode::FrameBytes() const {
  return uint32_t(channels) * uint32_t(brelvoxa_GetBytesFromFormat(sampleFormat));
}

int32_t RtpStreamMode::CreateReceiver() {
  rtp::RtpSessionParams params = BaseParams(channels);
  const bool multicast = IsMulticast(sourceAddress);
  params.portBase = sourcePort;
  // Bound to the source (a multicast group takes only that group's
  // datagrams, not unicast sent to the port), else to the -B address.
  params.bindAddress = sourceAddress != 0 ? sourceAddress : inputBindAddress;
  params.multicastInterface = inputBindAddress;
  params.multicastTtl = multicast ? 8 : 1;
  params.rtcpMultiplexing = multicast;
  params.reuseAddress = true;
  params.logReceiverClose = true;
  if (multicast) BVX_LOG(kVerb3) << "Binding on source multicast IP " << IPv4ToText(sourceAddress);
  BVX_LOG(kVerb4) << " Create RTP receiver...";
  if (int32_t status = receiver.Create(params); status < 0) {
    BVX_LOG(kFatal) << "ERROR: creating RTP receiver: " << receiver.ErrorText(status);
    return -1;
  }
  BVX_LOG(kVerb5) << " Created RTP receiver";
  if (multicast) {
    const int on = 1;
    if (setsockopt(receiver.RtpSocket(), IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on) != 0) {
      BVX_LOG(kWarn) << "Failed to configure IP_MULTICAST_LOOP on receiver";
    } else {
      BVX_LOG(kVerb4) << "  Allowed to receive loopback multicast";
    }
    const std::string group = IPv4ToText(sourceAddress);
    BVX_LOG(kVerb4) << "  Joining multicast group " << group << "...";
    if (int32_t status = receiver.JoinMulticastGroup(sourceAddress); status < 0) {
      BVX_LOG(kFatal) << "ERROR: Joining multicast group " << group << ": " << receiver.ErrorText(status);
      return -1;
    }
    BVX_LOG(kVerb5) << " Joined multicast group " << group;
  } else if (destinationAddress == 0 && destinationPort != 0) {
    BVX_LOG(kInfo) << " Waiting to receive RTP to configure RTP sender";
    learnDestination = true;
  }
  return 0;
}

int32_t RtpStreamMode::CreateConfiguredSender() {
  rtp::RtpSessionParams params = BaseParams(channels);
  // Bound to the -G address, else to any: the destination may be another host.
  params.bindAddress = outputBindAddress;
  params.multicastInterface = outputBindAddress;
  BVX_LOG(kVerb4) << " Create RTP sender...";
  const bool multicast = IsMulticast(destinationAddress);
  if (multicast) BVX_LOG(kVerb3) << "Windows: we do not bind on dest multicast IP";
  if (int32_t status = sender.Create(params); status < 0) {
    BVX_LOG(kFatal) << "ERROR: creating RTP sender " << sender.ErrorText(status);
    return -1;
  }
  sender.AddDestination(destinationAddress, destinationPort, uint16_t(destinationPort + 1));
  if (multicast) {
    BVX_LOG(kVerb4) << "  Joining multicast group " << IPv4ToText(destinationAddress) << "...";
    sender.JoinMulticastGroup(destinationAddress);
  }
  sender.SetDefaultMarker(false);
  return 0;
}

bool RtpStreamMode::AddLearnedDestination(uint32_t address) {
  sender.AddDestination(address, destinationPort, uint16_t(destinationPort + 1));
  learnedDestination = address;
  return true;
}

void RtpStreamMode::LearnDestination(uint32_t address, bool continuesStream) {
  if (!sender.IsCreated()) {
    BVX_RTLOG(kInfo) << " Received RTP, configure RTP sender now to send to " << IPv4ToText(address);
    BVX_RTLOG(kVerb4) << " Create RTP sender...";
    rtp::RtpSessionParams params = BaseParams(channels);
    params.bindAddress = outputBindAddress;
    if (int32_t status = sender.Create(params); status < 0) {
      // Every packet tries again: one line per packet would flood the log.
      if (log::AdmitLimitedLine(createLog_, log::kRingLogger, kFatal, "ERROR: creating RTP sender"))
        BVX_RTLOG(kFatal) << "ERROR: creating RTP sender " << sender.ErrorText(status);
      return;
    }
    sender.SetDefaultMarker(false);
    AddLearnedDestination(address);
    return;
  }
  // Only the current stream moves the programme: a stray datagram does not.
  if (learnedDestination != address && continuesStream) {
    BVX_RTLOG(kInfo) << " Source RTP IP changed, RTP sender will now send to " << IPv4ToText(address);
    sender.ClearDestinations();
    AddLearnedDestination(address);
  }
}

void RtpStreamMode::SendAudioPacket(const uint8_t* payload, size_t bytes, uint32_t frames) {
  const int32_t status = sender.SendPacket(payload, bytes, outputPayloadType, false, frames);
  if (status < 0 && log::AdmitLimitedLine(sendLog_, log::kRingLogger, kError, "RTP SendPacket")) {
    char text[256];
    BVX_RTLOG(kError) << "RTP SendPacket: " << sender.ErrorText(status, text);
  }
}

int32_t RtpStreamMode::PollSenderWhenDue() {
  if (!sender.IsCreated()) return 0;
  const int64_t now = clock_();
  if (now < nextSenderPoll) return 0;
  nextSenderPoll = now + kSenderPollNs;
  return sender.Poll();
}

void RtpStreamMode::WarnDropped(const char* text) {
  const int64_t now = clock_();
  if (haveDroppedWarning && now - lastDroppedWarning < kDroppedWarningNs) return;
  haveDroppedWarning = true;
  lastDroppedWarning = now;
  BVX_RTLOG(kWarn) << text;
}

void RtpStreamMode::WatchInput() {
  receiver.FlushSourceLines();
  log::FlushLimitedLines(sendLog_, log::kRingLogger, kError, "RTP SendPacket");
  log::FlushLimitedLines(createLog_, log::kRingLogger, kFatal, "ERROR: creating RTP sender");
  const int64_t now = clock_();
  if (packetsArrived != packetsSeen) {
    if (inputLost) BVX_RTLOG(kInfo) << "RTP input back after " << double(now - lastArrival) / kSecondNs << " s";
    packetsSeen = packetsArrived;
    lastArrival = now;
    inputHeard = true;
    inputLost = false;
  } else if (inputHeard && !inputLost && now - lastArrival >= kInputLostNs) {
    inputLost = true;
    BVX_RTLOG(kWarn) << "RTP input lost: no packet for 2 s";
  }
}

void RtpStreamMode::CloseSessions() {
  receiver.ByeAndDestroy(kCloseSeconds);
  if (destinationAddress != 0) sender.ByeAndDestroy(kCloseSeconds);
}

int32_t RtpStreamMode::Run(std::atomic<bool>* stopFlag) {
  if (!instance || !instance->instance || !checks) return -1;
  BeginProcessing();
  if (CreateReceiver() < 0) return -1;
  if (destinationAddress != 0 && CreateConfiguredSender() < 0) {
    receiver.Destroy();
    return -1;
  }
  const std::atomic<bool>& stop = *stopFlag;
  bool error = false;
  while (!stop.load(std::memory_order_relaxed)) {
    if (int32_t status = receiver.WaitForIncomingData(kWaitSeconds); status < 0) {
      BVX_RTLOG(kError) << "RTP WaitForIncomingData: " << receiver.ErrorText(status);
      error = true;
      break;
    }
    if (int32_t status = receiver.Poll(); status < 0) {
      BVX_RTLOG(kError) << "RTP Rec Poll: " << receiver.ErrorText(status);
      error = true;
    } else if (stop.load(std::memory_order_relaxed)) {
      break;
    }
    if (int32_t status = PollSenderWhenDue(); status < 0) {
      BVX_RTLOG(kError) << "RTP Send Poll: " << sender.ErrorText(status);
      error = true;
    }
    if (error) break;
    WatchInput();
  }
  CloseSessions();
  // Audio that stopped on a socket error is a failed run, not an ended one.
  return error ? -1 : 0;
}

brelvoxa_instance* RtpStreamMode::ChooseInstance(uint32_t frames) {
  if (recreatePending && instance && instance->instance) {
    const uint32_t current = uint32_t(brelvoxa_GetProcessChunkFrames(instance->instance));
    // An instance of the chunk size these packets would get is kept as it is.
    if (ChooseChunkFrames(frames, false) == current) {
      recreatePending = false;
      requestedPacketFrames = uint16_t(frames);
      return instance->instance;
    }
    BVX_RTLOG(kWarn) << "Re-creating instance for chunk size " << frames << " instead of " << current;
    instance.reset();
  }
  if (!recreatePending && instance && instance->instance) return instance->instance;
  try {
    if (!IsCreationPending()) {
      if (clock_() < nextCreationAllowed) return nullptr;
      SubmitCreation(int32_t(frames));
      recreatePending = false;
      requestedPacketFrames = uint16_t(frames);
    }
    if (!PollInstance()) return nullptr;
  } catch (const std::exception& failure) {
    BVX_RTLOG(kError) << "Creating the instance failed: " << failure.what();
    instance.reset();
  } catch (...) {
    BVX_RTLOG(kError) << "Creating the instance failed";
    instance.reset();
  }
  if (!instance || !instance->instance) {
    instance.reset();
    nextCreationAllowed = clock_() + kSecondNs;
    return nullptr;
  }
  BeginProcessing();
  return instance->instance;
}

void RtpStreamMode::ProcessDirect(brelvoxa_instance* handle, const uint8_t* payload, uint32_t frames) {
  const uint32_t chunk = uint32_t(brelvoxa_GetProcessChunkFrames(handle));
  float* in = brelvoxa_GetBufferIn(handle);
  float* out = brelvoxa_GetBufferOut(handle);
  const size_t frameBytes = FrameBytes();
  const size_t bytes = frameBytes * frames;
  uint8_t* packet = packetBuffer.data();
  std::memset(packet, 0, bytes);
  for (uint32_t done = 0; done < frames; done += chunk) {
    brelvoxa_AudioConvertFrom(payload + done * frameBytes, in, chunk * 2, sampleFormat);
    brelvoxa_ProcessAudio(handle, in, out);
    brelvoxa_AudioConvertTo(out, packet + done * frameBytes, chunk * 2, sampleFormat);
  }
  if (!sender.IsCreated()) {
    WarnDropped("RTP: no destination, dropping processed audio");
    return;
  }
  SendAudioPacket(packet, bytes, frames);
}

void RtpStreamMode::ProcessQueued(brelvoxa_instance* handle, const uint8_t* payload, uint32_t frames,
                                  uint32_t packetFrames) {
  const size_t frameBytes = FrameBytes();
  const size_t packetBytes = frameBytes * packetFrames;
  AudioChunkQueue& queue = *audioQueue;
  uint32_t remaining = frames;
  while (remaining > 0) {
    const uint32_t notTaken = queue.AddAudio(handle, payload, remaining, sampleFormat);
    const uint32_t taken = remaining - notTaken;
    payload += size_t{taken} * frameBytes;
    remaining = notTaken;
    bool sent = false;
    if (!sender.IsCreated()) {
      // Nowhere to send: the processed audio is dropped, so the queue flows.
      const uint32_t bufferFrames = uint32_t(packetBuffer.size() / frameBytes);
      while (queue.OutputFramesAvailable() > 0) {
        queue.GetAudio(packetBuffer.data(), std::min(queue.OutputFramesAvailable(), bufferFrames), sampleFormat);
      }
      WarnDropped("RTP: no destination, dropping processed audio");
      sent = true;
    } else {
      while (queue.OutputFramesAvailable() >= packetFrames) {
        std::memset(packetBuffer.data(), 0, packetBytes);
        queue.GetAudio(packetBuffer.data(), packetFrames, sampleFormat);
        SendAudioPacket(packetBuffer.data(), packetBytes, packetFrames);
        sent = true;
      }
    }
    if (taken == 0 && !sent && remaining > 0) {
      // The ring has no room for another chunk and holds less than a packet.
      // A packet longer than the whole chunks it can hold never fills; a
      // shorter one is only out of step with the chunks: what waits leaves
      // as one shorter packet and the ring fills again.
      const uint32_t chunk = uint32_t(brelvoxa_GetProcessChunkFrames(handle));
      if (chunk == 0 || packetFrames > AudioChunkQueue::kOutputFrames / chunk * chunk) {
        WarnDropped("RTP: processed audio does not fit an output packet, dropping audio");
        return;
      }
      const uint32_t waiting = queue.OutputFramesAvailable();
      std::memset(packetBuffer.data(), 0, size_t{waiting} * frameBytes);
      queue.GetAudio(packetBuffer.data(), waiting, sampleFormat);
      SendAudioPacket(packetBuffer.data(), size_t{waiting} * frameBytes, waiting);
    }
  }
}

void RtpStreamMode::HandlePacket(const rtp::RtpPacket& packet, double receiveTime, const rtp::RtpAddress& from) {
  ++packetsArrived;
  if (!checks->CheckPayloadType(packet.payloadType)) return;
  const bool continuesStream = checks->ContinuesStream(packet.ssrc, packet.sequenceNumber);
  const CheckedPacket checked{packet.payloadType, packet.sequenceNumber, packet.timestamp, packet.ssrc,
                              uint32_t(packet.payloadLength)};
  const std::optional<uint32_t> received = checks->CheckStream(checked, receiveTime, FrameBytes());
  if (!received) return;
  // Learned only from a packet that passed every check.
  if (learnDestination && from.address != 0) LearnDestination(from.address, continuesStream);
  const uint32_t frames = *received;
  const uint32_t packetFrames = framesPerPacket != 0 ? framesPerPacket : frames;
  if (packetFrames == 0) return;

  if (packetFrames != lastPacketFrames) {
    lastPacketFrames = uint16_t(packetFrames);
    samePacketFramesCount = 1;
  } else if (++samePacketFramesCount > 20 && packetFrames != requestedPacketFrames) {
    recreatePending = true;
  }

  brelvoxa_instance* handle = ChooseInstance(packetFrames);
  if (!handle) return;
  const uint32_t chunk = uint32_t(brelvoxa_GetProcessChunkFrames(handle));
  // Frames still waiting in the queue go first: a whole-chunk packet takes
  // the direct path only once the queue is empty, or the programme reorders.
  const bool queueEmpty = audioQueue->InputFramesWaiting() == 0 && audioQueue->OutputFramesAvailable() == 0;
  if (chunk != 0 && frames % chunk == 0 && packetFrames == frames && queueEmpty) {
    ProcessDirect(handle, packet.payload, frames);
  } else {
    ProcessQueued(handle, packet.payload, frames, packetFrames);
  }
}

}  // namespace airhost
