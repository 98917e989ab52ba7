#include "hosts/airhost/rtp/rtp_source_table.h"

namespace airhost::rtp {

RtpSource& RtpSourceTable::Heard(uint32_t ssrc, const RtpAddress& from, double now, bool& isNew,
                                 std::optional<RtpSource>& evicted) {
  evicted.reset();
  for (size_t i = 0; i < size_; ++i) {
    if (entries_[i].ssrc == ssrc) {
      isNew = false;
      entries_[i].rtpAddress = from;
      entries_[i].lastHeard = now;
      return entries_[i];
    }
  }
  isNew = true;
  if (size_ == kCapacity) {
    size_t oldest = 0;
    for (size_t i = 1; i < size_; ++i)
      if (entries_[i].lastHeard < entries_[oldest].lastHeard) oldest = i;
    evicted = entries_[oldest];
    entries_[oldest] = entries_[--size_];
  }
  entries_[size_] = RtpSource{ssrc, from, false, now};
  return entries_[size_++];
}

bool RtpSourceTable::Refresh(uint32_t ssrc, double now) {
  for (size_t i = 0; i < size_; ++i) {
    if (entries_[i].ssrc == ssrc) {
      entries_[i].lastHeard = now;
      return true;
    }
  }
  return false;
}

std::optional<RtpSource> RtpSourceTable::Remove(uint32_t ssrc) {
  for (size_t i = 0; i < size_; ++i) {
    if (entries_[i].ssrc == ssrc) {
      RtpSource removed = entries_[i];
      entries_[i] = entries_[--size_];
      return removed;
    }
  }
  return std::nullopt;
}

std::optional<RtpSource> RtpSourceTable::RemoveOneExpired(double now, double timeout) {
  for (size_t i = 0; i < size_; ++i)
    if (now - entries_[i].lastHeard > timeout) return Remove(entries_[i].ssrc);
  return std::nullopt;
}

const RtpSource* RtpSourceTable::Find(uint32_t ssrc) const {
  for (size_t i = 0; i < size_; ++i)
    if (entries_[i].ssrc == ssrc) return &entries_[i];
  return nullptr;
}

}  // namespace airhost::rtp
