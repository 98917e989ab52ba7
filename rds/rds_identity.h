// The RDS settings application of a chain: the live RDS settings coded into
// the chain's staged encoder record, the country and region detection, and
// the rebuilding of AF codes, group sequence and RDS text set.
#pragma once

#include <cstdint>

#include "params/settings.h"
#include "rds/encoder_settings.h"

namespace brelvox {

class MetadataModule;

// Applies the module's live RDS settings to record (its staged_settings).
// Bad values log a WARN at every application and fall back (PI 0, no ECC).
void RdsParseIdentity(MetadataModule& module, RdsEncoderSettings& record);

// The full application: resets the switches (rt_on true, the others false),
// empties the ODA list, rebuilds the group sequence, then RdsParseIdentity.
void ChainParseRdsIdentity(MetadataModule& module, RdsEncoderSettings& record);

// The RadioText switches, strategy and text sources; RT texts converted to
// the RDS character set, eRT texts as entered.
void CopyRdsTextSettings(const RdsSettings& settings, RdsEncoderSettings& record);

// The six-bit local time offset code of an offset in hours: sign in bit 5,
// half hours (rounded half away from zero) in bits 4..0.
uint16_t RdsTimeOffsetCode(double hours);

}  // namespace brelvox
