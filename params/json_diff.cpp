/*
 * Builds change reports: each function compares a current value with the caller's previous copy
 * and, when they differ, puts the current one into the target under its key. Most go through
 * DiffValue, which runs three callbacks inside DiffJsonMember: compare, write, then update the
 * copy. Because the copy is brought up to date, a second call with the same value finds no
 * difference, except for NaN. The caller owns the copies and must keep them between reports.
 */
#include <algorithm>

#include "params/json_member.h"
#include "params/json_primitives.h"

namespace brelvox {

namespace {

// The change report of one member: when differs() holds, update() brings the
// previous copy up to date and write() fills the value in preparation.
template <class Differs, class Write, class Update>
CJsonResult DiffValue(JsonValue& target, BindFlags flags, const char* key, MemberLookup lookup, Differs&& differs,
                      Write&& write, Update&& update) {
  return DiffJsonMember(target, flags, key, lookup, [&](JsonValue& prepared, BindFlags) {
    if (differs()) {
      // The copy is updated last: if write throws, previous still holds the old value and the
      // difference is found again next time.
      write(prepared);
      update();
    }
    return CJsonResult();
  });
}

// Callers name T explicitly because it cannot be deduced from a lambda passed for a function
// pointer. That conversion also requires the lambda to capture nothing.
template <class T>
CJsonResult DiffScalar(JsonValue& target, BindFlags flags, const char* key, const T& current, T& previous,
                       void (*set)(JsonValue&, const T&)) {
  return DiffValue(
      target, flags, key, MemberLookup::kExact, [&] { return !(current == previous); },
      [&](JsonValue& v) { set(v, current); }, [&] { previous = current; });
}

// Whole arrays of numbers or booleans from a sequence.
template <class Sequence, class Element>
void SetArray(JsonValue& value, const Sequence& sequence, Element&& element) {
  // Makes the value an array even for an empty sequence, which is thus written as [] and not as
  // null.
  value.SetArray();
  value.Reserve(static_cast<rapidjson::SizeType>(sequence.size()), JsonAlloc());
  for (size_t i = 0; i < sequence.size(); ++i) {
    // A new item is needed in each round, since PushBack moves the value into the array and leaves
    // the source null.
    JsonValue item;
    element(item, sequence[i]);
    value.PushBack(item, JsonAlloc());
  }
}

template <class Sequence>
void SetNumberArray(JsonValue& value, const Sequence& sequence, const NumberRange& range) {
  // A named local, so it lives until the last element is written; a temporary would end before the
  // loop starts.
  JsonNumberRun run;
  SetArray(value, sequence, [&](JsonValue& item, double x) { item.SetDouble(RoundJsonNumber(x, range)); });
}

// Same length and elements equal by ==: a NaN is never equal, 0 equals -0.
template <class A, class B>
bool SameElements(const A& a, const B& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

CJsonResult DiffJsonBool(JsonValue& target, BindFlags flags, const char* key, bool current, bool& previous) {
  return DiffScalar<bool>(target, flags, key, current, previous, [](JsonValue& v, const bool& c) { v.SetBool(c); });
}

CJsonResult DiffJsonInt(JsonValue& target, BindFlags flags, const char* key, int32_t current, int32_t& previous) {
  return DiffScalar<int32_t>(target, flags, key, current, previous,
                             [](JsonValue& v, const int32_t& c) { v.SetInt(c); });
}

CJsonResult DiffJsonSize(JsonValue& target, BindFlags flags, const char* key, int32_t current, int32_t& previous) {
  return DiffJsonInt(target, flags, key, current, previous);
}

CJsonResult DiffJsonDouble(JsonValue& target, BindFlags flags, const char* key, double current, double& previous,
                           const NumberRange& range) {
  // Compares the unrounded numbers: going from 1.001 to 1.002 at two decimals is a change,
  // although both round to 1. Written as a negated == so that a NaN counts as different on every
  // call.
  return DiffValue(
      target, flags, key, MemberLookup::kExact, [&] { return !(current == previous); },
      [&](JsonValue& v) { WriteJsonNumber(v, current, range); }, [&] { previous = current; });
}

CJsonResult DiffJsonString(JsonValue& target, BindFlags flags, const char* key, std::string_view current,
                           std::string& previous) {
  // The assignment copies the characters, so previous does not depend on the buffer that current
  // views.
  return DiffValue(
      target, flags, key, MemberLookup::kExact, [&] { return current != previous; },
      [&](JsonValue& v) { SetJsonText(v, current); }, [&] { previous.assign(current); });
}

CJsonResult DiffJsonEnum(JsonValue& target, BindFlags flags, const char* key, int32_t current, int32_t& previous,
                         const EnumTexts& texts) {
  // The integers are compared, not their texts, so the text is looked up only for a changed value.
  return DiffValue(
      target, flags, key, MemberLookup::kExact, [&] { return current != previous; },
      [&](JsonValue& v) { SetJsonText(v, EnumTextOf(current, texts)); }, [&] { previous = current; });
}

CJsonResult DiffJsonStringVector(JsonValue& target, BindFlags flags, const char* key,
                                 const std::vector<std::string>& current, std::vector<std::string>& previous) {
  // Any difference, be it one element or the length, reports the whole list; the report does not
  // say which elements changed.
  return DiffValue(
      target, flags, key, MemberLookup::kIndexed, [&] { return !SameElements(current, previous); },
      [&](JsonValue& v) { SetArray(v, current, [](JsonValue& item, const std::string& s) { SetJsonText(item, s); }); },
      [&] { previous = current; });
}

CJsonResult DiffJsonDoubleVector(JsonValue& target, BindFlags flags, const char* key,
                                 const std::vector<double>& current, std::vector<double>& previous,
                                 const NumberRange& range) {
  // Elements are compared before rounding, so a change too small to show in the written decimals
  // still reports the list, and previous takes the exact values.
  return DiffValue(
      target, flags, key, MemberLookup::kIndexed, [&] { return !SameElements(current, previous); },
      [&](JsonValue& v) { SetNumberArray(v, current, range); },
      [&] { previous = current; });
}

CJsonResult DiffJsonNumberArray(JsonValue& target, BindFlags flags, const char* key,
                                std::span<const double> current, std::span<double> previous,
                                const NumberRange& range) {
  // Both spans must have the same length. The copy writes current.size() elements into previous,
  // which a span cannot enlarge, unlike the vectors above.
  return DiffValue(
      target, flags, key, MemberLookup::kIndexed, [&] { return !SameElements(current, previous); },
      [&](JsonValue& v) { SetNumberArray(v, current, range); },
      [&] { std::copy(current.begin(), current.end(), previous.begin()); });
}

CJsonResult DiffJsonBoolArray(JsonValue& target, BindFlags flags, const char* key, std::span<const bool> current,
                              std::span<bool> previous) {
  // Needs spans of equal length for the same reason as the number array.
  return DiffValue(
      target, flags, key, MemberLookup::kIndexed, [&] { return !SameElements(current, previous); },
      [&](JsonValue& v) { SetArray(v, current, [](JsonValue& item, bool b) { item.SetBool(b); }); },
      [&] { std::copy(current.begin(), current.end(), previous.begin()); });
}

CJsonResult DiffJsonRawMember(JsonValue& target, BindFlags flags, const char* key, const JsonValue& current,
                              JsonValue& previous) {
  // Bypasses DiffValue: WriteJsonRaw receives both values, and previous as a mutable reference, so
  // nothing is compared or updated here. It gets the flags handed in by the member frame, f,
  // rather than the caller's own word.
  return DiffJsonMember(target, flags, key, MemberLookup::kExact, [&](JsonValue& prepared, BindFlags f) {
    return WriteJsonRaw(prepared, current, previous, f);
  });
}

}  // namespace brelvox
