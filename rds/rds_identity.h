// The RDS settings application of a chain: the live RDS settings coded into
// the chain's staged encoder record, the country and region detection, and
// the rebuilding of AF codes, group sequence and RDS text set.
#pragma once

#include <cstdint>

#include "params/settings.h"
#include "rds/encoder_settings.h"

namespace brelvox {

// What the application needs of the module it runs for (the chain's
// metadata module, whose staged record it fills).
class IRdsIdentityHost {
 public:
  // The live RDS settings; the application rewrites their AF texts in
  // canonical form.
  virtual RdsSettings& LiveRdsSettings() = 0;
  // The source half of the application: applied is the record's copy of the
  // metadata settings, enabled the RDS switch.
  virtual void ApplySourceSettings(MetadataSettings& applied, bool enabled) = 0;
  // Builds the text set of the finished record and publishes it.
  virtual void RebuildRdsTextSet(const RdsEncoderSettings& record) = 0;

 protected:
  ~IRdsIdentityHost() = default;
};

// Applies the host's live RDS settings to record (its staged record). Bad
// values log a WARN at every application and fall back (PI 0, no ECC).
void RdsParseIdentity(IRdsIdentityHost& host, RdsEncoderSettings& record);

// The full application: resets the switches (rt_on true, the others false),
// empties the ODA list, rebuilds the group sequence, then RdsParseIdentity.
void ChainParseRdsIdentity(IRdsIdentityHost& host, RdsEncoderSettings& record);

// The RadioText switches, strategy and text sources; RT texts converted to
// the RDS character set, eRT texts as entered.
void CopyRdsTextSettings(const RdsSettings& settings, RdsEncoderSettings& record);

// The six-bit local time offset code of an offset in hours: sign in bit 5,
// half hours (rounded half away from zero) in bits 4..0.
uint16_t RdsTimeOffsetCode(double hours);

}  // namespace brelvox
