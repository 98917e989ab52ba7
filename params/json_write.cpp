/*
 * Writes typed values as members of a JSON object. Scalars go through WriteScalar and lists
 * through WriteSequence; both wrap the value in a callback and hand it to WriteJsonMember, which
 * calls it with the JSON value to fill. Scalars ask for an exact key, while lists ask for a lookup
 * that can also deliver an element index. Everything answers with a CJsonResult, built with false
 * and a message on failure. Factory presets go through the record and list operations instead.
 */
#include "params/json_member.h"
#include "params/json_primitives.h"
#include "params/preset_fields.h"

namespace brelvox {

// A container holding the number 2.5 gives a message that ends in "but has Number (2.5)".
CJsonResult NotAnObjectContainer(const JsonValue& container) {
  CJsonResult result(false);
  result.message << "Invalid JSON syntax: waiting for an object but has " << DescribeJsonValue(container);
  return result;
}

// The text in is streamed between the two numbers as it stands, so it must bring its own spaces:
// index 7 and size 3 give "JSON bad index 7", then in, then "3".
CJsonResult BadIndex(ptrdiff_t index, const char* in, size_t size) {
  CJsonResult result(false);
  result.message << "JSON bad index " << index << in << size;
  return result;
}

CJsonResult IndexingRefused() {
  CJsonResult result(false);
  result.message << "Indexing is not possible for checking changes";
  return result;
}

namespace {

// A scalar member: exact name, a value step that cannot fail.
template <class Set>
CJsonResult WriteScalar(JsonValue& target, BindFlags flags, const char* key, Set&& set) {
  // Flags and index are ignored because a scalar has no elements. The step captures locals by
  // reference, so it has to run before WriteJsonMember returns.
  return WriteJsonMember(target, flags, key, MemberLookup::kExact, [&](JsonValue& prepared, BindFlags, ptrdiff_t) {
    set(prepared);
    return CJsonResult();
  });
}

// An array or list member: the whole sequence, or element index alone. An
// element write cannot fail for texts, numbers and booleans.
template <class Element>
CJsonResult WriteSequence(JsonValue& target, BindFlags flags, const char* key, size_t size, const char* in,
                          Element&& element) {
  return WriteJsonMember(target, flags, key, MemberLookup::kIndexed,
                         [&](JsonValue& prepared, BindFlags, ptrdiff_t index) {
                           if (index >= 0) {
                             // The index is known to be non-negative here; casting a negative one
                             // would give a huge size_t. With size 3, index 2 is written and index
                             // 3 fails before prepared is touched.
                             if (static_cast<size_t>(index) >= size) return BadIndex(index, in, size);
                             element(prepared, static_cast<size_t>(index));
                             return CJsonResult();
                           }
                           // SetArray drops whatever prepared held, so old elements do not stay in
                           // front of the new ones. An empty list ends as [].
                           prepared.SetArray();
                           prepared.Reserve(static_cast<rapidjson::SizeType>(size), JsonAlloc());
                           for (size_t i = 0; i < size; ++i) {
                             JsonValue value;
                             element(value, i);
                             // PushBack moves the element into the array and leaves value null,
                             // which is why each round starts with a fresh one.
                             prepared.PushBack(value, JsonAlloc());
                           }
                           return CJsonResult();
                         });
}

}  // namespace

CJsonResult WriteJsonBool(JsonValue& target, BindFlags flags, const char* key, bool value) {
  return WriteScalar(target, flags, key, [&](JsonValue& v) { v.SetBool(value); });
}

CJsonResult WriteJsonDouble(JsonValue& target, BindFlags flags, const char* key, double value,
                            const NumberRange& range) {
  return WriteScalar(target, flags, key, [&](JsonValue& v) { WriteJsonNumber(v, value, range); });
}

CJsonResult WriteJsonInt(JsonValue& target, BindFlags flags, const char* key, int32_t value) {
  return WriteScalar(target, flags, key, [&](JsonValue& v) { v.SetInt(value); });
}

CJsonResult WriteJsonSize(JsonValue& target, BindFlags flags, const char* key, int32_t value) {
  return WriteJsonInt(target, flags, key, value);
}

CJsonResult WriteJsonString(JsonValue& target, BindFlags flags, const char* key, std::string_view value) {
  return WriteScalar(target, flags, key, [&](JsonValue& v) { SetJsonText(v, value); });
}

// The member holds the text found for the number, not the number itself.
CJsonResult WriteJsonEnum(JsonValue& target, BindFlags flags, const char* key, int32_t value,
                          const EnumTexts& texts) {
  return WriteJsonString(target, flags, key, EnumTextOf(value, texts));
}

CJsonResult WriteJsonStringVector(JsonValue& target, BindFlags flags, const char* key,
                                  const std::vector<std::string>& list) {
  return WriteSequence(target, flags, key, list.size(), kInAVector,
                       [&](JsonValue& v, size_t i) { SetJsonText(v, list[i]); });
}

CJsonResult WriteJsonDoubleVector(JsonValue& target, BindFlags flags, const char* key,
                                  const std::vector<double>& list, const NumberRange& range) {
  // Nothing refers to run by name; what counts is its lifetime, which spans the writing of all
  // elements.
  JsonNumberRun run;
  return WriteSequence(target, flags, key, list.size(), kInAVector,
                       [&](JsonValue& v, size_t i) { v.SetDouble(RoundJsonNumber(list[i], range)); });
}

CJsonResult WriteJsonNumberArray(JsonValue& target, BindFlags flags, const char* key,
                                 std::span<const double> values, const NumberRange& range) {
  JsonNumberRun run;
  return WriteSequence(target, flags, key, values.size(), kInAnArray,
                       [&](JsonValue& v, size_t i) { v.SetDouble(RoundJsonNumber(values[i], range)); });
}

// The span needs real bool storage; a std::vector<bool> does not convert to it because it packs
// its elements.
CJsonResult WriteJsonBoolArray(JsonValue& target, BindFlags flags, const char* key, std::span<const bool> values) {
  return WriteSequence(target, flags, key, values.size(), kInAnArray,
                       [&](JsonValue& v, size_t i) { v.SetBool(values[i]); });
}

// A copy, since value is const and stays with the caller.
CJsonResult WriteJsonAccountExtra(JsonValue& target, BindFlags flags, const char* key, const JsonValue& value) {
  return WriteScalar(target, flags, key, [&](JsonValue& v) { v.CopyFrom(value, JsonAlloc()); });
}

CJsonResult WriteJsonFactoryPresetInfo(JsonValue& value, const FactoryPresetInfo& info, BindFlags flags) {
  return WriteJsonRecord(value, info, flags);
}

// Passing the single-preset writer gives list elements the same form as a preset written alone.
CJsonResult WriteJsonFactoryList(JsonValue& value, const std::vector<FactoryPresetInfo>& list, BindFlags flags,
                                 ptrdiff_t index) {
  return WriteJsonElementList(value, list, flags, index, WriteJsonFactoryPresetInfo);
}

}  // namespace brelvox

namespace brelvox {

// The result is one character longer than source and so differs from it: "abc" gives "abc!", an
// empty text gives "!". Building it in a local first lets source and target be the same string.
void MakeAllDifferentHelper(const std::string& source, std::string& target) {
  std::string different = source;
  different.push_back('!');
  target = std::move(different);
}

}  // namespace brelvox
