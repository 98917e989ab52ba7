#include "instance/metadata_routing.h"

namespace brelvox {

MetadataRoute RouteMetadataKey(std::string_view key, const std::vector<std::string>& pluginNames) {
  const size_t dot = key.find('.');
  if (dot == std::string_view::npos) return {MetadataTarget::kStoreAndPlugins, 0, key};
  const std::string_view prefix = key.substr(0, dot);
  const std::string_view field = key.substr(dot + 1);
  if (prefix.empty()) return {MetadataTarget::kStoreOnly, 0, field};
  for (size_t i = 0; i < pluginNames.size(); ++i)
    if (pluginNames[i] == prefix) return {MetadataTarget::kOnePlugin, i, field};
  return {MetadataTarget::kStoreAndPlugins, 0, field};
}

MetadataBatches GroupMetadata(const std::unordered_map<std::string, std::optional<std::string>>& entries,
                              const std::vector<std::string>& pluginNames) {
  MetadataBatch everyone;
  MetadataBatch storeOnly;
  MetadataBatches batches;
  batches.plugins.resize(pluginNames.size());
  for (const auto& [key, value] : entries) {
    const MetadataRoute route = RouteMetadataKey(key, pluginNames);
    const std::string name(route.name);
    switch (route.target) {
      case MetadataTarget::kStoreAndPlugins: everyone.emplace(name, value); break;
      case MetadataTarget::kStoreOnly: storeOnly.emplace(name, value); break;
      case MetadataTarget::kOnePlugin: batches.plugins[route.plugin].emplace(name, value); break;
    }
  }
  batches.storeTouched = !everyone.empty() || !storeOnly.empty();
  batches.store = everyone;
  batches.store.insert(storeOnly.begin(), storeOnly.end());  // keeps the names everyone has
  for (MetadataBatch& plugin : batches.plugins) plugin.insert(everyone.begin(), everyone.end());
  return batches;
}

}  // namespace brelvox
