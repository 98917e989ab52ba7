// The three member procedures that frame every member operation of the
// binding: find the member of the container object, work on a value in
// preparation, then store it. Every primitive is one of these frames around a
// value step; a custom field kind uses them the same way.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "core/json_lookup.h"
#include "core/json_result.h"
#include "params/bind.h"
#include "params/json_values.h"

namespace brelvox {

// "Invalid JSON syntax: waiting for an object but has " + description: a
// container that is neither null nor an object. It carries no path.
CJsonResult NotAnObjectContainer(const JsonValue& container);
// "JSON bad index <index><in><size>", in being " in an array of size ",
// " in a array of size " or " in a vector of size ".
CJsonResult BadIndex(ptrdiff_t index, const char* in, size_t size);
inline constexpr const char* kInAnArray = " in an array of size ";   // fixed-array writers
inline constexpr const char* kInAArray = " in a array of size ";     // fixed-array readers
inline constexpr const char* kInAVector = " in a vector of size ";   // lists
// "Indexing is not possible for checking changes".
CJsonResult IndexingRefused();

// Sets value to a string holding a copy of all bytes of text.
inline void SetJsonText(JsonValue& value, std::string_view text) {
  value.SetString(text.empty() ? "" : text.data(), static_cast<rapidjson::SizeType>(text.size()), JsonAlloc());
}

// Exact: the first member named exactly as the key. Indexed: FindIndexedMember
// (key, else the first key[i]).
enum class MemberLookup { kExact, kIndexed };

namespace member_detail {

template <class Object>
auto Find(Object& object, const char* key, MemberLookup lookup) {
  if (lookup == MemberLookup::kIndexed) return FindIndexedMember(object, key);
  return IndexedMember<decltype(object.MemberBegin())>{object.FindMember(key), -1};
}

inline void Append(JsonValue& object, const char* key, JsonValue& value) {
  object.AddMember(JsonValue(rapidjson::StringRef(key)), value, JsonAlloc());
}

inline bool NullOrEmptyObject(const JsonValue& value) {
  return value.IsNull() || (value.IsObject() && value.ObjectEmpty());
}

}  // namespace member_detail

// The container check of writers and change reports: a null value becomes an
// empty object and BindExistingOnly is cleared from flags (its members are
// all written); false for a value that is neither null nor an object.
inline bool OpenContainer(JsonValue& value, BindFlags& flags) {
  if (value.IsNull()) {
    value.SetObject();
    flags = Without(flags, BindExistingOnly);
    return true;
  }
  return value.IsObject();
}

// Member write. A null target becomes an object (and BindExistingOnly is
// cleared for the step); with BindExistingOnly an absent member is skipped and
// a present one starts the value in preparation as a copy of its value. The
// step's result gets the key as path; on failure the target is left as it
// was. Otherwise an absent member is appended under the key (the name refers
// to the key text, which must outlive the document), a present one (under
// whatever name it was found) is replaced in place, or removed when the value
// is null or an empty object and BindExistingOnly found it holding a value
// (the last member then takes its position).
// step: CJsonResult (JsonValue& prepared, BindFlags flags, ptrdiff_t index),
// index -1 for the whole member.
template <class Step>
CJsonResult WriteJsonMember(JsonValue& target, BindFlags flags, const char* key, MemberLookup lookup, Step&& step) {
  if (!OpenContainer(target, flags)) return NotAnObjectContainer(target);
  auto found = member_detail::Find(target, key, lookup);
  const bool present = found.member != target.MemberEnd();
  JsonValue prepared;
  bool removable = false;
  if (Has(flags, BindExistingOnly)) {
    if (!present) return {};
    if (!found.member->value.IsNull()) {
      prepared.CopyFrom(found.member->value, JsonAlloc());
      removable = true;
    }
  }
  CJsonResult result = step(prepared, flags, found.index);
  result.AddPath(key);
  if (!result.ok) return result;
  if (!present)
    member_detail::Append(target, key, prepared);
  else if (removable && member_detail::NullOrEmptyObject(prepared))
    target.RemoveMember(found.member);
  else
    found.member->value.Swap(prepared);
  return result;
}

// Member read. A null object succeeds (fails with an empty message under
// BindRequired); a non-object fails without path. A missing or null member
// succeeds and changes nothing. The step's result gets the key as path and,
// under BindContinueOnError, a failure becomes a detail of a success.
// step: CJsonResult (const JsonValue& value, ptrdiff_t index).
template <class Step>
CJsonResult ReadJsonMember(const JsonValue& object, BindFlags flags, const char* key, MemberLookup lookup,
                           Step&& step) {
  if (object.IsNull()) return Has(flags, BindRequired) ? CJsonResult::Failed() : CJsonResult();
  if (!object.IsObject()) return NotAnObjectContainer(object);
  auto found = member_detail::Find(object, key, lookup);
  if (found.member == object.MemberEnd() || found.member->value.IsNull()) return {};
  CJsonResult result = step(found.member->value, found.index);
  result.AddPath(key);
  if (Has(flags, BindContinueOnError)) result.KeepFailureAsDetail();
  return result;
}

// Member change report. As the member write, except: an indexed lookup that
// finds key[i] fails with IndexingRefused (no path); with BindExistingOnly an
// absent member is skipped (so the step does not update the previous copy)
// and a present one starts as a copy of its value, null included; the step
// compares and, on a change, updates the previous copy and fills the value in
// preparation; a value left null or an empty object removes a present member.
// step: CJsonResult (JsonValue& prepared, BindFlags flags).
template <class Step>
CJsonResult DiffJsonMember(JsonValue& target, BindFlags flags, const char* key, MemberLookup lookup, Step&& step) {
  if (!OpenContainer(target, flags)) return NotAnObjectContainer(target);
  auto found = member_detail::Find(target, key, lookup);
  const bool present = found.member != target.MemberEnd();
  if (present && !IsMemberNamed(found.member->name, key)) return IndexingRefused();
  JsonValue prepared;
  if (Has(flags, BindExistingOnly)) {
    if (!present) return {};
    prepared.CopyFrom(found.member->value, JsonAlloc());
  }
  CJsonResult result = step(prepared, flags);
  result.AddPath(key);
  if (!result.ok) return result;
  if (member_detail::NullOrEmptyObject(prepared)) {
    if (present) target.RemoveMember(found.member);
  } else if (present) {
    found.member->value.Swap(prepared);
  } else {
    member_detail::Append(target, key, prepared);
  }
  return result;
}

// The value step of a list of element objects: element index alone, or the
// whole list (index -1) as an array in list order. With BindExistingOnly a
// value that is not null is the template of every element: each element
// starts as a copy of it and only the members it names are written. An
// element's failure carries [i] and stops the list unless
// BindContinueOnError keeps it as a detail.
template <class List, class WriteElement>
CJsonResult WriteJsonElementList(JsonValue& value, const List& list, BindFlags flags, ptrdiff_t index,
                                 WriteElement&& writeElement) {
  CJsonResult result;
  if (index >= 0) {
    if (static_cast<size_t>(index) >= list.size()) return BadIndex(index, kInAVector, list.size());
    result.Merge(writeElement(value, list[static_cast<size_t>(index)], flags).AddPathIndex(index));
    if (Has(flags, BindContinueOnError)) result.KeepFailureAsDetail();
    return result;
  }
  const bool templated = Has(flags, BindExistingOnly) && !value.IsNull();
  const BindFlags elementFlags = templated ? flags : Without(flags, BindExistingOnly);
  JsonValue array(rapidjson::kArrayType);
  array.Reserve(static_cast<rapidjson::SizeType>(list.size()), JsonAlloc());
  for (size_t i = 0; i < list.size(); ++i) {
    JsonValue element;
    if (templated) element.CopyFrom(value, JsonAlloc());
    result.Merge(writeElement(element, list[i], elementFlags).AddPathIndex(i));
    if (Has(flags, BindContinueOnError)) result.KeepFailureAsDetail();
    if (!result.ok) return result;
    array.PushBack(element, JsonAlloc());
  }
  value.Swap(array);
  return result;
}

}  // namespace brelvox
