#include <optional>
#include <string_view>

#include "instance/processing.h"

namespace brelvox {

MetadataRouting RouteMetadata(const MetadataValueMap& values, const std::vector<std::string>& pluginNames) {
  MetadataValueMap general;
  MetadataValueMap storeOnly;
  MetadataRouting routing;
  routing.plugins.resize(pluginNames.size());
  for (const auto& [key, value] : values) {
    const size_t stop = key.find('.');
    if (stop == std::string::npos) {
      general.try_emplace(key, value);
      continue;
    }
    const std::string_view prefix(key.data(), stop);
    std::string rest = key.substr(stop + 1);
    if (prefix.empty()) {
      storeOnly.try_emplace(std::move(rest), value);
      continue;
    }
    size_t plugin = 0;
    while (plugin < pluginNames.size() && pluginNames[plugin] != prefix) ++plugin;
    if (plugin < pluginNames.size())
      routing.plugins[plugin].try_emplace(std::move(rest), value);
    else
      general.try_emplace(std::move(rest), value);
  }
  // A plain key wins over the same key given with an empty prefix; a
  // plugin's own key wins over the plain one.
  routing.store = general;
  for (const auto& [key, value] : storeOnly) routing.store.try_emplace(key, value);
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
  // The plugins' variables follow, named "<plugin>.<name>", once the plugin
  // host loads plugins.
  return GetMetadataVariables();
}

void CCloudProcessing::SetMetadataMulti(const MetadataValueMap& values) {
  // No plugin is loaded until the plugin host, so no prefix names a plugin.
  const MetadataRouting routing = RouteMetadata(values, {});
  if (routing.store.empty()) return;
  std::unordered_map<std::string, std::optional<std::string>> batch;
  batch.reserve(routing.store.size());
  for (const auto& [key, value] : routing.store)
    batch.emplace(key, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  metadataStore_.CollectValues(batch);
}

}  // namespace brelvox
