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

}  // namespace brelvox
