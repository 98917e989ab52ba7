#include "hosts/airhost/rtp/rtp_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/log.h"
#include "hosts/airhost/address.h"

namespace airhost::rtp {
namespace {

using namespace brelvox;

constexpr int kMaxDatagramsPerPoll = 256;
// Datagrams one receive call takes: fewer than asked means the socket is
// empty, so a single waiting datagram costs one call, not one more that fails.
constexpr int kReceiveBatch = 8;
constexpr size_t kRtcpBufferBytes = 1024;
constexpr double kReportInterval = 5.0;
// Seconds from 1900 (NTP) to 1970.
constexpr uint64_t kNtpEpochOffset = 2208988800u;

double Monotonic() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

void Write16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Write32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_addr.s_addr = htonl(address);
  out.sin_port = htons(port);
  return out;
}

std::string Endpoint(uint32_t address, uint16_t port) { return IPv4ToText(address) + ":" + std::to_string(port); }

std::string SystemText(int error) { return std::strerror(error); }

std::string MakeCname() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
  std::string cname = std::string("airhost@") + host;
  if (cname.size() > 255) cname.resize(255);
  return cname;
}

}  // namespace

RtpSession::RtpSession() : random_(std::random_device{}()) {}

RtpSession::~RtpSession() { Close(); }

double RtpSession::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

void RtpSession::OnRtpPacket(const RtpPacket&, double, const RtpAddress&) {}
void RtpSession::OnNewSource(const RtpSource&) {}
void RtpSession::OnRemoveSource(const RtpSource&) {}
void RtpSession::OnBye(const RtpSource&) {}

int32_t RtpSession::Fail(int32_t status, std::string text) {
  lastError_ = std::move(text);
  return status;
}

std::string RtpSession::ErrorText(int32_t status) const {
  if (status < 0 && !lastError_.empty()) return lastError_;
  char text[256];
  return std::string(ErrorText(status, text));
}

std::string_view RtpSession::ErrorText(int32_t status, std::span<char> buffer) const {
  if (buffer.empty()) return {};
  const auto written = [&](int size) {
    return std::string_view(buffer.data(), size < 0 ? 0 : std::min(size_t(size), buffer.size() - 1));
  };
  if (status >= 0) return written(std::snprintf(buffer.data(), buffer.size(), "no error"));
  if (!lastError_.empty()) return written(std::snprintf(buffer.data(), buffer.size(), "%s", lastError_.c_str()));
  if (status == kRtpErrSend && sendErrno_ != 0) {
    char reason[128];
    const uint32_t a = sendFailedTo_.address;
    return written(std::snprintf(buffer.data(), buffer.size(), "Cannot send to %u.%u.%u.%u:%u: %s", (a >> 24) & 0xFF,
                                 (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, unsigned(sendFailedTo_.rtpPort),
                                 strerror_r(sendErrno_, reason, sizeof reason)));
  }
  switch (status) {
    case kRtpErrNotCreated: return written(std::snprintf(buffer.data(), buffer.size(), "session not created"));
    case kRtpErrAlreadyCreated:
      return written(std::snprintf(buffer.data(), buffer.size(), "session already created"));
    default: return written(std::snprintf(buffer.data(), buffer.size(), "RTP error %d", int(status)));
  }
}

int32_t RtpSession::OpenSocket(int& fd, uint16_t port) {
  fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(kRtpErrSocket, "Cannot create UDP socket: " + SystemText(errno));
  const int one = 1;
  const int zero = 0;
  const int buffer = params_.socketBufferBytes;
  const int ttl = params_.multicastTtl;
  struct Option {
    int level, name;
    const void* value;
    socklen_t size;
    const char* label;
  };
  const Option options[] = {
      {SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer, "SO_RCVBUF"},
      {SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer, "SO_SNDBUF"},
      {SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one, "SO_TIMESTAMPNS"},
      {IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl, "IP_MULTICAST_TTL"},
      {IPPROTO_IP, IP_MULTICAST_LOOP, &one, sizeof one, "IP_MULTICAST_LOOP"},
      // Only the groups this socket joined, never those of other sockets.
      {IPPROTO_IP, IP_MULTICAST_ALL, &zero, sizeof zero, "IP_MULTICAST_ALL"},
  };
  for (const Option& option : options) {
    if (setsockopt(fd, option.level, option.name, option.value, option.size) != 0)
      return Fail(kRtpErrOption, std::string("Cannot set ") + option.label + ": " + SystemText(errno));
  }
  if (params_.reuseAddress && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    return Fail(kRtpErrOption, "Cannot set SO_REUSEADDR: " + SystemText(errno));
  if (params_.multicastInterface != 0) {
    ip_mreqn request{};
    request.imr_address.s_addr = htonl(params_.multicastInterface);
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) != 0)
      return Fail(kRtpErrOption, "Cannot set IP_MULTICAST_IF " + IPv4ToText(params_.multicastInterface) + ": " +
                                     SystemText(errno));
  }
  const sockaddr_in local = MakeAddress(params_.bindAddress, port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    return Fail(kRtpErrBind, "Cannot bind socket to " + Endpoint(params_.bindAddress, port) + ": " +
                                 SystemText(errno));
  return 0;
}

int32_t RtpSession::Create(const RtpSessionParams& params) {
  if (IsCreated()) return Fail(kRtpErrAlreadyCreated, "session already created");
  lastError_.clear();
  sendErrno_ = 0;
  if (params.maxPacketSize < kRtpHeaderBytes || params.sourceTimeoutSeconds <= 0.0 || params.timestampRate == 0)
    return Fail(kRtpErrBadParams, "invalid session parameters");
  params_ = params;
  // With any port, look for a free pair p, p + 1; a fixed port gets one try.
  const int attempts = params.portBase == 0 && !params.rtcpMultiplexing ? 32 : 1;
  int32_t status = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    CloseSockets();
    status = OpenSocket(rtpSocket_, params.portBase);
    if (status != 0) continue;
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(rtpSocket_, reinterpret_cast<sockaddr*>(&bound), &length);
    rtpPort_ = ntohs(bound.sin_port);
    if (params.rtcpMultiplexing) {
      rtcpPort_ = rtpPort_;
      break;
    }
    if (rtpPort_ == 65535) {
      status = Fail(kRtpErrBind, "No RTCP port above RTP port 65535");
      continue;
    }
    status = OpenSocket(rtcpSocket_, static_cast<uint16_t>(rtpPort_ + 1));
    if (status == 0) {
      rtcpPort_ = static_cast<uint16_t>(rtpPort_ + 1);
      break;
    }
  }
  if (status != 0) {
    const std::string text = lastError_;
    CloseSockets();
    return Fail(status, text);
  }
  receiveBuffer_.assign(kReceiveBatch * params.maxPacketSize, 0);
  sendBuffer_.assign(params.maxPacketSize, 0);
  rtcpBuffer_.assign(kRtcpBufferBytes, 0);
  cname_ = MakeCname();
  ssrc_ = static_cast<uint32_t>(random_());
  sequence_ = static_cast<uint16_t>(random_());
  timestamp_ = static_cast<uint32_t>(random_());
  defaultMarker_ = false;
  sentData_ = false;
  packetsSent_ = 0;
  octetsSent_ = 0;
  counters_ = {};
  sources_.Clear();
  destinations_.clear();
  destinations_.reserve(8);
  ScheduleReport();
  return 0;
}

void RtpSession::Close() {
  if (rtpSocket_ >= 0 && params_.logReceiverClose)
    BVX_LOG(kVerb) << "RTP receiver closed: " << counters_.packets << " packets, " << counters_.malformed
                   << " malformed, " << counters_.oversize << " oversize, " << counters_.rtcp << " rtcp";
  CloseSockets();
}

void RtpSession::CloseSockets() {
  if (rtpSocket_ >= 0) close(rtpSocket_);
  if (rtcpSocket_ >= 0) close(rtcpSocket_);
  rtpSocket_ = rtcpSocket_ = -1;
  rtpPort_ = rtcpPort_ = 0;
  waited_ = false;
  destinations_.clear();
  sources_.Clear();
}

void RtpSession::Destroy() { Close(); }

int32_t RtpSession::JoinMulticastGroup(uint32_t group) {
  if (!IsCreated()) return Fail(kRtpErrNotCreated, "session not created");
  if ((group >> 28) != 0xE) return Fail(kRtpErrNotMulticast, IPv4ToText(group) + " is not a multicast address");
  ip_mreqn request{};
  request.imr_multiaddr.s_addr = htonl(group);
  request.imr_address.s_addr = htonl(params_.multicastInterface);
  for (const int fd : {rtpSocket_, rtcpSocket_}) {
    if (fd >= 0 && setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
      return Fail(kRtpErrJoin, "Cannot join " + IPv4ToText(group) + " on " +
                                   IPv4ToText(params_.multicastInterface) + ": " + SystemText(errno));
  }
  return 0;
}

int32_t RtpSession::AddDestination(uint32_t address, uint16_t rtpPort, uint16_t rtcpPort) {
  if (!IsCreated()) return Fail(kRtpErrNotCreated, "session not created");
  for (const Destination& d : destinations_)
    if (d.address == address && d.rtpPort == rtpPort && d.rtcpPort == rtcpPort) return 0;
  destinations_.push_back({address, rtpPort, rtcpPort});
  return 0;
}

int32_t RtpSession::ClearDestinations() {
  if (!IsCreated()) return Fail(kRtpErrNotCreated, "session not created");
  destinations_.clear();
  return 0;
}

int32_t RtpSession::SetDefaultMarker(bool marker) {
  if (!IsCreated()) return Fail(kRtpErrNotCreated, "session not created");
  defaultMarker_ = marker;
  return 0;
}

int32_t RtpSession::SendPacket(const void* payload, size_t length, uint8_t payloadType, uint32_t timestampIncrement) {
  return SendPacket(payload, length, payloadType, defaultMarker_, timestampIncrement);
}

int32_t RtpSession::SendPacket(const void* payload, size_t length, uint8_t payloadType, bool marker,
                               uint32_t timestampIncrement) {
  if (!IsCreated()) return Fail(kRtpErrNotCreated, "session not created");
  if (payloadType > 127) return Fail(kRtpErrPayloadType, "payload type " + std::to_string(payloadType) + " out of range");
  if (length > params_.maxPacketSize - kRtpHeaderBytes)
    return Fail(kRtpErrPacketTooLarge, "packet of " + std::to_string(length + kRtpHeaderBytes) +
                                           " bytes exceeds the maximum of " + std::to_string(params_.maxPacketSize));
  if (destinations_.empty()) return Fail(kRtpErrNoDestination, "no destination");
  uint8_t* out = sendBuffer_.data();
  out[0] = 0x80;
  out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | payloadType);
  Write16(out + 2, sequence_);
  Write32(out + 4, timestamp_);
  Write32(out + 8, ssrc_);
  if (length > 0) std::memcpy(out + kRtpHeaderBytes, payload, length);
  int32_t status = 0;
  for (const Destination& d : destinations_) {
    const sockaddr_in to = MakeAddress(d.address, d.rtpPort);
    if (sendto(rtpSocket_, out, kRtpHeaderBytes + length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
      sendErrno_ = errno;
      sendFailedTo_ = d;
      lastError_.clear();
      status = kRtpErrSend;
    }
  }
  lastSendTime_ = Now();
  lastSendTimestamp_ = timestamp_;
  sentData_ = true;
  ++packetsSent_;
  octetsSent_ += static_cast<uint32_t>(length);
  ++sequence_;
  timestamp_ += timestampIncrement;
  return status;
}

int32_t RtpSession::WaitForIncomingData(double timeoutSeconds, bool* dataAvailable) {
  if (dataAvailable) *dataAvailable = false;
  waited_ = false;
  if (!IsCreated()) return Fail(kRtpErrNotCreated, "session not created");
  pollfd fds[2] = {{rtpSocket_, POLLIN, 0}, {rtcpSocket_, POLLIN, 0}};
  const nfds_t count = rtcpSocket_ >= 0 ? 2 : 1;
  const int timeout = timeoutSeconds <= 0.0 ? 0 : static_cast<int>(std::ceil(timeoutSeconds * 1000.0));
  const int ready = poll(fds, count, timeout);
  if (ready < 0) {
    if (errno == EINTR) return 0;
    return Fail(kRtpErrPoll, "poll failed: " + SystemText(errno));
  }
  if (dataAvailable) *dataAvailable = ready > 0;
  waited_ = true;
  rtpReady_ = fds[0].revents != 0;
  rtcpReady_ = count == 2 && fds[1].revents != 0;
  return 0;
}

int32_t RtpSession::Poll() {
  if (!IsCreated()) return Fail(kRtpErrNotCreated, "session not created");
  // Only sockets that hold data or an error are read: the wait just before
  // tells which, otherwise one poll without waiting asks, so that empty
  // sockets cost one call rather than a failed read each.
  bool rtpReady = true;
  bool rtcpReady = rtcpSocket_ >= 0;
  if (waited_) {
    rtpReady = rtpReady_;
    rtcpReady = rtcpReady && rtcpReady_;
  } else if (rtcpReady) {
    pollfd fds[2] = {{rtpSocket_, POLLIN, 0}, {rtcpSocket_, POLLIN, 0}};
    if (poll(fds, 2, 0) >= 0) {
      rtpReady = fds[0].revents != 0;
      rtcpReady = fds[1].revents != 0;
    }
  }
  waited_ = false;
  int budget = kMaxDatagramsPerPoll;
  int32_t status = rtpReady ? ReadSocket(rtpSocket_, false, budget) : 0;
  if (status == 0 && rtcpReady && rtcpSocket_ >= 0) status = ReadSocket(rtcpSocket_, true, budget);
  if (!IsCreated()) return status;
  ExpireSources();
  SendReportIfDue();
  return status;
}

int32_t RtpSession::ReadSocket(int fd, bool rtcpSocket, int& budget) {
  const size_t slot = params_.maxPacketSize;
  sockaddr_in from[kReceiveBatch];
  iovec io[kReceiveBatch];
  alignas(cmsghdr) uint8_t control[kReceiveBatch][CMSG_SPACE(sizeof(timespec))];
  mmsghdr messages[kReceiveBatch];
  while (budget > 0 && IsCreated()) {
    const int asked = std::min(budget, kReceiveBatch);
    for (int i = 0; i < asked; ++i) {
      io[i] = {receiveBuffer_.data() + size_t(i) * slot, slot};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &from[i];
      messages[i].msg_hdr.msg_namelen = sizeof from[i];
      messages[i].msg_hdr.msg_iov = &io[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_control = control[i];
      messages[i].msg_hdr.msg_controllen = sizeof control[i];
    }
    const int received = recvmmsg(fd, messages, unsigned(asked), MSG_DONTWAIT, nullptr);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
      // An ICMP error of an earlier send; the socket itself is fine.
      if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) {
        --budget;
        continue;
      }
      return Fail(kRtpErrReceive, "Cannot receive: " + SystemText(errno));
    }
    budget -= received;
    for (int i = 0; i < received && IsCreated(); ++i) {
      msghdr& message = messages[i].msg_hdr;
      if ((message.msg_flags & MSG_TRUNC) != 0) {
        ++counters_.oversize;
        continue;
      }
      double receiveTime = -1.0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec stamp{};
          std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
          receiveTime = static_cast<double>(stamp.tv_sec) + stamp.tv_nsec * 1e-9;
        }
      }
      if (receiveTime < 0.0) receiveTime = Now();
      const RtpAddress sender{ntohl(from[i].sin_addr.s_addr), ntohs(from[i].sin_port)};
      HandleDatagram(static_cast<const uint8_t*>(io[i].iov_base), messages[i].msg_len, rtcpSocket, receiveTime,
                     sender);
    }
    // A short batch emptied the socket; what arrives later wakes the next wait.
    if (received < asked) return 0;
  }
  return 0;
}

void RtpSession::HandleDatagram(const uint8_t* data, size_t size, bool rtcpSocket, double receiveTime,
                                const RtpAddress& sender) {
  if (rtcpSocket || (params_.rtcpMultiplexing && IsMultiplexedRtcp(data, size))) {
    if (!IsValidRtcpCompound(data, size)) {
      ++counters_.malformed;
      return;
    }
    ++counters_.rtcp;
    HandleRtcp(data, size);
    return;
  }
  RtpPacket packet;
  if (!ParseRtpPacket(data, size, packet)) {
    ++counters_.malformed;
    return;
  }
  ++counters_.packets;
  bool isNew = false;
  std::optional<RtpSource> evicted;
  const RtpSource source = sources_.Heard(packet.ssrc, sender, Monotonic(), isNew, evicted);
  if (evicted) OnRemoveSource(*evicted);
  if (isNew) OnNewSource(source);
  OnRtpPacket(packet, receiveTime, sender);
}

void RtpSession::HandleRtcp(const uint8_t* data, size_t size) {
  const double now = Monotonic();
  RtcpReader reader(data, size);
  RtcpItem item;
  while (reader.Next(item)) {
    switch (item.packetType) {
      case kRtcpSenderReport: {
        uint32_t ssrc = 0;
        if (ReadReportSsrc(item, ssrc)) sources_.Refresh(ssrc, now);
        break;
      }
      case kRtcpSourceDescription: {
        SdesChunks chunks;
        ReadSdesChunks(item, chunks);  // the chunks before a broken one still count
        for (size_t i = 0; i < chunks.count; ++i) sources_.Refresh(chunks.chunks[i].ssrc, now);
        break;
      }
      case kRtcpBye: {
        ByeSources bye;
        if (!ReadByeSources(item, bye)) break;
        for (size_t i = 0; i < bye.count; ++i) {
          std::optional<RtpSource> removed = sources_.Remove(bye.ssrcs[i]);
          if (!removed) continue;
          removed->byeReceived = true;
          OnBye(*removed);
          OnRemoveSource(*removed);
        }
        break;
      }
      default:
        break;
    }
  }
}

void RtpSession::ExpireSources() {
  const double now = Monotonic();
  while (std::optional<RtpSource> expired = sources_.RemoveOneExpired(now, params_.sourceTimeoutSeconds))
    OnRemoveSource(*expired);
}

void RtpSession::ScheduleReport() {
  std::uniform_real_distribution<double> spread(0.5, 1.5);
  nextReport_ = Monotonic() + kReportInterval * spread(random_);
}

size_t RtpSession::BuildReport(uint8_t* out, bool withBye) {
  size_t at = 0;
  if (sentData_) {
    // SR: NTP time of now and the RTP timestamp it corresponds to.
    const double now = Now();
    const double ntp = now + static_cast<double>(kNtpEpochOffset);
    const auto seconds = static_cast<uint64_t>(ntp);
    const auto fraction = static_cast<uint64_t>((ntp - static_cast<double>(seconds)) * 4294967296.0);
    const auto elapsed = static_cast<int64_t>(std::llround((now - lastSendTime_) * params_.timestampRate));
    out[0] = 0x80;
    out[1] = kRtcpSenderReport;
    Write16(out + 2, 6);
    Write32(out + 4, ssrc_);
    Write32(out + 8, static_cast<uint32_t>(seconds));
    Write32(out + 12, static_cast<uint32_t>(std::min<uint64_t>(fraction, 0xffffffffu)));
    Write32(out + 16, lastSendTimestamp_ + static_cast<uint32_t>(elapsed));
    Write32(out + 20, packetsSent_);
    Write32(out + 24, octetsSent_);
    at = 28;
  } else {
    out[0] = 0x80;
    out[1] = kRtcpReceiverReport;
    Write16(out + 2, 1);
    Write32(out + 4, ssrc_);
    at = 8;
  }
  // SDES with one chunk: CNAME, end of items, padding to a word.
  const size_t sdes = at;
  out[sdes] = 0x81;
  out[sdes + 1] = kRtcpSourceDescription;
  Write32(out + sdes + 4, ssrc_);
  at = sdes + 8;
  out[at++] = kSdesCname;
  out[at++] = static_cast<uint8_t>(cname_.size());
  std::memcpy(out + at, cname_.data(), cname_.size());
  at += cname_.size();
  do out[at++] = 0;
  while (at % 4 != 0);
  Write16(out + sdes + 2, static_cast<uint16_t>((at - sdes) / 4 - 1));
  if (withBye) {
    out[at] = 0x81;
    out[at + 1] = kRtcpBye;
    Write16(out + at + 2, 1);
    Write32(out + at + 4, ssrc_);
    at += 8;
  }
  return at;
}

int32_t RtpSession::SendRtcpToAll(size_t length, double deadline) {
  const int fd = rtcpSocket_ >= 0 ? rtcpSocket_ : rtpSocket_;
  int32_t status = 0;
  for (const Destination& d : destinations_) {
    const sockaddr_in to = MakeAddress(d.address, d.rtcpPort);
    for (;;) {
      if (sendto(fd, rtcpBuffer_.data(), length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) break;
      const int error = errno;
      const double left = deadline - Monotonic();
      if ((error == EAGAIN || error == EWOULDBLOCK || error == EINTR) && left > 0.0) {
        pollfd out{fd, POLLOUT, 0};
        poll(&out, 1, static_cast<int>(std::ceil(left * 1000.0)));
        continue;
      }
      status = Fail(kRtpErrSend, "Cannot send RTCP to " + Endpoint(d.address, d.rtcpPort) + ": " + SystemText(error));
      break;
    }
  }
  return status;
}

void RtpSession::SendReportIfDue() {
  const double now = Monotonic();
  if (now < nextReport_) return;
  ScheduleReport();
  if (!sentData_ || destinations_.empty()) return;
  SendRtcpToAll(BuildReport(rtcpBuffer_.data(), false), now);
}

int32_t RtpSession::ByeAndDestroy(double maxWaitSeconds) {
  if (!IsCreated()) return Fail(kRtpErrNotCreated, "session not created");
  const int32_t status = SendRtcpToAll(BuildReport(rtcpBuffer_.data(), true), Monotonic() + maxWaitSeconds);
  Close();
  return status;
}

}  // namespace airhost::rtp
