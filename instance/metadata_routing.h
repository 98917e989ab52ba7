// Where a metadata name goes: split at its first dot, a leading dot means the
// instance's store only, a loaded plugin's name before the dot means that
// plugin only, anything else the store and every plugin (without a prefix
// that names no plugin).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brelvox {

enum class MetadataTarget { kStoreAndPlugins, kStoreOnly, kOnePlugin };

struct MetadataRoute {
  MetadataTarget target;
  size_t plugin;          // index in the plugin list, for kOnePlugin
  std::string_view name;  // the name the receivers see (a view into the key)
};

// pluginNames in list order; the first plugin of that name wins.
MetadataRoute RouteMetadataKey(std::string_view key, const std::vector<std::string>& pluginNames);

}  // namespace brelvox
