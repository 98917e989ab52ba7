/*
 * Delivers a whole map of metadata values in one call and lists the variables on offer.
 * RouteMetadata first sorts the map into one map for the store and one per plugin, settling which
 * key wins; SetMetadataMulti then hands these out. CollectMetadataInfos puts the plugins'
 * variables, prefixed, after the built-in ones.
 */
#include <optional>
#include <string_view>

#include "instance/metadata_routing.h"
#include "instance/processing.h"
#include "plugins/plugin.h"

namespace brelvox {

MetadataRouting RouteMetadata(const MetadataValueMap& values, const std::vector<std::string>& pluginNames) {
  MetadataValueMap general;
  MetadataValueMap storeOnly;
  MetadataRouting routing;
  routing.plugins.resize(pluginNames.size());
  // Two keys can end as the same name, such as "title" and "x.title" with no plugin x; try_emplace
  // keeps the one met first.
  for (const auto& [key, value] : values) {
    const MetadataRoute route = RouteMetadataKey(key, pluginNames);
    std::string name(route.name);
    switch (route.target) {
      case MetadataTarget::kStoreAndPlugins: general.try_emplace(std::move(name), value); break;
      case MetadataTarget::kStoreOnly: storeOnly.try_emplace(std::move(name), value); break;
      case MetadataTarget::kOnePlugin: routing.plugins[route.plugin].try_emplace(std::move(name), value); break;
    }
  }
  // A plain key wins over the same key given with an empty prefix; a
  // plugin's own key wins over the plain one.
  routing.store = general;
  for (const auto& [key, value] : storeOnly) routing.store.try_emplace(key, value);
  // With plugin x, title=A and x.title=B, x gets B while the store gets A. Names given with an
  // empty prefix are not merged in here.
  for (MetadataValueMap& own : routing.plugins)
    for (const auto& [key, value] : general) own.try_emplace(key, value);
  return routing;
}

std::vector<MetadataVariableInfo> CCloudProcessing::GetMetadataVariables() {
  return {
      {"The title of the current song", "title"},
      {"The name of the artist of the current song", "artist"},
      {"Validity duration of current data, in seconds. accept also HH:MM:SS format", "DURATION"},
      {"The metadata in XML form. See documentation for expected fields", "xml_metadata"},
  };
}

std::vector<MetadataVariableInfo> CCloudProcessing::CollectMetadataInfos() {
  std::vector<MetadataVariableInfo> infos = GetMetadataVariables();
  for (const std::shared_ptr<CPlugin>& plugin : LoadedPlugins())
    for (MetadataVariableInfo& info : plugin->GetMetadataInfos())
      infos.push_back({std::move(info.description), plugin->Name() + "." + info.name});
  return infos;
}

void CCloudProcessing::SetMetadataMulti(const MetadataValueMap& values) {
  const MetadataRouting routing = RouteMetadata(values, PluginNames());
  // The store first (one batch, one wake-up), then each plugin its own batch.
  if (!routing.store.empty()) {
    // A null value travels as nullopt, so it stays distinct from an empty text.
    std::unordered_map<std::string, std::optional<std::string>> batch;
    batch.reserve(routing.store.size());
    for (const auto& [key, value] : routing.store)
      batch.emplace(key, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    metadataStore_.CollectValues(batch);
  }
  // The maps are in PluginNames order, so index i fits LoadedPlugins; a plugin without values is
  // still called, with an empty map.
  for (size_t i = 0; i < routing.plugins.size(); ++i) LoadedPlugins()[i]->SetMetadataList(routing.plugins[i]);
}

}  // namespace brelvox
