// strtod and strtof as in the "C" locale, whatever locale the host has set:
// a decimal point, never the locale's decimal comma.
#pragma once

namespace brelvox {

double StrtodC(const char* text, char** end);
float StrtofC(const char* text, char** end);

}  // namespace brelvox
