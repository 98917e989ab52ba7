#include "commands/request_members.h"

#include <mutex>
#include <string>
#include <string_view>

#include "commands/state_answers.h"
#include "core/json_shape.h"
#include "core/log_once.h"
#include "params/state_document.h"
#include "services/json_client.h"

namespace brelvox {

namespace {

std::string_view NameOf(const JsonValue& name) { return {name.GetString(), name.GetStringLength()}; }

CJsonResult UnknownMember(const JsonPath& path) {
  CJsonResult result = CJsonResult::Failed();
  result.message << "unknown member";
  result.path.assign(path.rbegin(), path.rend());
  return result;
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
