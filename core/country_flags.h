// Countries and territories by two-letter code, with their flag emoji and an
// English name. A process-wide constant, readable from any thread.
#pragma once

#include <span>
#include <string_view>

namespace brelvox {

struct CountryFlag {
  std::string_view code;  // two upper-case ASCII letters
  std::string_view flag;  // the two regional indicator symbols of the code, 8 bytes of UTF-8
  std::string_view name;  // never empty in a row of the table
};

// 259 rows in ascending byte order of code, no code twice: every ISO 3166-1
// alpha-2 code and ten further codes that have flags (AC CP CQ DG EA EU IC TA
// UN XK).
std::span<const CountryFlag> CountryFlagTable();

// The row of exactly that code (case-sensitive), or a row of empty texts.
CountryFlag FindCountryFlag(std::string_view code);

}  // namespace brelvox
