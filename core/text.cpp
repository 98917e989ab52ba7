#include "core/text.h"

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
    // Skip the lead byte and the continuation bytes that could still belong to it.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t skip = 1;
    unsigned char c = s[0];
    size_t expected = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
    while (skip < expected && skip < text.size() && (s[skip] & 0xC0) == 0x80) {
      // A second byte outside the lead's allowed range ends the subsequence at once.
      if (skip == 1 && ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] > 0x9F) ||
                        (c == 0xF0 && s[1] < 0x90) || (c == 0xF4 && s[1] > 0x8F)))
        break;
      ++skip;
    }
    out.append("\xEF\xBF\xBD");
    text.remove_prefix(skip);
  }
  return out;
}

}  // namespace brelvox
