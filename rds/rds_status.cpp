#include "rds/rds_status.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "core/text.h"
#include "metadata/field_registry.h"
#include "metadata/metadata_module.h"
#include "rds/rds_charset.h"
#include "rds/rds_country.h"

namespace brelvox {

std::string FormatRdsDateTimeSent(const RdsCtFields& sent, uint16_t offset_code) {
  if (sent.year == 0) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d UTC%c%02d%s", sent.year + 1900, sent.mon + 1, sent.mday,
                sent.hour, sent.min, (offset_code & 0x20) != 0 ? '-' : '+', (offset_code >> 1) & 0x0F,
                (offset_code & 1) != 0 ? ".5" : "");
  return text;
}

void MetadataModule::ReadStatus() {
  const RdsSettings& settings = *rds_settings;
  const RdsEncoderSettings& staged = staged_settings;
  const RdsEncoderStatus& sent = status_snapshot;
  RdsStatus& status = *rds_status;

  status.show_kind = settings.af_methodb;
  status.show_ebu_rt = !settings.ert_mode;

  std::string_view ps(reinterpret_cast<const char*>(staged.ps.data()), staged.ps.size());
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

  UpdateMetadataStatus(staged.applied_metadata_settings);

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

void MetadataModule::UpdateMetadataStatus(const MetadataSettings& applied) {
  MetadataStatus& status = *metadataStatus;
  if (noUi) {
    status.show = status.show_path = status.show_port = status.show_poll = status.show_user = false;
    status.has_known_scripts = false;
    if (hostMetadataSeen) {
      status.status = kMetadataAutomatic;
      status.show_title = true;
    } else {
      status.show_title = false;
    }
    status.error_string.clear();
    status.error = false;
  } else {
    status.show = status.show_title = true;
    switch (applied.metamode) {
      case 1:
        status.show_path = true, status.show_port = false, status.show_poll = PollMode(), status.show_user = true;
        break;
      case 2:
        status.show_path = true, status.show_port = false, status.show_poll = true, status.show_user = true;
        break;
      case 0:
        status.show_path = false, status.show_port = true, status.show_poll = false, status.show_user = false;
        break;
      default: break;
    }
    if (applied.on) {
      const script_channel::Status& script = scriptHost.status();
      if (script.state != MetadataParserState::kReady) {
        status.script_error = script.lastError;
        status.status = kMetadataError;
      } else {
        const std::string& unhandled = script.unhandledText;
        status.script_error = unhandled.empty() ? std::string() : "Last data not handled: " + unhandled;
      }
    } else {
      status.script_error.clear();
    }
    if (!applied.on) {
      status.error_string.clear();
      status.error = false;
    } else if (!status.source_error.empty()) {
      status.error_string = status.source_error;
      status.error = true;
    } else if (!status.script_error.empty()) {
      status.error_string = status.script_error;
      status.error = true;
    } else {
      status.error_string.clear();
      status.error = false;
    }
  }

  const MetadataDocumentRef document = Document();
  if (document && (noUi || (!status.error && status.status != kMetadataOff))) {
    std::string text;
    status.has_title = FindMetadataValue(*document, "title", text) && !text.empty();
    if (status.has_title) status.title = text;
    text.clear();
    status.has_artist = FindMetadataValue(*document, "artist", text) && !text.empty();
    if (status.has_artist) status.artist = text;
  } else {
    status.title.clear();
    status.artist.clear();
    status.has_title = status.has_artist = false;
  }
}

}  // namespace brelvox
