// The RDS basic character set: its 226 positions with their Unicode
// characters, the reverse map that encodes into it, and the conversions
// between UTF-8 texts and RDS bytes (or their ASCII transliteration).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brelvox {

struct EbuChar {
  uint8_t byte;
  uint16_t code_point;    // the character the byte stands for; what encodes to it
  std::string_view text;  // what the byte decodes to (UTF-8); a look-alike at 0x60, 0x7E, 0xA5, 0xAA
};

// 226 entries in ascending byte order: 0x0A, 0x0B, 0x0D, 0x1F, 0x20-0x7E and
// 0x80-0xFE. No two share a code point or a text.
std::span<const EbuChar> EbuCharTable();

// The entry of a byte, or null for the 30 bytes without one.
const EbuChar* FindEbuChar(uint8_t byte);

// Code point to byte. Empty until BuildEbuReverseMap has run, so that the EBU
// form of a text is its ASCII form until then.
const std::unordered_map<uint16_t, uint8_t>& EbuReverseMap();

// Fills the reverse map from the table, once per process; later calls change
// nothing. The last step of StaticInitializeRdsTables.
bool BuildEbuReverseMap();

// UTF-8 to UTF-16 code units. A malformed sequence gives U+FFFD; a sequence
// cut off by the end of the input gives U+FFFD and ends the decoding.
std::vector<uint16_t> DecodeUtf8ToUtf16(std::string_view text);

// The ASCII transliteration of one code: the character itself below U+0080,
// otherwise 0 to 7 printable ASCII characters (empty for a character that is
// dropped, and for every code above U+FFFF).
std::string_view code_point_to_charset(uint32_t code);

// Code units to ASCII: surrogate pairs vanish, every other unit is
// transliterated by code_point_to_charset.
std::string Utf16ToAscii(std::span<const uint16_t> units);

// The ASCII form of a UTF-8 text.
std::string CharsetTableLookup(std::string_view text);

// A UTF-8 text in RDS bytes: with use_ebu_chars each code unit that has a
// position becomes its byte and the others are transliterated; without it the
// ASCII form.
std::string convert_utf8_to_charset(std::string_view text, bool use_ebu_chars);

// RDS bytes to UTF-8 for display; bytes without a position vanish.
std::string convert_charset_to_utf8(std::string_view bytes);

// The transliteration data, for the conversion and its tests.
struct TransliterationRow {
  uint16_t code;
  std::string_view text;
};
struct TransliterationTables {
  // U+0080..U+024F by code - 0x80; null where the character is dropped.
  std::span<const char* const> direct;
  // Sorted by code, searched in this order above U+024F.
  std::span<const TransliterationRow> symbols;
  std::span<const TransliterationRow> letters;
  std::span<const TransliterationRow> accents;
};
TransliterationTables Transliteration();

}  // namespace brelvox
