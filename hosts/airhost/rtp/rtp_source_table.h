// The table of the sources a session hears from, keyed by SSRC, bounded in
// size. Times are monotonic seconds given by the caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "hosts/airhost/rtp/rtp_packet.h"

namespace airhost::rtp {

struct RtpSource {
  uint32_t ssrc = 0;
  // Where its RTP packets come from (the latest one).
  RtpAddress rtpAddress;
  bool byeReceived = false;
  double lastHeard = 0.0;
};

class RtpSourceTable {
 public:
  static constexpr size_t kCapacity = 32;

  // The source of an RTP packet heard at now: refreshed when known, otherwise
  // added (isNew set). A full table first evicts the source silent longest,
  // which is returned in evicted.
  RtpSource& Heard(uint32_t ssrc, const RtpAddress& from, double now, bool& isNew,
                   std::optional<RtpSource>& evicted);
  // RTCP SR or SDES from a known source: refreshes it. False when unknown.
  bool Refresh(uint32_t ssrc, double now);
  // Removes a source; the removed entry, or nothing when unknown.
  std::optional<RtpSource> Remove(uint32_t ssrc);
  // Removes one source silent for more than timeout at now, if any.
  std::optional<RtpSource> RemoveOneExpired(double now, double timeout);
  const RtpSource* Find(uint32_t ssrc) const;
  size_t Size() const { return size_; }
  void Clear() { size_ = 0; }

 private:
  std::array<RtpSource, kCapacity> entries_{};
  size_t size_ = 0;
};

}  // namespace airhost::rtp
