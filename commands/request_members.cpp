#include "commands/request_members.h"

#include <mutex>
#include <string>
#include <string_view>

#include "commands/state_answers.h"
#include "core/json_lookup.h"
#include "core/json_shape.h"
#include "core/log_once.h"
#include "params/state_document.h"
#include "services/json_client.h"

namespace brelvox {

namespace {

constexpr const char* kNamedTwice = "member named twice";

std::string_view NameOf(const JsonValue& name) { return {name.GetString(), name.GetStringLength()}; }

CJsonResult FailedAt(const char* text, const JsonPath& path) {
  CJsonResult result = CJsonResult::Failed();
  result.message << text;
  result.path.assign(path.rbegin(), path.rend());
  return result;
}

CJsonResult UnknownMember(const JsonPath& path) { return FailedAt("unknown member", path); }

// The field a member name stands for: the key of key[i], else the name.
std::string_view FieldOf(std::string_view name) {
  const size_t bracket = name.find('[');
  if (bracket == std::string_view::npos || bracket == 0) return name;
  const std::string_view key = name.substr(0, bracket);
  ptrdiff_t index = -1;
  return ScanIndexedName(name, key, index) ? key : name;
}

// Whether a member before it in object names the same field.
bool FieldNamedBefore(const JsonValue& object, JsonValue::ConstMemberIterator it) {
  const std::string_view field = FieldOf(NameOf(it->name));
  for (auto earlier = object.MemberBegin(); earlier != it; ++earlier)
    if (FieldOf(NameOf(earlier->name)) == field) return true;
  return false;
}

// The readers find one member per field (the whole field first, else the
// first element named): a second member of the same field in an object
// would never be read. path ends at the second one found.
bool NamesAFieldTwice(const JsonValue& value, JsonPath& path) {
  if (value.IsArray()) {
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i) {
      path.push_back("[" + std::to_string(i) + "]");
      if (NamesAFieldTwice(value[i], path)) return true;
      path.pop_back();
    }
    return false;
  }
  if (!value.IsObject()) return false;
  for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
    path.emplace_back(NameOf(it->name));
    if (FieldNamedBefore(value, it)) return true;
    if (NamesAFieldTwice(it->value, path)) return true;
    path.pop_back();
  }
  return false;
}

}  // namespace

CJsonResult CheckRequestMembers(ILiveState& instance, services::CJsonClientContext& client,
                                const JsonValue& request) {
  if (!request.IsObject()) return {};
  // The members to compare further, each with a null value: the document
  // is written whole for them. A member with another value needs no more
  // than its name.
  JsonValue own(rapidjson::kObjectType);
  JsonValue filter(rapidjson::kObjectType);
  for (auto it = request.MemberBegin(); it != request.MemberEnd(); ++it) {
    const std::string_view name = NameOf(it->name);
    if (FindPluginContext(client, name) != nullptr) continue;
    if (!IsProcessorStateMember(name)) return UnknownMember({std::string(name)});
    JsonPath path{std::string(name)};
    if (FieldNamedBefore(request, it) || NamesAFieldTwice(it->value, path)) return FailedAt(kNamedTwice, path);
    if (!it->value.IsObject() && !it->value.IsArray()) continue;
    own.AddMember(JsonValue(it->name, JsonAlloc()), JsonValue(it->value, JsonAlloc()), JsonAlloc());
    filter.AddMember(JsonValue(it->name, JsonAlloc()), JsonValue(), JsonAlloc());
  }
  if (filter.ObjectEmpty()) return {};

  std::lock_guard<std::mutex> lock(instance.ParameterLock());
  JsonValue shape(filter, JsonAlloc());
  WriteJsonProcessorState(shape, instance.State(), BindExistingOnly);
  // The storage members, written only when a name is missing from the
  // client's form.
  JsonValue storage;
  CJsonResult result;
  VisitUnknownMembers(own, shape, [&](const JsonPath& path) {
    if (storage.IsNull()) {
      storage.CopyFrom(filter, JsonAlloc());
      WriteJsonProcessorState(storage, instance.State(), BindExistingOnly | BindStorageMembers);
    }
    if (!ShapeHasPath(storage, path)) {
      result = UnknownMember(path);
      return false;
    }
    LogOnce(kVerb, "Ignored storage member " + JsonPathText(path) + " of a client request");
    return true;
  });
  return result;
}

}  // namespace brelvox
