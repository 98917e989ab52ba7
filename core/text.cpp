/*
 * Validates, decodes, repairs and cuts text whose working form is UTF-8. WellFormedUtf8Prefix
 * recognises one sequence at a time, and the checking, repairing and widening loops advance by its
 * result; the last two fall back on IllFormedUtf8Prefix when it returns 0. Code-page input goes
 * through UTF-16 and then WideToUtf8, which makes the final surrogate check, while UTF-8 input is
 * only checked and copied. Counting and character-wise cutting test just the top two bits of a
 * byte, so they accept ill-formed text too.
 */
#include "core/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace brelvox {

size_t WellFormedUtf8Prefix(std::string_view text) {
  if (text.empty()) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;       // no overlongs
    if (c == 0xED) high = 0x9F;      // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;       // no overlongs
    if (c == 0xF4) high = 0x8F;      // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Checked before s[1] is read, since the view may end right after the lead byte.
  if (n < length) return 0;
  if (s[1] < low || s[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if ((s[i] & 0xC0) != 0x80) return 0;
  return length;
}

bool IsWellFormedUtf8(std::string_view text) {
  while (!text.empty()) {
    size_t length = WellFormedUtf8Prefix(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

namespace {

// Length of the maximal ill-formed subsequence at the start of text (which
// has no well-formed prefix): the lead byte and the continuation bytes that
// could still belong to it.
size_t IllFormedUtf8Prefix(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t skip = 1;
  unsigned char c = s[0];
  // Bytes that cannot lead a sequence get 1, so they are skipped alone. E2 82 41 gives 2 and
  // leaves the 41 to be read as a letter; ED A0 80 gives 1, and its other two bytes then count as
  // one subsequence each.
  size_t expected = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
  while (skip < expected && skip < text.size() && (s[skip] & 0xC0) == 0x80) {
    // A second byte outside the lead's allowed range ends the subsequence at once.
    if (skip == 1 && ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] > 0x9F) || (c == 0xF0 && s[1] < 0x90) ||
                      (c == 0xF4 && s[1] > 0x8F)))
      break;
    ++skip;
  }
  return skip;
}

// The code point of a well-formed sequence of the given length.
char32_t DecodeUtf8(const unsigned char* s, size_t length) {
  if (length == 1) return s[0];
  // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. For E2
  // 82 AC the value is 2, then 0x82, then 0x20AC.
  char32_t value = s[0] & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) value = (value << 6) | (s[i] & 0x3F);
  return value;
}

void AppendUtf16(std::u16string& out, char32_t value) {
  if (value < 0x10000) {
    out.push_back(static_cast<char16_t>(value));
  } else {
    // U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D. The lower ten bits, 0x200,
    // give DE00; they need no subtraction because 0x10000 has none of them set.
    out.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (value >> 18)));
    out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

// iconv's name for a code page number; empty when there is none.
std::string CodePageName(uint32_t codePage) {
  switch (codePage) {
    case 0: return "CP1252";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 50220: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    default: break;
  }
  if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
  if (codePage < 100000) return "CP" + std::to_string(codePage);
  return {};
}

// Converts bytes in the code page to UTF-16 through iconv, failing on any
// byte sequence that is invalid or cut short.
bool IconvToWide(std::string_view data, uint32_t codePage, std::u16string& wide) {
  std::string name = CodePageName(codePage);
  if (name.empty()) return false;
  iconv_t converter = iconv_open("UTF-16LE", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  // Four bytes of room per input byte, plus some for the final flush. If this is still too small,
  // iconv fails and so does the conversion, without writing past the end.
  std::vector<char> buffer(data.size() * 4 + 16);
  char* in = const_cast<char*>(data.data());
  size_t inLeft = data.size();
  char* out = buffer.data();
  size_t outLeft = buffer.size();
  // The first call stops at invalid or incomplete input; the second, with null input, writes out
  // anything the converter still holds for a stateful encoding. It runs only when all input was
  // consumed.
  bool ok = iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 &&
            iconv(converter, nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1);
  iconv_close(converter);
  if (!ok) return false;
  size_t bytes = buffer.size() - outLeft;
  wide.resize(bytes / 2);
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(static_cast<unsigned char>(buffer[2 * i]) |
                                    (static_cast<unsigned char>(buffer[2 * i + 1]) << 8));
  return true;
}

}  // namespace

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t length = WellFormedUtf8Prefix(text);
    if (length > 0) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    out.append("\xEF\xBF\xBD");
    text.remove_prefix(IllFormedUtf8Prefix(text));
  }
  return out;
}

bool DecodeToUtf8(std::string_view input, std::string& output, size_t offset, uint32_t codePage) {
  // An offset equal to the size passes and selects an empty range; a larger one would make substr
  // throw.
  if (offset > input.size()) return false;
  const std::string_view data = input.substr(offset);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  std::u16string wide;
  switch (codePage) {
    case 1200:
    case 1201: {
      if (n % 2 != 0) return false;
      if (n == 0) break;
      wide.resize(n / 2);
      const bool little = codePage == 1200;
      for (size_t i = 0; i < wide.size(); ++i) {
        unsigned first = bytes[2 * i], second = bytes[2 * i + 1];
        wide[i] = static_cast<char16_t>(little ? first | (second << 8) : (first << 8) | second);
      }
      break;
    }
    case 12000:
    case 12001: {
      if (n % 4 != 0) return false;
      if (n == 0) break;
      // Each four input bytes yield at most two units, hence n / 2.
      wide.reserve(n / 2);
      const bool little = codePage == 12000;
      for (size_t i = 0; i < n; i += 4) {
        const unsigned char* b = bytes + i;
        char32_t value = little ? b[0] | (b[1] << 8) | (b[2] << 16) | (char32_t(b[3]) << 24)
                                : (char32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
        // AppendUtf16 would store a surrogate value as a lone unit, which could pair up with its
        // neighbour into a different character, so it is refused here.
        if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return false;
        AppendUtf16(wide, value);
      }
      break;
    }
    case 65001:
      if (!IsWellFormedUtf8(data)) return false;
      output.assign(data);
      return true;
    default:
      if (n == 0) break;
      if (!IconvToWide(data, codePage, wide)) return false;
      break;
  }
  // WideToUtf8 refuses a count of 0, so empty results are answered here. The second test covers
  // input made only of shift sequences, which convert to no characters.
  if (n == 0 || wide.empty()) {
    output.clear();
    return true;
  }
  return WideToUtf8(wide.data(), wide.size(), output);
}

bool WideToUtf8(const char16_t* text, size_t count, std::string& output) {
  if (count == 0) return false;
  std::string out;
  // A single unit needs at most three bytes and a pair four, so three per unit is enough.
  out.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= count || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The increment consumes the low
      // half, so the loop goes on after the pair.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
    AppendUtf8(out, unit);
  }
  // Assigned only once the whole text has passed, which keeps output unchanged on failure.
  output = std::move(out);
  return true;
}

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  while (!text.empty()) {
    size_t length = WellFormedUtf8Prefix(text);
    if (length > 0) {
      AppendUtf16(wide, DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), length));
    } else {
      wide.push_back(u'\xFFFD');
      length = IllFormedUtf8Prefix(text);
    }
    text.remove_prefix(length);
  }
  return wide;
}

std::string GetWin32ErrorText(uint32_t code) {
  int number = code == 0 ? errno : static_cast<int>(code);
  const char* text = strerrordesc_np(number);
  if (!text) return {};
  std::string_view view(text);
  return std::string(view.substr(0, view.find('\r')));
}

size_t Utf8Length(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string Utf8Truncate(std::string_view text, size_t maxBytes) {
  if (maxBytes >= text.size()) return std::string(text);
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  // text[cut] is the first byte dropped; a continuation byte there means the cut splits a
  // character. With 61 E2 82 AC and maxBytes 3, cut goes 3, 2, 1 and only the 61 stays.
  size_t cut = maxBytes;
  while (cut > 0 && continuation(cut)) --cut;
  return std::string(text.substr(0, cut));
}

std::string TruncateText(std::string_view text, uint32_t maxBytes) {
  return std::string(text.substr(0, maxBytes));
}

std::string Utf8Substr(std::string_view text, uint32_t skip, uint32_t take) {
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  size_t pos = 0;
  for (uint32_t s = 0; s < skip; ++s) {
    while (pos < text.size() && continuation(pos)) ++pos;
    if (pos == text.size()) return {};
    ++pos;
    while (pos < text.size() && continuation(pos)) ++pos;
  }
  if (pos == text.size()) return {};
  const size_t begin = pos;
  while (take > 0 && pos < text.size()) {
    // Only bytes that start a character use up take, so the loop can stop right after one, and the
    // loop below adds its continuation bytes. For 61 C3 A9 62 with skip 1 and take 1, pos stops at
    // 2, then reaches 3, giving C3 A9.
    if (!continuation(pos)) --take;
    ++pos;
  }
  while (pos < text.size() && continuation(pos)) ++pos;
  return std::string(text.substr(begin, pos - begin));
}

}  // namespace brelvox
