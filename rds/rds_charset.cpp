/*
 * Converts text between UTF-8 and RDS bytes through one constant character table. Encoding goes
 * from UTF-8 to UTF-16 units, then looks each unit up in a reverse map and transliterates to ASCII
 * what the map lacks; decoding indexes the table by byte. The reverse map is the only state filled
 * at run time, and it is published through an atomic flag, so readers take no lock. Until
 * BuildEbuReverseMap has run, encoding yields plain ASCII transliteration.
 */
#include "rds/rds_charset.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <mutex>

namespace brelvox {

namespace {

// Bytes are not ASCII throughout: 0x24 is the currency sign and the dollar sits at 0xAB, 0x5E is a
// horizontal bar. Text must therefore pass through the conversions even when it looks like ASCII.
// The second column drives encoding and the third decoding, so a changed row usually needs both
// edited.
constexpr EbuChar kEbuChars[] = {
    {0x0A, 0x000A, "\x0A"},
    {0x0B, 0x000B, "\x0B"},
    {0x0D, 0x000D, "\x0D"},
    {0x1F, 0x001F, "\x1F"},
    {0x20, 0x0020, " "},
    {0x21, 0x0021, "!"},
    {0x22, 0x0022, "\x22"},
    {0x23, 0x0023, "#"},
    {0x24, 0x00A4, "\xC2\xA4"},  // ¤
    {0x25, 0x0025, "%"},
    {0x26, 0x0026, "&"},
    {0x27, 0x0027, "'"},
    {0x28, 0x0028, "("},
    {0x29, 0x0029, ")"},
    {0x2A, 0x002A, "*"},
    {0x2B, 0x002B, "+"},
    {0x2C, 0x002C, ","},
    {0x2D, 0x002D, "-"},
    {0x2E, 0x002E, "."},
    {0x2F, 0x002F, "/"},
    {0x30, 0x0030, "0"},
    {0x31, 0x0031, "1"},
    {0x32, 0x0032, "2"},
    {0x33, 0x0033, "3"},
    {0x34, 0x0034, "4"},
    {0x35, 0x0035, "5"},
    {0x36, 0x0036, "6"},
    {0x37, 0x0037, "7"},
    {0x38, 0x0038, "8"},
    {0x39, 0x0039, "9"},
    {0x3A, 0x003A, ":"},
    {0x3B, 0x003B, ";"},
    {0x3C, 0x003C, "<"},
    {0x3D, 0x003D, "="},
    {0x3E, 0x003E, ">"},
    {0x3F, 0x003F, "\x3F"},
    {0x40, 0x0040, "@"},
    {0x41, 0x0041, "A"},
    {0x42, 0x0042, "B"},
    {0x43, 0x0043, "C"},
    {0x44, 0x0044, "D"},
    {0x45, 0x0045, "E"},
    {0x46, 0x0046, "F"},
    {0x47, 0x0047, "G"},
    {0x48, 0x0048, "H"},
    {0x49, 0x0049, "I"},
    {0x4A, 0x004A, "J"},
    {0x4B, 0x004B, "K"},
    {0x4C, 0x004C, "L"},
    {0x4D, 0x004D, "M"},
    {0x4E, 0x004E, "N"},
    {0x4F, 0x004F, "O"},
    {0x50, 0x0050, "P"},
    {0x51, 0x0051, "Q"},
    {0x52, 0x0052, "R"},
    {0x53, 0x0053, "S"},
    {0x54, 0x0054, "T"},
    {0x55, 0x0055, "U"},
    {0x56, 0x0056, "V"},
    {0x57, 0x0057, "W"},
    {0x58, 0x0058, "X"},
    {0x59, 0x0059, "Y"},
    {0x5A, 0x005A, "Z"},
    {0x5B, 0x005B, "["},
    {0x5C, 0x005C, "\x5C"},
    {0x5D, 0x005D, "]"},
    {0x5E, 0x2015, "\xE2\x80\x95"},  // ―
    {0x5F, 0x005F, "_"},
    {0x60, 0x2016, "\xE2\x95\x91"},  // ‖
    {0x61, 0x0061, "a"},
    {0x62, 0x0062, "b"},
    {0x63, 0x0063, "c"},
    {0x64, 0x0064, "d"},
    {0x65, 0x0065, "e"},
    {0x66, 0x0066, "f"},
    {0x67, 0x0067, "g"},
    {0x68, 0x0068, "h"},
    {0x69, 0x0069, "i"},
    {0x6A, 0x006A, "j"},
    {0x6B, 0x006B, "k"},
    {0x6C, 0x006C, "l"},
    {0x6D, 0x006D, "m"},
    {0x6E, 0x006E, "n"},
    {0x6F, 0x006F, "o"},
    {0x70, 0x0070, "p"},
    {0x71, 0x0071, "q"},
    {0x72, 0x0072, "r"},
    {0x73, 0x0073, "s"},
    {0x74, 0x0074, "t"},
    {0x75, 0x0075, "u"},
    {0x76, 0x0076, "v"},
    {0x77, 0x0077, "w"},
    {0x78, 0x0078, "x"},
    {0x79, 0x0079, "y"},
    {0x7A, 0x007A, "z"},
    {0x7B, 0x007B, "{"},
    {0x7C, 0x007C, "|"},
    {0x7D, 0x007D, "}"},
    {0x7E, 0x203E, "\xC2\xAF"},  // ‾
    {0x80, 0x00E1, "\xC3\xA1"},  // á
    {0x81, 0x00E0, "\xC3\xA0"},  // à
    {0x82, 0x00E9, "\xC3\xA9"},  // é
    {0x83, 0x00E8, "\xC3\xA8"},  // è
    {0x84, 0x00ED, "\xC3\xAD"},  // í
    {0x85, 0x00EC, "\xC3\xAC"},  // ì
    {0x86, 0x00F3, "\xC3\xB3"},  // ó
    {0x87, 0x00F2, "\xC3\xB2"},  // ò
    {0x88, 0x00FA, "\xC3\xBA"},  // ú
    {0x89, 0x00F9, "\xC3\xB9"},  // ù
    {0x8A, 0x00D1, "\xC3\x91"},  // Ñ
    {0x8B, 0x00C7, "\xC3\x87"},  // Ç
    {0x8C, 0x015E, "\xC5\x9E"},  // Ş
    {0x8D, 0x00DF, "\xC3\x9F"},  // ß
    {0x8E, 0x00A1, "\xC2\xA1"},  // ¡
    {0x8F, 0x0132, "\xC4\xB2"},  // Ĳ
    {0x90, 0x00E2, "\xC3\xA2"},  // â
    {0x91, 0x00E4, "\xC3\xA4"},  // ä
    {0x92, 0x00EA, "\xC3\xAA"},  // ê
    {0x93, 0x00EB, "\xC3\xAB"},  // ë
    {0x94, 0x00EE, "\xC3\xAE"},  // î
    {0x95, 0x00EF, "\xC3\xAF"},  // ï
    {0x96, 0x00F4, "\xC3\xB4"},  // ô
    {0x97, 0x00F6, "\xC3\xB6"},  // ö
    {0x98, 0x00FB, "\xC3\xBB"},  // û
    {0x99, 0x00FC, "\xC3\xBC"},  // ü
    {0x9A, 0x00F1, "\xC3\xB1"},  // ñ
    {0x9B, 0x00E7, "\xC3\xA7"},  // ç
    {0x9C, 0x015F, "\xC5\x9F"},  // ş
    {0x9D, 0x011F, "\xC4\x9F"},  // ğ
    {0x9E, 0x0131, "\xC4\xB1"},  // ı
    {0x9F, 0x0133, "\xC4\xB3"},  // ĳ
    {0xA0, 0x00AA, "\xC2\xAA"},  // ª
    {0xA1, 0x03B1, "\xCE\xB1"},  // α
    {0xA2, 0x00A9, "\xC2\xA9"},  // ©
    {0xA3, 0x2030, "\xE2\x80\xB0"},  // ‰
    {0xA4, 0x011E, "\xC4\x9E"},  // Ğ
    {0xA5, 0x011B, "\xC4\x95"},  // ě
    {0xA6, 0x0148, "\xC5\x88"},  // ň
    {0xA7, 0x0151, "\xC5\x91"},  // ő
    {0xA8, 0x03C0, "\xCF\x80"},  // π
    {0xA9, 0x20AC, "\xE2\x82\xAC"},  // €
    {0xAA, 0x00A3, "\xE2\x82\xA4"},  // £
    {0xAB, 0x0024, "$"},
    {0xAC, 0x2190, "\xE2\x86\x90"},  // ←
    {0xAD, 0x2191, "\xE2\x86\x91"},  // ↑
    {0xAE, 0x2192, "\xE2\x86\x92"},  // →
    {0xAF, 0x2193, "\xE2\x86\x93"},  // ↓
    {0xB0, 0x00BA, "\xC2\xBA"},  // º
    {0xB1, 0x00B9, "\xC2\xB9"},  // ¹
    {0xB2, 0x00B2, "\xC2\xB2"},  // ²
    {0xB3, 0x00B3, "\xC2\xB3"},  // ³
    {0xB4, 0x00B1, "\xC2\xB1"},  // ±
    {0xB5, 0x0130, "\xC4\xB0"},  // İ
    {0xB6, 0x0144, "\xC5\x84"},  // ń
    {0xB7, 0x0171, "\xC5\xB1"},  // ű
    {0xB8, 0x00B5, "\xC2\xB5"},  // µ
    {0xB9, 0x00BF, "\xC2\xBF"},  // ¿
    {0xBA, 0x00F7, "\xC3\xB7"},  // ÷
    {0xBB, 0x00B0, "\xC2\xB0"},  // °
    {0xBC, 0x00BC, "\xC2\xBC"},  // ¼
    {0xBD, 0x00BD, "\xC2\xBD"},  // ½
    {0xBE, 0x00BE, "\xC2\xBE"},  // ¾
    {0xBF, 0x00A7, "\xC2\xA7"},  // §
    {0xC0, 0x00C1, "\xC3\x81"},  // Á
    {0xC1, 0x00C0, "\xC3\x80"},  // À
    {0xC2, 0x00C9, "\xC3\x89"},  // É
    {0xC3, 0x00C8, "\xC3\x88"},  // È
    {0xC4, 0x00CD, "\xC3\x8D"},  // Í
    {0xC5, 0x00CC, "\xC3\x8C"},  // Ì
    {0xC6, 0x00D3, "\xC3\x93"},  // Ó
    {0xC7, 0x00D2, "\xC3\x92"},  // Ò
    {0xC8, 0x00DA, "\xC3\x9A"},  // Ú
    {0xC9, 0x00D9, "\xC3\x99"},  // Ù
    {0xCA, 0x0158, "\xC5\x98"},  // Ř
    {0xCB, 0x010C, "\xC4\x8C"},  // Č
    {0xCC, 0x0160, "\xC5\xA0"},  // Š
    {0xCD, 0x017D, "\xC5\xBD"},  // Ž
    {0xCE, 0x00D0, "\xC3\x90"},  // Ð
    {0xCF, 0x013F, "\xC4\xBF"},  // Ŀ
    {0xD0, 0x00C2, "\xC3\x82"},  // Â
    {0xD1, 0x00C4, "\xC3\x84"},  // Ä
    {0xD2, 0x00CA, "\xC3\x8A"},  // Ê
    {0xD3, 0x00CB, "\xC3\x8B"},  // Ë
    {0xD4, 0x00CE, "\xC3\x8E"},  // Î
    {0xD5, 0x00CF, "\xC3\x8F"},  // Ï
    {0xD6, 0x00D4, "\xC3\x94"},  // Ô
    {0xD7, 0x00D6, "\xC3\x96"},  // Ö
    {0xD8, 0x00DB, "\xC3\x9B"},  // Û
    {0xD9, 0x00DC, "\xC3\x9C"},  // Ü
    {0xDA, 0x0159, "\xC5\x99"},  // ř
    {0xDB, 0x010D, "\xC4\x8D"},  // č
    {0xDC, 0x0161, "\xC5\xA1"},  // š
    {0xDD, 0x017E, "\xC5\xBE"},  // ž
    {0xDE, 0x0111, "\xC4\x91"},  // đ
    {0xDF, 0x0140, "\xC5\x80"},  // ŀ
    {0xE0, 0x00C3, "\xC3\x83"},  // Ã
    {0xE1, 0x00C5, "\xC3\x85"},  // Å
    {0xE2, 0x00C6, "\xC3\x86"},  // Æ
    {0xE3, 0x0152, "\xC5\x92"},  // Œ
    {0xE4, 0x0177, "\xC5\xB7"},  // ŷ
    {0xE5, 0x00DD, "\xC3\x9D"},  // Ý
    {0xE6, 0x00D5, "\xC3\x95"},  // Õ
    {0xE7, 0x00D8, "\xC3\x98"},  // Ø
    {0xE8, 0x00DE, "\xC3\x9E"},  // Þ
    {0xE9, 0x014A, "\xC5\x8A"},  // Ŋ
    {0xEA, 0x0154, "\xC5\x94"},  // Ŕ
    {0xEB, 0x0106, "\xC4\x86"},  // Ć
    {0xEC, 0x015A, "\xC5\x9A"},  // Ś
    {0xED, 0x0179, "\xC5\xB9"},  // Ź
    {0xEE, 0x0166, "\xC5\xA6"},  // Ŧ
    {0xEF, 0x00F0, "\xC3\xB0"},  // ð
    {0xF0, 0x00E3, "\xC3\xA3"},  // ã
    {0xF1, 0x00E5, "\xC3\xA5"},  // å
    {0xF2, 0x00E6, "\xC3\xA6"},  // æ
    {0xF3, 0x0153, "\xC5\x93"},  // œ
    {0xF4, 0x0175, "\xC5\xB5"},  // ŵ
    {0xF5, 0x00FD, "\xC3\xBD"},  // ý
    {0xF6, 0x00F5, "\xC3\xB5"},  // õ
    {0xF7, 0x00F8, "\xC3\xB8"},  // ø
    {0xF8, 0x00FE, "\xC3\xBE"},  // þ
    {0xF9, 0x014B, "\xC5\x8B"},  // ŋ
    {0xFA, 0x0155, "\xC5\x95"},  // ŕ
    {0xFB, 0x0107, "\xC4\x87"},  // ć
    {0xFC, 0x015B, "\xC5\x9B"},  // ś
    {0xFD, 0x017A, "\xC5\xBA"},  // ź
    {0xFE, 0x0167, "\xC5\xA7"},  // ŧ
};

// 4 control codes, 95 entries for 0x20 to 0x7E and 127 for 0x80 to 0xFE. A row lost or added in an
// edit stops the build here.
static_assert(std::size(kEbuChars) == 226);

// Inverts the table into byte to row number. The fill with -1 is needed because 0 is a real row,
// that of 0x0A; row numbers reach 225, too large for a signed byte. For example 0x20 is row 4, so
// 'A' (0x41) is row 4 + 0x21 = 37.
constexpr std::array<int16_t, 256> MakeByteSlots() {
  std::array<int16_t, 256> slots{};
  for (int16_t& slot : slots) slot = -1;
  for (size_t i = 0; i < std::size(kEbuChars); ++i) slots[kEbuChars[i].byte] = static_cast<int16_t>(i);
  return slots;
}

// Computed at compile time, so byte lookups work from program start, with no initialization call,
// unlike the reverse map.
constexpr std::array<int16_t, 256> kByteSlots = MakeByteSlots();

// The map may be read only after built is true; from then on it is never modified, which is what
// lets several threads read it without a lock.
struct ReverseMap {
  std::once_flag once;
  std::atomic<bool> built{false};
  std::unordered_map<uint16_t, uint8_t> map;
};

// A function-local static is constructed on first use, so callers do not depend on the
// initialization order of other source files.
ReverseMap& Reverse() {
  static ReverseMap reverse;
  return reverse;
}

}  // namespace

// The span views static storage and stays valid for the whole run.
std::span<const EbuChar> EbuCharTable() { return kEbuChars; }

// The uint8_t argument cannot index outside the 256 slots, so no range check is needed.
const EbuChar* FindEbuChar(uint8_t byte) {
  const int16_t slot = kByteSlots[byte];
  return slot < 0 ? nullptr : &kEbuChars[slot];
}

// The flag is tested on each call, but the reference handed out does not change afterwards: a
// caller that got the empty map before the build keeps seeing an empty map and must call again to
// get the filled one. Both maps are static, so the reference never dangles.
const std::unordered_map<uint16_t, uint8_t>& EbuReverseMap() {
  ReverseMap& reverse = Reverse();
  static const std::unordered_map<uint16_t, uint8_t> empty;
  return reverse.built.load(std::memory_order_acquire) ? reverse.map : empty;
}

bool BuildEbuReverseMap() {
  ReverseMap& reverse = Reverse();
  // Concurrent callers wait here until the fill is complete. If an insertion throws, the once flag
  // stays unset and a later call runs the fill again.
  std::call_once(reverse.once, [&reverse] {
    for (const EbuChar& entry : kEbuChars) reverse.map[entry.code_point] = entry.byte;
    // Must follow the loop: set earlier, the flag would let a reader search the map while it is
    // still being inserted into.
    reverse.built.store(true, std::memory_order_release);
  });
  return true;
}

std::vector<uint16_t> DecodeUtf8ToUtf16(std::string_view text) {
  std::vector<uint16_t> units;
  // Enough for any input, since no sequence gives more units than it has bytes: four bytes give at
  // most two units, and each replacement uses up at least one byte.
  units.reserve(text.size());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      units.push_back(lead);
      ++i;
      continue;
    }
    size_t trail;
    // smallest is the lowest value that needs this sequence length; it serves below to reject
    // overlong forms.
    uint32_t value, smallest;
    if (lead >= 0xC0 && lead <= 0xDF) {
      trail = 1, value = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2, value = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      trail = 3, value = lead & 0x07, smallest = 0x10000;
    } else {
      // A stray trail byte (0x80 to 0xBF) or a lead from 0xF8 up; each such byte gives its own
      // replacement character.
      units.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The last trail byte would be at i + trail. With a three-byte lead at index 4 of a 6-byte
    // text, 4 + 2 >= 6 ends the decoding. The check also keeps the reads below inside the text.
    if (i + trail >= size) {  // cut off: the rest of the input is not decoded
      units.push_back(0xFFFD);
      break;
    }
    size_t k = 1;
    for (; k <= trail; ++k) {
      const uint8_t byte = static_cast<uint8_t>(text[i + k]);
      if (byte < 0x80 || byte > 0xBF) break;
      value = (value << 6) | (byte & 0x3F);
    }
    if (k <= trail) {  // a bad trail byte is decoded next
      units.push_back(0xFFFD);
      // Steps over the lead only, so E2 41 42 gives U+FFFD, 'A', 'B' and no readable character is
      // swallowed.
      ++i;
      continue;
    }
    i += trail + 1;
    // The sequence is well formed in its bytes but not in its value, and is consumed whole: C0 80
    // decodes to 0, below 0x80, and gives one U+FFFD for both bytes. Encoded surrogates are
    // refused too, so surrogates in the output come only from the pair branch below.
    if (value < smallest || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
      units.push_back(0xFFFD);
    } else if (value <= 0xFFFF) {
      units.push_back(static_cast<uint16_t>(value));
    } else {
      // U+1F600 becomes 0xF600 here; the top bits 0x3D give 0xD83D and the low ten bits 0x200 give
      // 0xDE00.
      value -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (value >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (value & 0x3FF)));
    }
  }
  return units;
}

namespace {

// The ASCII characters, each the transliteration of its own code.
constexpr std::array<char, 128> MakeAscii() {
  std::array<char, 128> ascii{};
  for (size_t i = 0; i < ascii.size(); ++i) ascii[i] = static_cast<char>(i);
  return ascii;
}

// Gives the one-character views returned by code_point_to_charset storage that outlives the call.
constexpr std::array<char, 128> kAscii = MakeAscii();

// Binary search, so the table must be ascending by code; an unsorted row could be missed.
// lower_bound stops at the first code not below the wanted one, hence the equality test after it.
const TransliterationRow* FindRow(std::span<const TransliterationRow> table, uint32_t code) {
  const auto found = std::lower_bound(table.begin(), table.end(), code,
                                      [](const TransliterationRow& row, uint32_t c) { return row.code < c; });
  return found != table.end() && found->code == code ? &*found : nullptr;
}

}  // namespace

std::string_view code_point_to_charset(uint32_t code) {
  // The view has length 1 and no terminator after it, so its data must not be used as a C string.
  if (code < 0x80) return std::string_view(&kAscii[code], 1);
  // Rows hold 16-bit codes, so nothing above U+FFFF could match.
  if (code > 0xFFFF) return {};
  const TransliterationTables tables = Transliteration();
  if (code < 0x250) {
    // The index runs from 0 to 0x1CF, so the direct table needs 464 entries. U+00E9, for instance,
    // is entry 0x69.
    const char* text = tables.direct[code - 0x80];
    return text == nullptr ? std::string_view() : std::string_view(text);
  }
  // The first table holding the code wins, even if its text is empty; the order matters only for a
  // code present in more than one.
  for (std::span<const TransliterationRow> table : {tables.symbols, tables.letters, tables.accents})
    if (const TransliterationRow* row = FindRow(table, code)) return row->text;
  return {};
}

std::string Utf16ToAscii(std::span<const uint16_t> units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const uint16_t unit = units[i];
    // Only a complete high and low pair is skipped, one unit here and the other by the loop. A
    // lone surrogate goes on to the transliteration like any other unit. The bound on i + 1 guards
    // a high surrogate at the very end.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    out += code_point_to_charset(unit);
  }
  return out;
}

// A character beyond U+FFFF leaves no trace: it decodes to a surrogate pair, which Utf16ToAscii
// drops.
std::string CharsetTableLookup(std::string_view text) { return Utf16ToAscii(DecodeUtf8ToUtf16(text)); }

std::string convert_utf8_to_charset(std::string_view text, bool use_ebu_chars) {
  if (!use_ebu_chars) return CharsetTableLookup(text);
  const std::vector<uint16_t> units = DecodeUtf8ToUtf16(text);
  // Fetched once per text, so one text is never encoded half with the empty map and half with the
  // filled one.
  const std::unordered_map<uint16_t, uint8_t>& reverse = EbuReverseMap();
  std::string out;
  out.reserve(units.size());
  // The map has priority over transliteration, also for ASCII: '$' becomes 0xAB, not 0x24. The
  // euro sign becomes the single byte 0xA9. A unit without a position can add several bytes or
  // none, so the output length can differ from the number of units.
  for (uint16_t unit : units) {
    const auto found = reverse.find(unit);
    if (found != reverse.end()) {
      out += static_cast<char>(found->second);
    } else {
      out += code_point_to_charset(unit);
    }
  }
  return out;
}

// Not an exact inverse of the encoder: transliterated characters come back as their ASCII
// substitutes, and look-alike entries as a different character.
std::string convert_charset_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // The cast matters where char is signed: 0xA9 would otherwise be negative. One byte can add up
  // to three bytes of UTF-8, so the reserved size is only a starting point.
  for (char byte : bytes)
    if (const EbuChar* entry = FindEbuChar(static_cast<uint8_t>(byte))) out += entry->text;
  return out;
}

}  // namespace brelvox
