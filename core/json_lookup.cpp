/*
 * Reads the bracketed index of a member name by hand, and compares JSON objects by member names
 * and value types. The two comparison functions split the work: SameJsonShape accepts any pair of
 * values and hands objects to SameJsonMembers, which calls itself for nested objects.
 */
#include "core/json_lookup.h"

#include <cstdint>
#include <limits>

namespace brelvox {

namespace {

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

bool ScanIndexedName(std::string_view name, std::string_view key, ptrdiff_t& index) {
  // The size test comes first, so that name[key.size()] exists when it is read.
  if (name.size() <= key.size() || name.substr(0, key.size()) != key || name[key.size()] != '[') return false;
  size_t i = key.size() + 1;
  while (i < name.size() && IsCSpace(name[i])) ++i;
  bool negative = false;
  if (i < name.size() && (name[i] == '+' || name[i] == '-')) negative = name[i++] == '-';
  // Every failing return leaves index untouched; FindIndexedMember still resets it for each name.
  if (i >= name.size() || name[i] < '0' || name[i] > '9') return false;
  // Accumulate the magnitude, held at the largest value the index can take.
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max()) + 1;
  uint64_t magnitude = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(name[i] - '0');
    // The test runs before the multiplication, so the product cannot wrap. Once held at kLimit,
    // the magnitude stays there through all further digits.
    magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
  }
  // kLimit is one above the largest ptrdiff_t and so has no positive counterpart; the minimum is
  // therefore given directly instead of by negation. For the key "a", the name "a[ -3x" gives -3.
  if (negative)
    index = magnitude == kLimit ? std::numeric_limits<ptrdiff_t>::min() : -static_cast<ptrdiff_t>(magnitude);
  else
    index = magnitude >= kLimit ? std::numeric_limits<ptrdiff_t>::max() : static_cast<ptrdiff_t>(magnitude);
  return true;
}

bool SameJsonShape(const JsonValue& a, const JsonValue& b) {
  if (a.GetType() != b.GetType()) return false;
  return !a.IsObject() || SameJsonMembers(a, b);
}

bool SameJsonMembers(const JsonValue& a, const JsonValue& b) {
  // With equal counts, looking up a's members in b is enough when names are unique. FindMember
  // returns the first match, so a repeated name in a is compared with the same member of b each
  // time.
  if (a.MemberCount() != b.MemberCount()) return false;
  for (auto it = a.MemberBegin(); it != a.MemberEnd(); ++it) {
    // Names are compared as zero-terminated texts.
    auto match = b.FindMember(it->name.GetString());
    if (match == b.MemberEnd() || match->value.GetType() != it->value.GetType()) return false;
    if (it->value.IsObject() && !SameJsonMembers(it->value, match->value)) return false;
  }
  return true;
}

}  // namespace brelvox
