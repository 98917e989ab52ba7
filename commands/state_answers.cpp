#include "commands/state_answers.h"

#include <mutex>
#include <string_view>

#include "core/log.h"
#include "params/state_document.h"
#include "services/plugin_json.h"

namespace brelvox {

namespace {

std::string_view NameOf(const JsonValue& name) { return {name.GetString(), name.GetStringLength()}; }

// Asks one plugin command with value; its answer goes into reply.
CJsonResult AskPlugin(PluginClientContext& plugin, const char* command, const JsonValue& value, bool wholeTree,
                      JsonValue& reply) {
  return ReadPluginAnswer(CallPluginJson(plugin, command, value), plugin.name, wholeTree, reply);
}

void AppendMember(JsonValue& object, std::string_view name, JsonValue& value) {
  if (!object.IsObject()) object.SetObject();
  object.AddMember(JsonValue(name.data(), static_cast<rapidjson::SizeType>(name.size()), JsonAlloc()), value,
                   JsonAlloc());
}

}  // namespace

PluginClientContext* FindPluginContext(services::CJsonClientContext& client, std::string_view name) {
  for (const std::shared_ptr<PluginClientContext>& context : client.pluginContexts)
    if (context && context->name == name) return context.get();
  return nullptr;
}

CJsonResult WriteStateJSON(ILiveState& instance, JsonValue& answer, BindFlags mode) {
  if (!Has(mode, BindNoStatusRefresh)) instance.RefreshStatus(false);
  CJsonResult result = WriteJsonProcessorState(answer, instance.State(), mode);
  if (!result.ok) BVX_LOG(kError) << "GetJSON:" << result.ToString();
  return result;
}

CJsonResult BuildStateAnswer(ILiveState& instance, services::CJsonClientContext& client, JsonValue& answer,
                             BindFlags mode, bool firstRequest, bool change) {
  const char* command = change ? "change" : "get";
  auto ownAnswer = [&](JsonValue& value) {
    return change ? DiffToJSON(instance, client, value, mode, firstRequest) : WriteStateJSON(instance, value, mode);
  };
  CJsonResult result;

  // A template that is neither null nor an object cannot be taken apart:
  // the own answer refuses it as it does without plugins.
  if (!answer.IsNull() && !answer.IsObject()) return result.Merge(ownAnswer(answer));

  if (answer.IsNull()) {
    result.Merge(ownAnswer(answer));
    if (!result.ok) return result;
    const JsonValue null;
    for (const std::shared_ptr<PluginClientContext>& plugin : client.pluginContexts) {
      if (!plugin) continue;
      JsonValue reply;
      result.Merge(AskPlugin(*plugin, command, null, true, reply));
      if (!result.ok) return result;
      if (!reply.IsNull()) AppendMember(answer, plugin->name, reply);
    }
    return result;
  }

  // Members named after a plugin go to it; the rest, in order, are the own
  // part. The answer value always ends as a well-formed value.
  JsonValue own(rapidjson::kObjectType);
  JsonValue plugins(rapidjson::kObjectType);
  for (auto it = answer.MemberBegin(); it != answer.MemberEnd(); ++it) {
    PluginClientContext* plugin = FindPluginContext(client, NameOf(it->name));
    if (plugin == nullptr) {
      own.AddMember(it->name, it->value, JsonAlloc());
      continue;
    }
    JsonValue reply;
    result.Merge(AskPlugin(*plugin, command, it->value, false, reply));
    if (!result.ok) {
      answer.Swap(own);
      return result;
    }
    if (!reply.IsNull()) AppendMember(plugins, NameOf(it->name), reply);
  }
  if (own.ObjectEmpty()) {
    answer.Swap(plugins);
    return result;
  }
  answer.Swap(own);
  result.Merge(ownAnswer(answer));
  if (!result.ok) return result;
  for (auto it = plugins.MemberBegin(); it != plugins.MemberEnd(); ++it)
    AppendMember(answer, NameOf(it->name), it->value);
  return result;
}

CJsonResult DiffToJSON(ILiveState& instance, services::CJsonClientContext& client, JsonValue& target,
                       BindFlags flags, bool fullReport) {
  instance.RefreshStatus(false);
  std::lock_guard<std::mutex> lock(instance.ParameterLock());
  // The plugins' preset parts join the comparison once the plugin host
  // inserts plugins; without plugins there is nothing to gather.
  CJsonResult result = ReportProcessorState(target, instance.State(), client.snapshot, flags, fullReport);
  if (!result.ok) BVX_LOG(kError) << "DiffToJSON:" << result.ToString();
  return result;
}

}  // namespace brelvox
