// A text of fixed capacity for threads that must not allocate: appends past
// the capacity are cut and remembered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brelvox {

class FixedText {
 public:
  static constexpr size_t kCapacity = 512;

  std::string_view view() const { return std::string_view(data_, size_); }
  size_t size() const { return size_; }
  bool cut() const { return cut_; }
  void clear();

  FixedText& Append(std::string_view text);
  FixedText& Append(char c);
  // Decimal, no leading zeros; a minus sign for negative values.
  FixedText& AppendDecimal(int64_t value);
  // At least width digits, filled with zeros on the left.
  FixedText& AppendDecimal(int64_t value, int width);
  // Lower-case hexadecimal, exactly digits digits (1 to 8).
  FixedText& AppendHex(uint32_t value, int digits);
  // The value right-aligned in width places, filled with spaces on the left.
  FixedText& AppendPadded(int64_t value, int width);

 private:
  char data_[kCapacity];
  size_t size_ = 0;
  bool cut_ = false;
};

}  // namespace brelvox
