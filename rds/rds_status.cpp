/*
 * Turns the staged record and the encoder's snapshot into display texts. PS, long PS and country
 * come from the staged record, while RadioText, its tags and the clock time come from what was
 * sent. The staged eRT switch decides which of the two sent texts is shown, and with it whether
 * tag spans count UTF-8 characters or bytes of the RDS character set.
 */
#include "rds/rds_status.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "core/text.h"
#include "rds/rds_charset.h"
#include "rds/rds_country.h"
#include "rds/text/field_registry.h"

namespace brelvox {

// The year counts from 1900 and the month from 0, so year 124 and month 2 print as 2024-03. Offset
// code 39 (0x27) has the sign bit set, 3 whole hours in bits 4 to 1 and the half-hour bit, which
// gives UTC-03.5.
std::string FormatRdsDateTimeSent(const RdsCtFields& sent, uint16_t offset_code) {
  if (sent.year == 0) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d UTC%c%02d%s", sent.year + 1900, sent.mon + 1, sent.mday,
                sent.hour, sent.min, (offset_code & 0x20) != 0 ? '-' : '+', (offset_code >> 1) & 0x0F,
                (offset_code & 1) != 0 ? ".5" : "");
  return text;
}

void ReadRdsStatus(const RdsSettings& settings, const RdsEncoderSettings& staged, const RdsEncoderStatus& sent,
                   RdsStatus& status) {
  status.show_kind = settings.af_methodb;
  status.show_ebu_rt = !settings.ert_mode;

  std::string_view ps(reinterpret_cast<const char*>(staged.ps.data()), staged.ps.size());
  // Without a NUL, find returns npos and substr keeps the whole field.
  ps = ps.substr(0, ps.find('\0'));
  status.ps_vu = convert_charset_to_utf8(ps);
  status.lps_vu = staged.lps;

  // The spans are those the encoder sends, already clipped to the text.
  status.rtplus_tags.clear();
  if (staged.ert_on) {
    const std::string_view text = sent.ert_text.view();
    status.rt_vu = std::string(text);
    const int64_t n = static_cast<int64_t>(Utf8Length(text));
    for (auto [code, span] : sent.ert_fields) {
      // The sum is formed in 64 bits so that a large start and length cannot overflow int. A span
      // that runs past the text is dropped whole, not shortened.
      if (span.start < n && int64_t{span.start} + span.length <= n)
        status.rtplus_tags.push_back({CMetadataFieldRegistry::ClassName(code),
                                      Utf8Substr(text, static_cast<uint32_t>(span.start),
                                                 static_cast<uint32_t>(std::max(span.length, 0)))});
    }
  } else {
    const std::string_view text = sent.rt_text.view();
    status.rt_vu = convert_charset_to_utf8(text);
    const int64_t n = static_cast<int64_t>(text.size());
    for (auto [code, span] : sent.rt_fields) {
      if (span.start < n && int64_t{span.start} + span.length <= n)
        status.rtplus_tags.push_back(
            {CMetadataFieldRegistry::ClassName(code),
             convert_charset_to_utf8(text.substr(span.start, static_cast<size_t>(std::max(span.length, 0))))});
    }
  }

  const std::vector<RdsCountry>& candidates = staged.country_candidates;
  if (candidates.empty()) {
    status.known_country = false;
    status.detect_country.clear();
    status.detect_region = kItuRegionUnknown;
    status.known_region = false;
  } else if (candidates.size() == 1) {
    status.known_country = true;
    status.detect_country = RdsCountryText(candidates.front());
    status.detect_region = candidates.front().region;
    status.known_region = candidates.front().region != kItuRegionUnknown;
  } else {
    status.known_country = true;
    status.detect_country.clear();
    // Two passes put countries before territories, whatever the table order: ECC 0xE4 with digit 8
    // lists Portugal first, then Azores and Madeira.
    for (bool territories : {false, true}) {
      for (const RdsCountry& country : candidates) {
        if (country.secondary != territories) continue;
        if (!status.detect_country.empty()) status.detect_country += ",";
        status.detect_country += RdsCountryText(country);
      }
    }
    status.detect_region = staged.detected_region;
    status.known_region = staged.detected_region != kItuRegionUnknown;
  }

  status.date_time_sent = staged.ct_on ? FormatRdsDateTimeSent(sent.last_ct, staged.ct_offset_code) : std::string();
}

}  // namespace brelvox
