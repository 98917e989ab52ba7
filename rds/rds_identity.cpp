/*
 * Codes the user's RDS settings into the encoder record of one chain. The order follows the
 * dependencies: PI and ECC select the country candidates, these decide the ITU region, and the
 * region is needed to read the AF list. The group sequence is rebuilt once the switches are set,
 * and the host receives the record last, when it is complete.
 */
#include "rds/rds_identity.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "core/text.h"
#include "rds/af_list.h"
#include "rds/rds_charset.h"
#include "rds/rds_country.h"

namespace brelvox {
namespace {

// The C conversion "%0<digits>X": white space skipped, at most that many
// hexadecimal characters; false when nothing converts.
bool ScanHex(const std::string& text, const char* format, unsigned& value) {
  value = 0;
  return std::sscanf(text.c_str(), format, &value) == 1;
}

void PrepareLongPs(const std::string& text, std::string& lps) {
  lps = Utf8Truncate(text, kRdsLpsBytes);
  // A text that fills the field gets no end mark. A shorter one gets one carriage return, then
  // more up to a multiple of four bytes: 5 bytes grow to 8, and 8 bytes grow to 12.
  if (lps.size() < kRdsLpsBytes) {
    lps.push_back('\r');
    while (lps.size() % 4 != 0) lps.push_back('\r');
  }
}

}  // namespace

// An offset of -3.5 hours gives n = -7 and the code 32 + 7 = 39. The sign is taken after rounding,
// so -0.2 hours becomes 0 without a sign bit.
uint16_t RdsTimeOffsetCode(double hours) {
  const long n = std::lround(hours * 2.0);
  return static_cast<uint16_t>((n < 0 ? 32 : 0) + std::labs(n));
}

void CopyRdsTextSettings(const RdsSettings& settings, RdsEncoderSettings& record) {
  record.ert_on = settings.ert_mode;
  // With RadioText off only the switches are cleared; texts, templates and strategy keep their
  // former values in the record.
  if (!settings.rt_on) {
    record.rt_on = false;
    record.rtplus_on = false;
    record.rt_source.dynamic_on = false;
    record.ert_source.dynamic_on = false;
    return;
  }
  record.rt_on = true;
  record.rt_source.static_text = convert_utf8_to_charset(settings.rt, settings.use_ebu_chars);
  record.ert_source.static_text = settings.rt;
  record.rt_source.dynamic_on = settings.rt_dyn_on;
  record.ert_source.dynamic_on = settings.rt_dyn_on;
  if (settings.rt_dyn_on) {
    record.rt_source.dynamic_template = convert_utf8_to_charset(settings.rt_dyn, settings.use_ebu_chars);
    record.ert_source.dynamic_template = settings.rt_dyn;
  }
  record.rt_strategy = settings.rds_rt_strategy;
  record.rtplus_on = settings.rtplus_on;
}

void RdsParseIdentity(IRdsIdentityHost& host, RdsEncoderSettings& record) {
  RdsSettings& settings = host.LiveRdsSettings();
  record.use_ebu_chars = settings.use_ebu_chars;
  host.ApplySourceSettings(record.applied_metadata_settings, settings.on);

  unsigned pi = 0;
  if (!ScanHex(settings.pi, "%04X", pi)) BVX_LOG(kWarn) << "RDS: PI is not a valid hexadecimal value";
  record.pi = static_cast<uint16_t>(pi);
  record.tp = settings.tp ? 1 : 0;
  record.ta = settings.ta ? 1 : 0;

  const std::string ps = convert_utf8_to_charset(settings.ps, settings.use_ebu_chars);
  record.ps.fill(' ');
  for (size_t i = 0; i < record.ps.size() && i < ps.size(); ++i) record.ps[i] = static_cast<uint8_t>(ps[i]);

  record.lps_on = settings.lps_on;
  if (record.lps_on) PrepareLongPs(settings.lps, record.lps);

  unsigned ecc = 0;
  const bool ecc_read = ScanHex(settings.ecc, "%02X", ecc);
  if (!ecc_read) BVX_LOG(kWarn) << "RDS: ECC is not a valid hexadecimal value";
  // An ECC of 0 counts as switched off and logs nothing, unlike an unreadable one. The candidates
  // are cleared so that none remain from an earlier application.
  if (!ecc_read || ecc == 0) {
    record.ecc_on = false;
    record.ecc = 0;
    record.country_candidates.clear();
  } else {
    record.ecc_on = true;
    record.ecc = static_cast<uint8_t>(ecc);
    record.country_candidates = LookupRdsCountry(record.pi, record.ecc);
  }

  // The value 3 stays when there are no candidates or when they lie in different regions; the
  // region from the settings then applies.
  record.detected_region = 3;
  if (!record.country_candidates.empty()) {
    const int32_t first = record.country_candidates.front().region;
    bool same = true;
    for (const RdsCountry& country : record.country_candidates) same = same && country.region == first;
    if (same) record.detected_region = first;
  }
  record.effective_itu_region = record.detected_region != 3 ? record.detected_region : settings.itu_region;

  record.di = settings.di_dynpty ? 8 : 0;
  record.pty = static_cast<uint16_t>(settings.pty);
  record.ct_on = settings.ct_on;
  record.ct_offset_code = RdsTimeOffsetCode(settings.ct_offset);

  record.af_codes = parse_af_list(settings.af, settings.af_methodb, record.effective_itu_region);
  CopyRdsTextSettings(settings, record);
  RebuildRdsGroupSequence(record);
  host.RebuildRdsTextSet(record);
}

void ChainParseRdsIdentity(IRdsIdentityHost& host, RdsEncoderSettings& record) {
  record.ecc_on = false;
  record.lps_on = false;
  record.rtplus_on = false;
  record.ert_on = false;
  record.rt_on = true;
  record.oda_list.clear();
  // Runs on the reset switches and the empty ODA list; RdsParseIdentity rebuilds the sequence
  // again after applying the settings.
  RebuildRdsGroupSequence(record);
  RdsParseIdentity(host, record);
}

}  // namespace brelvox
