// RDS countries and territories by ITU region, with the extended country
// codes (ECC) and PI country digits that designate them, and the index that
// finds them from a station's PI code and ECC.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brelvox {

struct RdsCountryCode {
  uint8_t ecc = 0;
  std::vector<uint8_t> pi_digits;  // first hexadecimal digits of the PI code, 1 to 15
};

struct RdsCountry {
  int32_t region = 0;  // 0, 1, 2: ITU regions 1, 2, 3 (3 means no region where regions are derived)
  std::string name;
  std::string iso_code;  // ISO 3166-1 alpha-2
  std::vector<RdsCountryCode> codes;
  bool secondary = false;  // a territory reached through another row's codes
  std::string flag;        // the flag of iso_code; filled in the indexed copies only
};

// The 226 rows in table order: ITU region 1 (131), region 2 (50), region 3
// (45). The flags are empty.
std::vector<RdsCountry> RdsCountryTable();

// Key: PI country digit * 256 + ECC. Empty until BuildRdsCountryIndex has run.
using RdsCountryMap = std::map<uint16_t, std::vector<RdsCountry>>;
const RdsCountryMap& RdsCountryIndex();

// Fills the indexes once per process, each row with the flag of its ISO code:
// the identity index (every row under each of its (digit, ECC) pairs, in
// table order), the name index (the last row of each name) and the ISO index
// (the rows of each non-empty code, in table order). Later calls change
// nothing. Runs inside StaticInitializeRdsTables.
bool BuildRdsCountryIndex();

// The rows of (pi >> 12, ecc), exactly, in table order; empty when none match
// or before the index is built. Only the top four bits of pi count.
std::vector<RdsCountry> LookupRdsCountry(uint16_t pi, uint8_t ecc);

// The queries of the name and ISO indexes; all empty before the indexes are
// built. Names and codes come in ascending byte order, each once.
std::vector<std::string> ListRdsCountryNames();
std::vector<std::string> ListRdsCountryIsoCodes();
// The rows of exactly that code in table order; none when it is absent.
std::vector<RdsCountry> FindRdsCountriesByIso(std::string_view iso);
// The row of exactly that name; an empty row when it is absent.
RdsCountry FindRdsCountryByName(std::string_view name);

// The flag, a blank and the name; the name alone when the row has no flag.
std::string RdsCountryText(const RdsCountry& country);

}  // namespace brelvox
