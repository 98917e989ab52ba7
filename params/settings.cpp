#include <cctype>
#include <string_view>
#include <utility>

#include "params/json_member.h"
#include "params/json_values.h"
#include "params/settings_fields.h"
#include "params/settings_json.h"

namespace brelvox {

namespace {

// The password as written for the flags.
std::string_view ShownPassword(const std::string& password, BindFlags flags) {
  if (Has(flags, BindFileForm) || password.empty()) return password;
  return kPasswordMarker;
}

// Where the password of a URL's user information lies in path, or npos.
std::pair<size_t, size_t> UrlPasswordSpan(std::string_view path) {
  constexpr size_t npos = std::string_view::npos;
  const size_t scheme = path.find("://");
  if (scheme == 0 || scheme == npos) return {npos, 0};
  for (size_t i = 0; i < scheme; ++i) {
    const char c = path[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {npos, 0};
  }
  const size_t start = scheme + 3;
  const size_t end = path.find_first_of("/?#", start);
  const std::string_view authority = path.substr(start, end == npos ? npos : end - start);
  const size_t at = authority.rfind('@');
  const size_t colon = authority.find(':');
  if (at == npos || colon == npos || colon > at) return {npos, 0};
  return {start + colon + 1, at - colon - 1};
}

// The path as written for the flags: a URL password shows as the marker.
std::string ShownPath(const std::string& path, BindFlags flags) {
  const auto [offset, length] = UrlPasswordSpan(path);
  if (Has(flags, BindFileForm) || offset == std::string_view::npos || length == 0) return path;
  std::string shown = path;
  shown.replace(offset, length, kPasswordMarker);
  return shown;
}

// A change of a text reported in the form shown(text, flags) gives.
template <class Shown>
CJsonResult DiffShownText(JsonValue& target, BindFlags flags, const char* key, const std::string& current,
                          std::string& previous, Shown shown) {
  return DiffJsonMember(target, flags, key, MemberLookup::kExact, [&](JsonValue& prepared, BindFlags f) {
    if (current != previous) {
      SetJsonText(prepared, shown(current, f));
      previous = current;
    }
    return CJsonResult();
  });
}

// An element of the alternative-frequency list and its index on the path.
CJsonResult WriteAfElement(JsonValue& element, const RdsAfEntry& entry, BindFlags flags, size_t index) {
  CJsonResult result = WriteJsonRecord(element, entry, flags);
  result.AddPathIndex(index);
  return result;
}

CJsonResult ReadAfElement(const JsonValue& element, RdsAfEntry& entry, BindFlags flags, size_t index) {
  CJsonResult result = ReadJsonRecord(element, entry, flags);
  result.AddPathIndex(index);
  return result;
}

bool SameAfList(const std::vector<RdsAfEntry>& a, const std::vector<RdsAfEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].value != b[i].value || a[i].kind != b[i].kind) return false;
  return true;
}

// The whole list into value; under BindExistingOnly a value that is not null
// is the template of every element.
CJsonResult WriteAfArray(JsonValue& value, const std::vector<RdsAfEntry>& list, BindFlags flags) {
  JsonValue elementTemplate;
  if (Has(flags, BindExistingOnly) && !value.IsNull())
    elementTemplate.Swap(value);
  else
    flags = Without(flags, BindExistingOnly);
  JsonValue array(rapidjson::kArrayType);
  array.Reserve(static_cast<rapidjson::SizeType>(list.size()), JsonAlloc());
  CJsonResult result;
  for (size_t i = 0; i < list.size(); ++i) {
    JsonValue element(elementTemplate, JsonAlloc());
    result.Merge(WriteAfElement(element, list[i], flags, i));
    if (!result.ok) {
      if (!Has(flags, BindContinueOnError)) return result;
      result.KeepFailureAsDetail();
    }
    array.PushBack(element, JsonAlloc());
  }
  value.Swap(array);
  return result;
}

// The list takes the array's length first; reading stops at the first failed
// element unless BindContinueOnError.
CJsonResult ReadAfArray(const JsonValue& value, std::vector<RdsAfEntry>& list, BindFlags flags) {
  if (!value.IsArray()) {
    CJsonResult result(false);
    result.message << "JSON is not an array but " << DescribeJsonValue(value);
    return result;
  }
  list.resize(value.Size());
  CJsonResult result;
  for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
    result.Merge(ReadAfElement(value[i], list[i], flags, i));
    if (Has(flags, BindContinueOnError)) result.KeepFailureAsDetail();
    if (!result.ok) break;
  }
  return result;
}

}  // namespace

CJsonResult PasswordKind::Write(JsonValue& target, BindFlags flags, const char* key,
                                const std::string& password) const {
  return WriteJsonString(target, flags, key, ShownPassword(password, flags));
}

CJsonResult PasswordKind::Read(const JsonValue& object, BindFlags flags, const char* key, std::string& password) const {
  return ReadJsonMember(object, flags, key, MemberLookup::kExact, [&](const JsonValue& value, ptrdiff_t) {
    std::string text;
    CJsonResult result = ReadJsonStringValue(value, text, TextPattern());
    if (result.ok && text != kPasswordMarker) password = std::move(text);
    return result;
  });
}

CJsonResult PasswordKind::Diff(JsonValue& target, BindFlags flags, const char* key, const std::string& current,
                               std::string& previous) const {
  return DiffShownText(target, flags, key, current, previous, ShownPassword);
}

CJsonResult MetadataPathKind::Write(JsonValue& target, BindFlags flags, const char* key,
                                    const std::string& path) const {
  return WriteJsonString(target, flags, key, ShownPath(path, flags));
}

CJsonResult MetadataPathKind::Read(const JsonValue& object, BindFlags flags, const char* key,
                                   std::string& path) const {
  return ReadJsonMember(object, flags, key, MemberLookup::kExact, [&](const JsonValue& value, ptrdiff_t) {
    std::string text;
    CJsonResult result = ReadJsonStringValue(value, text, TextPattern());
    if (!result.ok) return result;
    const auto [offset, length] = UrlPasswordSpan(text);
    const auto [heldOffset, heldLength] = UrlPasswordSpan(path);
    if (offset != std::string_view::npos && heldOffset != std::string_view::npos &&
        std::string_view(text).substr(offset, length) == kPasswordMarker)
      text.replace(offset, length, path, heldOffset, heldLength);
    path = std::move(text);
    return result;
  });
}

CJsonResult MetadataPathKind::Diff(JsonValue& target, BindFlags flags, const char* key, const std::string& current,
                                   std::string& previous) const {
  return DiffShownText(target, flags, key, current, previous, ShownPath);
}

CJsonResult RdsAfListKind::Write(JsonValue& target, BindFlags flags, const char* key, const List& list) const {
  auto write = [&](JsonValue& prepared, BindFlags f, ptrdiff_t index) {
    if (index < 0) return WriteAfArray(prepared, list, f);
    if (static_cast<size_t>(index) >= list.size()) return BadIndex(index, kInAVector, list.size());
    return WriteAfElement(prepared, list[index], f, static_cast<size_t>(index));
  };
  return WriteJsonMember(target, flags, key, MemberLookup::kIndexed, write);
}

CJsonResult RdsAfListKind::Read(const JsonValue& object, BindFlags flags, const char* key, List& list) const {
  auto read = [&](const JsonValue& value, ptrdiff_t index) {
    if (index < 0) return ReadAfArray(value, list, flags);
    if (static_cast<size_t>(index) < list.size())
      return ReadAfElement(value, list[index], flags, static_cast<size_t>(index));
    if (Has(flags, BindIgnoreBadIndex)) return CJsonResult();
    return BadIndex(index, kInAVector, list.size());
  };
  return ReadJsonMember(object, flags, key, MemberLookup::kIndexed, read);
}

// A changed list goes whole, as complete elements, whatever the request held.
CJsonResult RdsAfListKind::Diff(JsonValue& target, BindFlags flags, const char* key, const List& current,
                                List& previous) const {
  return DiffJsonMember(target, flags, key, MemberLookup::kIndexed, [&](JsonValue& prepared, BindFlags f) {
    if (SameAfList(current, previous)) return CJsonResult();
    JsonValue whole;
    CJsonResult result = WriteAfArray(whole, current, Without(f, BindExistingOnly));
    prepared.Swap(whole);
    previous = current;
    return result;
  });
}

CJsonResult WriteJsonProcessorSettings(JsonValue& target, const ProcessorSettings& settings, BindFlags flags) {
  return WriteJsonRecord(target, settings, flags);
}

CJsonResult ReadJsonProcessorSettings(const JsonValue& value, ProcessorSettings& settings, BindFlags flags) {
  return ReadJsonRecord(value, settings, flags);
}

CJsonResult DiffJsonProcessorSettings(JsonValue& target, const ProcessorSettings& current, ProcessorSettings& previous,
                                      BindFlags flags) {
  return DiffJsonRecord(target, current, previous, flags);
}

CJsonResult WriteJsonSettingsStored(JsonValue& parent, BindFlags flags, const char* key,
                                    const ProcessorSettings& settings) {
  return WriteJsonRecordMember(parent, flags, key, settings);
}

CJsonResult ReadJsonSettingsStored(const JsonValue& value, ProcessorSettings& settings, BindFlags flags) {
  return ReadJsonRecord(value, settings, flags);
}

CJsonResult WriteJsonHistoryUnit(JsonValue& parent, BindFlags flags, const char* key, int32_t unit) {
  return WriteJsonEnum(parent, flags, key, unit, kHistoryUnit);
}

CJsonResult WriteJsonHistoryUnitStored(JsonValue& parent, BindFlags flags, const char* key, int32_t unit) {
  return WriteJsonEnum(parent, flags, key, unit, kHistoryUnit);
}

CJsonResult ReadJsonHistoryUnitStored(const JsonValue& parent, BindFlags flags, const char* key, int32_t& unit) {
  return ReadJsonEnum(parent, flags, key, unit, kHistoryUnit);
}

CJsonResult DiffJsonHistoryUnit(JsonValue& parent, BindFlags flags, const char* key, int32_t current,
                                int32_t& previous) {
  return DiffJsonEnum(parent, flags, key, current, previous, kHistoryUnit);
}

CJsonResult ReadJsonHistoryVarStored(const JsonValue& parent, BindFlags flags, const char* key) {
  return ReadJsonMember(parent, flags, key, MemberLookup::kExact, [](const JsonValue& value, ptrdiff_t) {
    return value.IsObject() ? CJsonResult() : record_detail::NotAnObjectValue(value);
  });
}

}  // namespace brelvox
