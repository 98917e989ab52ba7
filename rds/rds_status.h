// Texts of the rds status read-out.
#pragma once

#include <cstdint>
#include <string>

#include "rds/encoder_settings.h"

namespace brelvox {

// "2024-03-05 09:07 UTC-03.5": the UTC date and time of a clock-time group
// and the local offset of its code; empty when none was sent (year 0).
std::string FormatRdsDateTimeSent(const RdsCtFields& sent, uint16_t offset_code);

}  // namespace brelvox
