#include "params/json_values.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

#include "core/no_destructor.h"

namespace brelvox {

std::string DescribeJsonValue(const JsonValue& value) {
  static constexpr const char* kTypeNames[] = {"Null", "False", "True", "Object", "Array", "String", "Number"};
  using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, JsonAllocator>;
  Buffer buffer;
  // A description never fails, so non-finite numbers are written as words.
  rapidjson::Writer<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator, rapidjson::kWriteNanAndInfFlag>
      writer(buffer);
  writer.SetMaxDecimalPlaces(13);
  value.Accept(writer);
  std::string text = kTypeNames[value.GetType()];
  text += " (";
  text.append(buffer.GetString(), buffer.GetSize());
  text += ')';
  return text;
}

namespace {

bool SameString(const JsonValue& a, const JsonValue& b) {
  return a.GetStringLength() == b.GetStringLength() &&
         std::memcmp(a.GetString(), b.GetString(), a.GetStringLength()) == 0;
}

uint64_t NumberPayload(const JsonValue& value) {
  return value.IsInt64() ? static_cast<uint64_t>(value.GetInt64()) : value.GetUint64();
}

JsonValue::ConstMemberIterator FindByName(const JsonValue& object, const JsonValue& name) {
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
    if (SameString(it->name, name)) return it;
  return object.MemberEnd();
}

JsonValue::MemberIterator FindByName(JsonValue& object, const JsonValue& name) {
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
    if (SameString(it->name, name)) return it;
  return object.MemberEnd();
}

}  // namespace

bool JsonValuesEqual(const JsonValue& a, const JsonValue& b) {
  if (a.GetType() != b.GetType()) return false;
  switch (a.GetType()) {
    case rapidjson::kStringType:
      return SameString(a, b);
    case rapidjson::kNumberType:
      if (a.IsDouble() || b.IsDouble()) {
        double x = a.GetDouble(), y = b.GetDouble();
        return x >= y && x <= y;
      }
      return NumberPayload(a) == NumberPayload(b);
    case rapidjson::kArrayType:
      if (a.Size() != b.Size()) return false;
      for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
        if (!JsonValuesEqual(a[i], b[i])) return false;
      return true;
    case rapidjson::kObjectType:
      if (a.MemberCount() != b.MemberCount()) return false;
      for (auto it = a.MemberBegin(); it != a.MemberEnd(); ++it) {
        auto match = FindByName(b, it->name);
        if (match == b.MemberEnd() || !JsonValuesEqual(it->value, match->value)) return false;
      }
      return true;
    default:
      return true;
  }
}

CJsonResult MergeJsonValue(const JsonValue& source, JsonValue& target) {
  if (!source.IsObject() || !target.IsObject()) {
    target.CopyFrom(source, JsonAlloc());
    return {};
  }
  for (auto it = source.MemberBegin(); it != source.MemberEnd(); ++it) {
    auto match = FindByName(target, it->name);
    if (match == target.MemberEnd())
      target.AddMember(JsonValue(it->name, JsonAlloc()), JsonValue(it->value, JsonAlloc()), JsonAlloc());
    else
      MergeJsonValue(it->value, match->value);
  }
  return {};
}

CJsonResult DiffJsonValue(JsonValue& output, const JsonValue& current, JsonValue& previous) {
  auto replace = [&] {
    output.CopyFrom(current, JsonAlloc());
    previous.CopyFrom(current, JsonAlloc());
    return CJsonResult();
  };
  if (current.GetType() != previous.GetType()) {
    if (!current.IsObject()) return replace();
  } else if (!current.IsObject()) {
    return JsonValuesEqual(current, previous) ? CJsonResult() : replace();
  } else if (JsonValuesEqual(current, previous)) {
    return {};
  }
  // Object report: only the members that changed.
  output.SetObject();
  for (auto it = current.MemberBegin(); it != current.MemberEnd(); ++it) {
    JsonValue report;
    JsonValue* before = nullptr;
    if (previous.IsObject()) {
      auto match = FindByName(previous, it->name);
      if (match != previous.MemberEnd()) before = &match->value;
    }
    if (before) {
      CJsonResult result = DiffJsonValue(report, it->value, *before);
      if (!result.ok) return result;
    } else {
      report.CopyFrom(it->value, JsonAlloc());
    }
    if (!report.IsNull()) output.AddMember(JsonValue(it->name, JsonAlloc()), report, JsonAlloc());
  }
  if (output.ObjectEmpty()) output.SetNull();
  previous.CopyFrom(current, JsonAlloc());
  return {};
}

const JsonValue& JsonMemberOrNull(const JsonValue& value, const char* name) {
  static NoDestructor<const JsonValue> null;
  if (value.IsObject()) {
    auto it = value.FindMember(name);
    if (it != value.MemberEnd()) return it->value;
  }
  return *null;
}

CJsonResult ReadJsonRaw(const JsonValue& source, JsonValue& field, BindFlags flags) {
  if (Has(flags, BindMergeRaw) && field.IsObject()) return MergeJsonValue(source, field);
  field.CopyFrom(source, JsonAlloc());
  return {};
}

CJsonResult WriteJsonRaw(JsonValue& output, const JsonValue& field, JsonValue& previous, BindFlags) {
  return DiffJsonValue(output, field, previous);
}

}  // namespace brelvox
