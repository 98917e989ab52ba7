/*
 * All text enters through the string_view Append, which copies what still fits and marks the rest
 * as cut, so the other methods hold no capacity checks. Numbers are formatted in a local buffer
 * first, then sign, fill and digits follow as separate appends, so a cut can fall inside a number.
 */
#include "core/fixed_text.h"

#include <charconv>
#include <cstring>

namespace brelvox {

void FixedText::clear() {
  size_ = 0;
  cut_ = false;
}

FixedText& FixedText::Append(std::string_view text) {
  size_t n = text.size();
  // Comparing with the remaining room cannot wrap, as size_ never exceeds kCapacity. With 510
  // bytes stored, a text of 5 adds 2 and sets cut_.
  if (n > kCapacity - size_) {
    n = kCapacity - size_;
    cut_ = true;
  }
  std::memcpy(data_ + size_, text.data(), n);
  size_ += n;
  return *this;
}

FixedText& FixedText::Append(char c) { return Append(std::string_view(&c, 1)); }

FixedText& FixedText::AppendDecimal(int64_t value) { return AppendDecimal(value, 1); }

FixedText& FixedText::AppendDecimal(int64_t value, int width) {
  char digits[24];
  const bool negative = value < 0;
  // Magnitude in unsigned arithmetic, so the smallest value prints too.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const auto result = std::to_chars(digits, digits + sizeof digits, magnitude);
  if (negative) Append('-');
  // The sign is not counted in width: -7 at width 3 gives "-007".
  for (int i = static_cast<int>(result.ptr - digits); i < width; ++i) Append('0');
  return Append(std::string_view(digits, result.ptr - digits));
}

FixedText& FixedText::AppendHex(uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  char text[8];
  if (digits < 1) digits = 1;
  if (digits > 8) digits = 8;
  // Fills from the lowest hex digit backwards, so higher digits are dropped: 0x1234 with 2 digits
  // gives "34".
  for (int i = digits - 1; i >= 0; --i) {
    text[i] = kHex[value & 0xFu];
    value >>= 4;
  }
  return Append(std::string_view(text, digits));
}

FixedText& FixedText::AppendPadded(int64_t value, int width) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  // Here the minus sign counts as a place: -7 at width 4 gets two blanks.
  for (int i = static_cast<int>(result.ptr - digits); i < width; ++i) Append(' ');
  return Append(std::string_view(digits, result.ptr - digits));
}

}  // namespace brelvox
