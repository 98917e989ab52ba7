// Metadata handed in by the host: routed to the store and the plugins.
#include "instance/metadata_routing.h"
#include "instance/processing.h"

namespace brelvox {

std::vector<std::string> CCloudProcessing::PluginNames() const {
  // No plugin is loaded before the plugin host exists: the list is empty.
  return {};
}

void CCloudProcessing::ParseMetadataKey(const std::string& key, const std::string& value) {
  const MetadataRoute route = RouteMetadataKey(key, PluginNames());
  if (route.target != MetadataTarget::kOnePlugin) metadataStore_.Set(std::string(route.name), value);
}

void CCloudProcessing::SetMetadataValue(const std::string& name) { metadataStore_.Clear(name); }

void CCloudProcessing::SetMetadataMulti(const std::unordered_map<std::string, std::optional<std::string>>& entries) {
  const MetadataBatches batches = GroupMetadata(entries, PluginNames());
  if (batches.storeTouched) metadataStore_.CollectValues(batches.store);
}

std::vector<std::pair<std::string, std::string>> CCloudProcessing::CollectMetadataInfos() const {
  return {
      {"title", "The title of the current song"},
      {"artist", "The name of the artist of the current song"},
      {"DURATION", "Validity duration of current data, in seconds. accept also HH:MM:SS format"},
      {"xml_metadata", "The metadata in XML form. See documentation for expected fields"},
  };
}

}  // namespace brelvox
