// The coded RDS record a chain's group encoder reads, and the status record
// the encoder publishes for the status read-out.
//
// The settings application builds the record on the update thread; the audio
// thread receives a finished record by pointer exchange and only reads it, so
// its lists and texts are never copied or freed there. The status record is
// of fixed capacity and trivially copyable, so the encoder writes it and the
// snapshot copies it without allocating.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "params/settings.h"
#include "rds/group_sequence.h"
#include "rds/rds_country.h"
#include "rds/text/text_templates.h"

namespace brelvox {

// RadioText strategies (setting rds_rt_strategy).
enum RdsRtStrategy : int32_t { kRtCutCr = 0, kRtCutSpc = 1, kRtCutNul = 2, kRtSpc = 3, kRtNul = 4 };

inline constexpr size_t kRdsRtBytes = 64;    // RadioText, RDS character set
inline constexpr size_t kRdsErtBytes = 128;  // enhanced RadioText, UTF-8
inline constexpr size_t kRdsLpsBytes = 32;   // long PS, UTF-8

// One RadioText source: the static text and the dynamic template, for RT in
// the RDS character set, for eRT in UTF-8.
struct RdsTextSource {
  bool dynamic_on = false;
  std::string static_text;
  std::string dynamic_template;
  bool operator==(const RdsTextSource&) const = default;
};

struct RdsEncoderSettings {
  bool ecc_on = false;
  bool lps_on = false;
  bool rt_on = false;
  bool rtplus_on = false;  // false while rt_on is false
  bool ert_on = false;
  std::vector<int32_t> oda_list;  // further ODA applications; only its emptiness is read
  std::vector<int32_t> sequence;  // group kind codes, sent cyclically
  std::array<std::vector<int32_t>, kRdsGroupKindCount> fallbacks;  // by kind code
  uint16_t pi = 0;
  uint16_t di = 0;  // decoder identification d3..d0 in bits 3..0
  uint16_t pty = 0;
  uint8_t tp = 0;
  uint8_t ta = 0;
  std::array<uint8_t, 8> ps{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};  // RDS character set
  std::vector<uint8_t> af_codes;  // as sent, in pairs
  std::string lps;  // UTF-8, <= 32 bytes, ended and padded with CR to a multiple of 4 when shorter
  uint8_t ecc = 0;
  bool ct_on = false;
  uint16_t ct_offset_code = 0;  // bit 5 sign (set: negative), bits 4..0 half hours

  // RadioText.
  int32_t rt_strategy = kRtCutCr;  // RdsRtStrategy
  RdsTextSource rt_source;         // RDS character set
  RdsTextSource ert_source;        // UTF-8
  bool use_ebu_chars = false;

  // Country detection.
  std::vector<RdsCountry> country_candidates;  // from PI and ECC; empty without ECC
  int32_t detected_region = 3;                 // 0..2, 3 when none or mixed
  int32_t effective_itu_region = 0;            // used for the AF codes

  // The metadata source settings last applied.
  MetadataSettings applied_metadata_settings;
};

// Replaces sequence and fallbacks from the record's switches.
void RebuildRdsGroupSequence(RdsEncoderSettings& record);

// A byte string of at most N bytes, stored in place.
template <size_t N>
class RdsFixedText {
 public:
  static constexpr size_t kCapacity = N;

  // Keeps the first N bytes.
  void assign(std::string_view text) {
    size_ = static_cast<uint32_t>(std::min(text.size(), N));
    std::copy_n(text.data(), size_, bytes_.data());
  }
  void clear() { size_ = 0; }
  std::string_view view() const { return std::string_view(bytes_.data(), size_); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t operator[](size_t i) const { return static_cast<uint8_t>(bytes_[i]); }
  bool operator==(std::string_view other) const { return view() == other; }
  bool operator==(const RdsFixedText& other) const { return view() == other.view(); }

 private:
  uint32_t size_ = 0;
  std::array<char, N> bytes_{};
};

// UTC calendar fields of a clock-time group, as struct tm holds them
// (month 0..11, years since 1900); all zero when none was sent.
struct RdsCtFields {
  int32_t sec = 0;
  int32_t min = 0;
  int32_t hour = 0;
  int32_t mday = 0;
  int32_t mon = 0;
  int32_t year = 0;
  int32_t wday = 0;
  int32_t yday = 0;
  int32_t isdst = 0;
  bool operator==(const RdsCtFields&) const = default;
};

// What the encoder sends, for the status read-out. Written on the audio
// thread only; copied into the snapshot under the chain lock.
struct RdsEncoderStatus {
  RdsFixedText<kRdsRtBytes> rt_text;
  FieldSpans rt_fields;
  RdsFixedText<kRdsErtBytes> ert_text;
  FieldSpans ert_fields;
  RdsCtFields last_ct;
};

}  // namespace brelvox
