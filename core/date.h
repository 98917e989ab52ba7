// Points in time held as broken-down calendar fields in UTC (std::tm, the
// daylight-saving flag 0). The all-zero date is the unset value. Written as
// "%Y-%m-%dT%H:%M:%SZ"; read in that form or as "%Y-%m-%d %H:%M:%S".
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace brelvox {

// Both dates taken as local time of the machine (copies are normalised: 61
// seconds carry into the minute; weekday and day of the year play no part)
// denote the same second, or neither converts. A date converts when it lies
// from 1970-01-01 00:00:00 to 3000-12-31 23:59:59 UTC.
bool DatesEqual(const std::tm& a, const std::tm& b);

// The date does not convert; the all-zero date is one such.
bool DateIsUnset(const std::tm& date);

// The written form, the fields printed as stored: 2024-03-01T12:00:00Z.
std::string FormatDate(const std::tm& date);

// Clears date, skips leading white space and reads the written form, else
// the second form from the start again. Letter case does not matter, the
// blank of the second form matches any run of white space (none included),
// a field outside its range fails, text after a complete match is ignored.
// When neither form matches, logs WARN "Failed to parse date '<text>'
// failed:1 eof:<1 when the first form ran out of text, else 0>" and keeps
// the fields the attempts matched.
void ParseDate(std::string_view text, std::tm& date);

}  // namespace brelvox
