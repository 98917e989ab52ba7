/*
 * Builds the JSON answer that describes the product and its loaded plugins. Fixed members come
 * first, then each plugin is asked in turn for its own description. A plugin that fails to answer
 * costs a warning and a null value, not the whole answer.
 */
#include "core/log.h"
#include "instance/processing.h"
#include "services/plugin_json.h"

namespace brelvox {
namespace {

// Passing the allocator makes rapidjson copy the characters, so the value outlives the text it
// came from.
JsonValue Text(std::string_view text) {
  return JsonValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), JsonAlloc());
}

// The plugin's own "_info" answer, or null (with a WARN) when it gives none
// that parses.
JsonValue PluginInfo(PluginClientContext& plugin) {
  const PluginCallResult call = CallPluginJson(plugin, "_info", JsonValue());
  JsonValue info;
  std::string error;
  // A failed call whose text starts with the parse error prefix counts as a bad answer, not a
  // missing one, and gets the other warning.
  const bool unparsable = !call.ok && call.text.starts_with(kPluginParseError);
  if (!call.ok && !unparsable) {
    BVX_LOG(kWarn) << "Plugin " << plugin.name << " did not answer to _info";
    return JsonValue();
  }
  if (unparsable || !ParsePluginAnswer(call.text, info, error)) {
    BVX_LOG(kWarn) << "Plugin " << plugin.name << " can not parse _info";
    return JsonValue();
  }
  return info;
}

}  // namespace

JsonValue& CCloudProcessing::BuildInfoAnswer(JsonValue& answer,
                                             const std::vector<std::shared_ptr<PluginClientContext>>& plugins) {
  answer.SetObject();
  answer.AddMember("product", "TEVORA BRELVOXA", JsonAlloc());
  answer.AddMember("version", "2.0.2", JsonAlloc());
  answer.AddMember("title", "BRELVOXA", JsonAlloc());
  answer.AddMember("preset_extension", "quorvel", JsonAlloc());
  answer.AddMember("use_presets", true, JsonAlloc());
  answer.AddMember("use_undoredo", true, JsonAlloc());
  JsonValue modules(rapidjson::kArrayType);
  JsonValue infos(rapidjson::kObjectType);
  modules.PushBack("", JsonAlloc());
  for (const std::shared_ptr<PluginClientContext>& plugin : plugins) {
    if (!plugin) continue;
    modules.PushBack(Text(plugin->name), JsonAlloc());
    // The member is added even when PluginInfo returns null, so each listed plugin has an entry
    // here.
    infos.AddMember(Text(plugin->name), PluginInfo(*plugin), JsonAlloc());
  }
  // AddMember moves the value, which leaves modules and infos null afterwards.
  answer.AddMember("_modules_", modules, JsonAlloc());
  answer.AddMember("_modules_infos_", infos, JsonAlloc());
  return answer;
}

}  // namespace brelvox
