// The rds status read-out and its texts.
#pragma once

#include <cstdint>
#include <string>

#include "params/settings.h"
#include "params/status_records.h"
#include "rds/encoder_settings.h"

namespace brelvox {

// "2024-03-05 09:07 UTC-03.5": the UTC date and time of a clock-time group
// and the local offset of its code; empty when none was sent (year 0).
std::string FormatRdsDateTimeSent(const RdsCtFields& sent, uint16_t offset_code);

// Fills status from the live settings, the staged record and the snapshot of
// what the encoder sent: the shown PS, long PS, RadioText and RT+ tags, the
// detected country and region, and the last clock time sent.
void ReadRdsStatus(const RdsSettings& settings, const RdsEncoderSettings& staged, const RdsEncoderStatus& sent,
                   RdsStatus& status);

}  // namespace brelvox
