// Member lookup with element addressing, and shape comparison of JSON values.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "core/json.h"

namespace brelvox {

// Reads a member name of the form key[index]: the name (up to its first zero
// byte) must start with the key and "[", then comes a decimal number as the C
// scanner reads it (white space, an optional sign, at least one digit); what
// follows the digits is not examined. A number beyond the index range is held
// at the nearest end of it.
bool ScanIndexedName(std::string_view name, std::string_view key, ptrdiff_t& index);

// Whether a member name stands for the field key: it is the key, or the key
// followed by "[" (an element, "presetlist[0]"), as the readers find members.
inline bool NamesFieldOrElement(std::string_view name, std::string_view key) {
  return name.starts_with(key) && (name.size() == key.size() || name[key.size()] == '[');
}

template <class Iterator>
struct IndexedMember {
  Iterator member;  // the object's member end when nothing matched
  ptrdiff_t index;  // -1: the member named exactly as the key, or nothing found
};

// The member of a JSON object that belongs to a key: the first member named
// exactly as the key (index -1); else the first member, in document order,
// named as the key followed by a bracketed index (that index, which may be
// negative); else the end position and -1. Object is JsonValue or const
// JsonValue and must hold an object.
template <class Object>
auto FindIndexedMember(Object& object, const char* key) -> IndexedMember<decltype(object.MemberBegin())> {
  auto exact = object.FindMember(key);
  if (exact != object.MemberEnd()) return {exact, -1};
  const std::string_view keyText(key);
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    ptrdiff_t index = -1;
    if (ScanIndexedName(std::string_view(it->name.GetString()), keyText, index)) return {it, index};
  }
  return {object.MemberEnd(), -1};
}

// True when a member name is exactly the key (length and bytes).
inline bool IsMemberNamed(const JsonValue& name, const char* key) {
  size_t length = std::strlen(key);
  return name.GetStringLength() == length && std::memcmp(name.GetString(), key, length) == 0;
}

// The same members (found by name, in any order) with values of the same
// types, recursively through objects; arrays, strings and numbers of the same
// type match whatever they hold. False and true are different types.
bool SameJsonShape(const JsonValue& a, const JsonValue& b);
// The object step of SameJsonShape; a and b must be objects.
bool SameJsonMembers(const JsonValue& a, const JsonValue& b);

}  // namespace brelvox
