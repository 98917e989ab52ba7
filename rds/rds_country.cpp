/*
 * Expands a compile-time table of countries into owning records and keeps them in three maps,
 * keyed by PI country digit and ECC, by name and by ISO code. BuildRdsCountryIndex fills the maps
 * once and then raises an atomic flag; the lookups check that flag first and answer with an empty
 * result until it is set. After that the maps are no longer written, so readers need no lock.
 * Records come back as copies the caller owns, except from RdsCountryIndex, which hands out a
 * reference to the shared map.
 */
#include "rds/rds_country.h"

#include <atomic>
#include <iterator>
#include <mutex>

#include "core/country_flags.h"

namespace brelvox {

namespace {

// Digits run from 1 to 15, so the array can hold each of them once. A full array would have no
// closing 0, so a reader must stop at the array end as well as at a 0.
struct CodeRow {
  uint8_t ecc;
  uint8_t digits[15];
};

// Usable in a constexpr table because the strings are views into literals, which live as long as
// the program. Rows are filled by position, so moving or inserting a member means rewriting the
// table.
struct CountryRow {
  int32_t region;
  std::string_view name;
  std::string_view iso;
  // China fills all three slots, with ECC 0xF0, 0xF3 and 0xF4; a country with a fourth ECC needs a
  // larger array.
  CodeRow codes[3];
  // Set for rows that reuse the codes of another row, such as Madeira with Portugal's ECC 0xE4 and
  // digit 8. Cabinda shares only the ISO code of Angola and has its own ECC and digit, so it is
  // not marked.
  bool secondary;
};

// Unused code slots have ECC 0, unused digit slots 0; neither occurs in a row.
constexpr CountryRow kCountries[] = {
// ITU region 1
    {0, "Albania", "AL", {{0xE0, {0x9}}}, false},
    {0, "Algeria", "DZ", {{0xE0, {0x2}}}, false},
    {0, "Andorra", "AD", {{0xE0, {0x3}}}, false},
    {0, "Angola", "AO", {{0xD0, {0x6}}}, false},
    {0, "Armenia", "AM", {{0xE4, {0xA}}}, false},
    {0, "Ascension Island", "SH", {{0xD1, {0xA}}}, false},
    {0, "Austria", "AT", {{0xE0, {0xA}}}, false},
    {0, "Azerbaijan", "AZ", {{0xE3, {0xB}}}, false},
    {0, "Azores (Portugal)", "PT", {{0xE4, {0x8}}}, true},
    {0, "Bahrain", "BH", {{0xF0, {0xE}}}, false},
    {0, "Belarus", "BY", {{0xE3, {0xF}}}, false},
    {0, "Belgium", "BE", {{0xE0, {0x6}}}, false},
    {0, "Benin", "BJ", {{0xD0, {0xE}}}, false},
    {0, "Bosnia Herzegovina", "BA", {{0xE4, {0xF}}}, false},
    {0, "Botswana", "BW", {{0xD1, {0xB}}}, false},
    {0, "Bulgaria", "BG", {{0xE1, {0x8}}}, false},
    {0, "Burkina Faso", "BF", {{0xD0, {0xB}}}, false},
    {0, "Burundi", "BI", {{0xD1, {0x9}}}, false},
    {0, "Cabinda", "AO", {{0xD3, {0x4}}}, false},
    {0, "Cameroon", "CM", {{0xD0, {0x1}}}, false},
    {0, "Canaries (Spain)", "ES", {{0xE2, {0xE}}}, true},
    {0, "Cape Verde", "CV", {{0xD1, {0x6}}}, false},
    {0, "Central African Republic", "CF", {{0xD0, {0x2}}}, false},
    {0, "Chad", "TD", {{0xD2, {0x9}}}, false},
    {0, "Comoros", "KM", {{0xD1, {0xC}}}, false},
    {0, "Congo (Democratic Republic of)", "CD", {{0xD2, {0xB}}}, false},
    {0, "Congo (Republic of)", "CG", {{0xD0, {0xC}}}, false},
    {0, "Cote d'Ivoire", "CI", {{0xD2, {0xC}}}, false},
    {0, "Croatia", "HR", {{0xE3, {0xC}}}, false},
    {0, "Cyprus", "CY", {{0xE1, {0x2}}}, false},
    {0, "Czech Republic", "CZ", {{0xE2, {0x2}}}, false},
    {0, "Denmark", "DK", {{0xE1, {0x9}}}, false},
    {0, "Djibouti", "DJ", {{0xD0, {0x3}}}, false},
    {0, "Egypt", "EG", {{0xE0, {0xF}}}, false},
    {0, "Equatorial Guinea", "GQ", {{0xD0, {0x7}}}, false},
    {0, "Eritrea", "ER", {{0xD2, {0xF}}}, false},
    {0, "Estonia", "EE", {{0xE4, {0x2}}}, false},
    {0, "Ethiopia", "ET", {{0xD1, {0xE}}}, false},
    {0, "Faroe (Denmark)", "DK", {{0xE1, {0x9}}}, true},
    {0, "Finland", "FI", {{0xE1, {0x6}}}, false},
    {0, "France", "FR", {{0xE1, {0xF}}}, false},
    {0, "Gabon", "GA", {{0xD0, {0x8}}}, false},
    {0, "Gambia", "GM", {{0xD1, {0x8}}}, false},
    {0, "Georgia", "GE", {{0xE4, {0xC}}}, false},
    {0, "Germany", "DE", {{0xE0, {0xD, 0x1}}}, false},
    {0, "Ghana", "GH", {{0xD1, {0x3}}}, false},
    {0, "Gibraltar", "GI", {{0xE1, {0xA}}}, false},
    {0, "Greece", "GR", {{0xE1, {0x1}}}, false},
    {0, "Guinea", "GN", {{0xD0, {0x9}}}, false},
    {0, "Guinea-Bissau", "GW", {{0xD2, {0xA}}}, false},
    {0, "Hungary", "HU", {{0xE0, {0xB}}}, false},
    {0, "Iceland", "IS", {{0xE2, {0xA}}}, false},
    {0, "Iraq", "IQ", {{0xE1, {0xB}}}, false},
    {0, "Ireland", "IE", {{0xE3, {0x2}}}, false},
    {0, "Israel", "IL", {{0xE0, {0x4}}}, false},
    {0, "Italy", "IT", {{0xE0, {0x5}}}, false},
    {0, "Jordan", "JO", {{0xE1, {0x5}}}, false},
    {0, "Kazakhstan", "KZ", {{0xE3, {0xD}}}, false},
    {0, "Kenya", "KE", {{0xD2, {0x6}}}, false},
    {0, "Kosovo", "XK", {{0xE4, {0x7}}}, false},
    {0, "Kuwait", "KW", {{0xF2, {0x1}}}, false},
    {0, "Kyrgyzstan", "KG", {{0xE5, {0x3}}}, false},
    {0, "Latvia", "LV", {{0xE3, {0x9}}}, false},
    {0, "Lebanon", "LB", {{0xE3, {0xA}}}, false},
    {0, "Lesotho", "LS", {{0xD3, {0x6}}}, false},
    {0, "Liberia", "LR", {{0xD1, {0x2}}}, false},
    {0, "Libya", "LY", {{0xE1, {0xD}}}, false},
    {0, "Liechtenstein", "LI", {{0xE2, {0x9}}}, false},
    {0, "Lithuania", "LT", {{0xE2, {0xC}}}, false},
    {0, "Luxembourg", "LU", {{0xE1, {0x7}}}, false},
    {0, "Macedonia", "MK", {{0xE4, {0x3}}}, false},
    {0, "Madagascar", "MG", {{0xD0, {0x4}}}, false},
    {0, "Madeira (Portugal)", "PT", {{0xE4, {0x8}}}, true},
    {0, "Malawi", "MW", {{0xD0, {0xF}}}, false},
    {0, "Mali", "ML", {{0xD0, {0x5}}}, false},
    {0, "Malta", "MT", {{0xE0, {0xC}}}, false},
    {0, "Mauritania", "MR", {{0xD1, {0x4}}}, false},
    {0, "Mauritius", "MU", {{0xD3, {0xA}}}, false},
    {0, "Moldova", "MD", {{0xE4, {0x1}}}, false},
    {0, "Monaco", "MC", {{0xE2, {0xB}}}, false},
    {0, "Mongolia", "MN", {{0xF3, {0xF}}}, false},
    {0, "Montenegro", "ME", {{0xE3, {0x1}}}, false},
    {0, "Morocco", "MA", {{0xE2, {0x1}}}, false},
    {0, "Mozambique", "MZ", {{0xD2, {0x3}}}, false},
    {0, "Namibia", "NA", {{0xD1, {0x1}}}, false},
    {0, "Netherlands", "NL", {{0xE3, {0x8}}}, false},
    {0, "Niger", "NE", {{0xD2, {0x8}}}, false},
    {0, "Nigeria", "NG", {{0xD1, {0xF}}}, false},
    {0, "Norway", "NO", {{0xE2, {0xF}}}, false},
    {0, "Oman", "OM", {{0xF1, {0x6}}}, false},
    {0, "Palestine", "PS", {{0xE0, {0x8}}}, false},
    {0, "Poland", "PL", {{0xE2, {0x3}}}, false},
    {0, "Portugal", "PT", {{0xE4, {0x8}}}, false},
    {0, "Qatar", "QA", {{0xF2, {0x2}}}, false},
    {0, "Romania", "RO", {{0xE1, {0xE}}}, false},
    {0, "Russian Federation", "RU", {{0xE0, {0x7}}}, false},
    {0, "Rwanda", "RW", {{0xD3, {0x5}}}, false},
    {0, "San Marino", "SM", {{0xE1, {0x3}}}, false},
    {0, "Sao Tome and Principe", "ST", {{0xD1, {0x5}}}, false},
    {0, "Saudi Arabia", "SA", {{0xF0, {0x9}}}, false},
    {0, "Senegal", "SN", {{0xD1, {0x7}}}, false},
    {0, "Serbia", "RS", {{0xE2, {0xD}}}, false},
    {0, "Seychelles (Republic of)", "SC", {{0xD3, {0x8}}}, false},
    {0, "Sierra Leone", "SL", {{0xD2, {0x1}}}, false},
    {0, "Slovakia", "SK", {{0xE2, {0x5}}}, false},
    {0, "Slovenia", "SI", {{0xE4, {0x9}}}, false},
    {0, "Somalia", "SO", {{0xD2, {0x7}}}, false},
    {0, "South Africa", "ZA", {{0xD0, {0xA}}}, false},
    {0, "South Sudan", "SS", {{0xD4, {0xA}}}, false},
    {0, "Spain", "ES", {{0xE2, {0xE}}}, false},
    {0, "Sudan (Republic of)", "SD", {{0xD3, {0xC}}}, false},
    {0, "Swaziland", "SZ", {{0xD2, {0x5}}}, false},
    {0, "Sweden", "SE", {{0xE3, {0xE}}}, false},
    {0, "Switzerland", "CH", {{0xE1, {0x4}}}, false},
    {0, "Syria", "SY", {{0xE2, {0x6}}}, false},
    {0, "Tajikistan", "TJ", {{0xE3, {0x5}}}, false},
    {0, "Tanzania", "TZ", {{0xD1, {0xD}}}, false},
    {0, "Togo", "TG", {{0xD0, {0xD}}}, false},
    {0, "Tunisia", "TN", {{0xE2, {0x7}}}, false},
    {0, "Turkey", "TR", {{0xE3, {0x3}}}, false},
    {0, "Turkmenistan", "TM", {{0xE4, {0xE}}}, false},
    {0, "Uganda", "UG", {{0xD2, {0x4}}}, false},
    {0, "Ukraine", "UA", {{0xE4, {0x6}}}, false},
    {0, "United Arab Emirates", "AE", {{0xF2, {0xD}}}, false},
    {0, "United Kingdom", "GB", {{0xE1, {0xC}}}, false},
    {0, "Uzbekistan", "UZ", {{0xE4, {0xB}}}, false},
    {0, "Vatican", "VA", {{0xE2, {0x4}}}, false},
    {0, "Western Sahara", "EH", {{0xD3, {0x3}}}, false},
    {0, "Yemen", "YE", {{0xF3, {0xB}}}, false},
    {0, "Zambia", "ZM", {{0xD2, {0xE}}}, false},
    {0, "Zimbabwe", "ZW", {{0xD2, {0x2}}}, false},
    // ITU region 2
    {1, "Anguilla", "AI", {{0xA2, {0x1}}}, false},
    {1, "Antigua and Barbuda", "AG", {{0xA2, {0x2}}}, false},
    {1, "Argentina", "AR", {{0xA2, {0xA}}}, false},
    {1, "Aruba", "AW", {{0xA4, {0x3}}}, false},
    {1, "Bahamas", "BS", {{0xA2, {0xF}}}, false},
    {1, "Barbados", "BB", {{0xA2, {0x5}}}, false},
    {1, "Belize", "BZ", {{0xA2, {0x6}}}, false},
    {1, "Bermuda", "BM", {{0xA2, {0xC}}}, false},
    {1, "Bolivia", "BO", {{0xA3, {0x1}}}, false},
    {1, "Brazil", "BR", {{0xA2, {0xB, 0xC, 0xD, 0x3}}}, false},
    {1, "Canada", "CA", {{0xA1, {0xB, 0xC, 0xD, 0xE}}}, false},
    {1, "Cayman Islands", "KY", {{0xA2, {0x7}}}, false},
    {1, "Chile", "CL", {{0xA3, {0xC}}}, false},
    {1, "Colombia", "CO", {{0xA3, {0x2}}}, false},
    {1, "Costa Rica", "CR", {{0xA2, {0x8}}}, false},
    {1, "Cuba", "CU", {{0xA2, {0x9}}}, false},
    {1, "Dominica", "DM", {{0xA3, {0xA}}}, false},
    {1, "Dominican Republic", "DO", {{0xA3, {0xB}}}, false},
    {1, "El Salvador", "SV", {{0xA4, {0xC}}}, false},
    {1, "Equator", "EC", {{0xA2, {0x3}}}, false},
    {1, "Falkland Islands", "FK", {{0xA2, {0x4}}}, false},
    {1, "Greenland", "GL", {{0xA1, {0xF}}}, false},
    {1, "Grenada", "GD", {{0xA3, {0xD}}}, false},
    {1, "Guadeloupe", "GP", {{0xA2, {0xE}}}, false},
    {1, "Guatemala", "GT", {{0xA4, {0x1}}}, false},
    {1, "Guyana", "GY", {{0xA3, {0xF}}}, false},
    {1, "Haiti", "HT", {{0xA4, {0xD}}}, false},
    {1, "Honduras", "HN", {{0xA4, {0x2}}}, false},
    {1, "Jamaica", "JM", {{0xA3, {0x3}}}, false},
    {1, "Martinique", "MQ", {{0xA3, {0x4}}}, false},
    {1, "Mexico", "MX", {{0xA5, {0xB, 0xD, 0xE, 0xF}}}, false},
    {1, "Montserrat", "MS", {{0xA4, {0x5}}}, false},
    {1, "Netherlands Antilles", "AN", {{0xA2, {0xD}}}, false},
    {1, "Nicaragua", "NI", {{0xA3, {0x7}}}, false},
    {1, "Panama", "PA", {{0xA3, {0x9}}}, false},
    {1, "Paraguay", "PY", {{0xA3, {0x6}}}, false},
    {1, "Peru", "PE", {{0xA4, {0x7}}}, false},
    {1, "Puerto Rico", "PR", {{0xA0, {0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xD, 0xE}}}, true},
    {1, "St. Kitts", "KN", {{0xA4, {0xA}}}, false},
    {1, "St. Lucia", "LC", {{0xA4, {0xB}}}, false},
    {1, "St. Pierre and Miquelon", "PM", {{0xA6, {0xF}}}, false},
    {1, "St. Vincent", "VC", {{0xA5, {0xC}}}, false},
    {1, "Suriname", "SR", {{0xA4, {0x8}}}, false},
    {1, "Trinidad and Tobago", "TT", {{0xA4, {0x6}}}, false},
    {1, "Turks and Caicos islands", "TC", {{0xA3, {0xE}}}, false},
    {1, "United States of America", "US", {{0xA0, {0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xD, 0xE}}}, false},
    {1, "Uruguay", "UY", {{0xA4, {0x9}}}, false},
    {1, "Venezuela", "VE", {{0xA4, {0xE}}}, false},
    {1, "Virgin islands (British)", "VG", {{0xA4, {0xF}}}, false},
    {1, "Virgin Islands (USA)", "VI", {{0xA0, {0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xD, 0xE}}}, true},
    // ITU region 3
    {2, "Afghanistan", "AF", {{0xF0, {0xA}}}, false},
    {2, "Australia - Capital Territory", "AU", {{0xF0, {0x1}}}, false},
    {2, "Australia - New South Wales", "AU", {{0xF0, {0x2}}}, false},
    {2, "Australia - Victoria", "AU", {{0xF0, {0x3}}}, false},
    {2, "Australia - Queensland", "AU", {{0xF0, {0x4}}}, false},
    {2, "Australia - South Australia", "AU", {{0xF0, {0x5}}}, false},
    {2, "Australia - Western Australia", "AU", {{0xF0, {0x6}}}, false},
    {2, "Australia - Tasmania", "AU", {{0xF0, {0x7}}}, false},
    {2, "Australia - Northern Territory", "AU", {{0xF0, {0x8}}}, false},
    {2, "Bangladesh", "BD", {{0xF1, {0x3}}}, false},
    {2, "Bhutan", "BT", {{0xF1, {0x2}}}, false},
    {2, "Brunei Darussalam", "BN", {{0xF1, {0xB}}}, false},
    {2, "Cambodia", "KH", {{0xF2, {0x3}}}, false},
    {2, "China", "CN", {{0xF0, {0xC}}, {0xF3, {0x8}}, {0xF4, {0x9}}}, false},
    {2, "Fiji", "FJ", {{0xF1, {0x5}}}, false},
    {2, "Hong Kong", "HK", {{0xF1, {0xF}}}, false},
    {2, "India", "IN", {{0xF2, {0x5}}}, false},
    {2, "Indonesia", "ID", {{0xF2, {0xC}}}, false},
    {2, "Iran", "IR", {{0xF1, {0x8}}}, false},
    {2, "Japan", "JP", {{0xF2, {0x9}}}, false},
    {2, "Kiribati", "KI", {{0xF1, {0x1}}}, false},
    {2, "Korea (North)", "KP", {{0xF0, {0xD}}}, false},
    {2, "Korea (South)", "KR", {{0xF1, {0xE}}}, false},
    {2, "Laos", "LA", {{0xF3, {0x1}}}, false},
    {2, "Macao", "MO", {{0xF2, {0x6}}}, false},
    {2, "Malaysia", "MY", {{0xF0, {0xF}}}, false},
    {2, "Maldives", "MV", {{0xF2, {0xB}}}, false},
    {2, "Marshall Islands", "MH", {{0xF4, {0xB}}}, false},
    {2, "Micronesia", "FM", {{0xF3, {0xE}}}, false},
    {2, "Myanmar (Burma)", "MM", {{0xF0, {0xB}}}, false},
    {2, "Nauru", "NR", {{0xF1, {0x7}}}, false},
    {2, "Nepal", "NP", {{0xF2, {0xE}}}, false},
    {2, "New Zealand", "NZ", {{0xF1, {0x9}}}, false},
    {2, "Pakistan", "PK", {{0xF1, {0x4}}}, false},
    {2, "Papua New Guinea", "PG", {{0xF3, {0x9}}}, false},
    {2, "Philippines", "PH", {{0xF2, {0x8}}}, false},
    {2, "Samoa", "WS", {{0xF2, {0x4}}}, false},
    {2, "Singapore", "SG", {{0xF2, {0xA}}}, false},
    {2, "Solomon Islands", "SB", {{0xF1, {0xA}}}, false},
    {2, "Sri Lanka", "LK", {{0xF1, {0xC}}}, false},
    {2, "Taiwan", "TW", {{0xF1, {0xD}}}, false},
    {2, "Thailand", "TH", {{0xF3, {0x2}}}, false},
    {2, "Tonga", "TO", {{0xF3, {0x3}}}, false},
    {2, "Vanuatu", "VU", {{0xF2, {0xF}}}, false},
    {2, "Vietnam", "VN", {{0xF2, {0x7}}}, false},
};

// A row lost or added by accident stops the build; a deliberate change must also update this
// number and the counts given in the header.
static_assert(std::size(kCountries) == 226);

// Copies the views into owning strings and turns the zero-terminated slots into vectors, leaving
// the flag empty for BuildRdsCountryIndex to fill. Germany's {0xE0, {0xD, 0x1}} becomes one code
// entry with ECC 0xE0 and the digits 13 and 1.
RdsCountry MakeCountry(const CountryRow& row) {
  RdsCountry country;
  country.region = row.region;
  country.name = row.name;
  country.iso_code = row.iso;
  for (const CodeRow& code : row.codes) {
    // The first empty slot ends the list, so used slots must stand at the front. China has no
    // empty slot and ends with the array.
    if (code.ecc == 0) break;
    RdsCountryCode entry{code.ecc, {}};
    for (uint8_t digit : code.digits) {
      if (digit == 0) break;
      entry.pi_digits.push_back(digit);
    }
    country.codes.push_back(std::move(entry));
  }
  country.secondary = row.secondary;
  return country;
}

// The maps are written only inside the call_once of BuildRdsCountryIndex and may be read only
// after built is seen true; a reader that skips the flag could meet a map in the middle of an
// insertion.
struct CountryIndex {
  std::once_flag once;
  std::atomic<bool> built{false};
  // One key can hold several rows: digit 3 with ECC 0xA2 leads to both Brazil and Equator.
  RdsCountryMap map;
  // The std::less<> comparator lets find take a std::string_view directly, without building a
  // temporary string for the key.
  std::map<std::string, RdsCountry, std::less<>> byName;               // the last row of a name
  std::map<std::string, std::vector<RdsCountry>, std::less<>> byIso;  // rows in table order
};

// Constructed at the first call, which the language makes thread-safe, so code running during
// static initialisation can use it without depending on the order of global objects.
CountryIndex& Index() {
  static CountryIndex index;
  return index;
}

// The index once it is built; nothing before.
const CountryIndex* BuiltIndex() {
  const CountryIndex& index = Index();
  // Pairs with the release store at the end of the build: a thread that reads true here also sees
  // all the map entries written before it.
  return index.built.load(std::memory_order_acquire) ? &index : nullptr;
}

}  // namespace

// Builds new records at each call, so the caller may change them or move from them without
// touching the index.
std::vector<RdsCountry> RdsCountryTable() {
  std::vector<RdsCountry> table;
  table.reserve(std::size(kCountries));
  for (const CountryRow& row : kCountries) table.push_back(MakeCountry(row));
  return table;
}

// Does not wait for a build in progress. Before the flag is set the reference is to a separate map
// that stays empty, so a caller that keeps it will not see the later entries and has to call
// again.
const RdsCountryMap& RdsCountryIndex() {
  CountryIndex& index = Index();
  static const RdsCountryMap empty;
  return index.built.load(std::memory_order_acquire) ? index.map : empty;
}

// Concurrent first callers wait in call_once until one of them has finished, so the indexes are
// ready for each of them on return.
bool BuildRdsCountryIndex() {
  CountryIndex& index = Index();
  std::call_once(index.once, [&index] {
    for (RdsCountry& country : RdsCountryTable()) {
      if (!country.iso_code.empty()) {
        // The flag must be set before the copies below are made, or the indexed rows would lack
        // it. A result with an empty name leaves the flag empty, and RdsCountryText then shows the
        // name alone.
        const CountryFlag flag = FindCountryFlag(country.iso_code);
        if (!flag.name.empty()) country.flag = flag.flag;
      }
      // Stores one copy of the record for each digit and ECC pair. Germany goes under 0xD * 256 +
      // 0xE0 = 0x0DE0 and under 0x01E0, China under 0x0CF0, 0x08F3 and 0x09F4. Appending keeps
      // table order within a key.
      for (const RdsCountryCode& code : country.codes)
        for (uint8_t digit : code.pi_digits)
          index.map[static_cast<uint16_t>(digit * 256 + code.ecc)].push_back(country);
      if (!country.iso_code.empty()) index.byIso[country.iso_code].push_back(country);
      std::string name = country.name;
      // This has to stay the last use of the record, since the two indexes above copy from it and
      // here it is moved away. insert_or_assign replaces an earlier row of the same name, where
      // insert would keep it.
      index.byName.insert_or_assign(std::move(name), std::move(country));
    }
    // Stored only after the last insertion; with an earlier store, readers could search maps that
    // are still growing.
    index.built.store(true, std::memory_order_release);
  });
  return true;
}

// With pi 0xD392 and ecc 0xE0 the key is 0x0DE0, which finds Germany. Digit 0 and ECC 0 occur in
// no row, so a PI below 0x1000 or an ECC of 0 gives an empty result.
std::vector<RdsCountry> LookupRdsCountry(uint16_t pi, uint8_t ecc) {
  const RdsCountryMap& index = RdsCountryIndex();
  // Must form the same number as digit * 256 + ECC in the build; ecc fits in eight bits, so the OR
  // cannot disturb the digit above it.
  const auto found = index.find(static_cast<uint16_t>(((pi >> 12) << 8) | ecc));
  // Table order can put a territory before its country: digit 8 with ECC 0xE4 gives Azores,
  // Madeira, Portugal.
  return found == index.end() ? std::vector<RdsCountry>{} : found->second;
}

std::vector<std::string> ListRdsCountryNames() {
  std::vector<std::string> names;
  if (const CountryIndex* index = BuiltIndex())
    for (const auto& entry : index->byName) names.push_back(entry.first);
  return names;
}

// Each code appears once however many rows share it: AU is one entry here but eight rows in
// FindRdsCountriesByIso.
std::vector<std::string> ListRdsCountryIsoCodes() {
  std::vector<std::string> codes;
  if (const CountryIndex* index = BuiltIndex())
    for (const auto& entry : index->byIso) codes.push_back(entry.first);
  return codes;
}

std::vector<RdsCountry> FindRdsCountriesByIso(std::string_view iso) {
  const CountryIndex* index = BuiltIndex();
  if (!index) return {};
  const auto found = index->byIso.find(iso);
  return found == index->byIso.end() ? std::vector<RdsCountry>{} : found->second;
}

// The fallback record has region 0, which also means ITU region 1, so absence has to be told from
// the empty name and not from the region.
RdsCountry FindRdsCountryByName(std::string_view name) {
  const CountryIndex* index = BuiltIndex();
  if (!index) return {};
  const auto found = index->byName.find(name);
  return found == index->byName.end() ? RdsCountry{} : found->second;
}

std::string RdsCountryText(const RdsCountry& country) {
  return country.flag.empty() ? country.name : country.flag + " " + country.name;
}

}  // namespace brelvox
