// Metadata handed in by the host: routed to the store and the plugins.
#include "instance/metadata_routing.h"
#include "instance/processing.h"
#include "plugins/plugin.h"

namespace brelvox {

// The order is that of LoadedPlugins, so a route's plugin index can be used on that list directly.
std::vector<std::string> CCloudProcessing::PluginNames() const {
  std::vector<std::string> names;
  names.reserve(LoadedPlugins().size());
  for (const std::shared_ptr<CPlugin>& plugin : LoadedPlugins()) names.push_back(plugin->Name());
  return names;
}

void CCloudProcessing::ParseMetadataKey(const std::string& key, const std::string& value) {
  const MetadataRoute route = RouteMetadataKey(key, PluginNames());
  // The route's name is only a view, with no promise of a terminating NUL; the copy gives the
  // plugins a C string.
  const std::string name(route.name);
  if (route.target != MetadataTarget::kOnePlugin) metadataStore_.Set(name, value);
  if (route.target == MetadataTarget::kOnePlugin)
    LoadedPlugins()[route.plugin]->SetMetadata(name.c_str(), value.c_str());
  else if (route.target == MetadataTarget::kStoreAndPlugins)
    for (const std::shared_ptr<CPlugin>& plugin : LoadedPlugins()) plugin->SetMetadata(name.c_str(), value.c_str());
}

// Takes a value away: the store clears it and every plugin gets a null value. The name is used
// whole, without routing by a dot.
void CCloudProcessing::SetMetadataValue(const std::string& name) {
  metadataStore_.Clear(name);
  for (const std::shared_ptr<CPlugin>& plugin : LoadedPlugins()) plugin->SetMetadata(name.c_str(), nullptr);
}

}  // namespace brelvox
