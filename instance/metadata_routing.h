// Where a metadata name goes: split at its first dot, a leading dot means the
// instance's store only, a loaded plugin's name before the dot means that
// plugin only, anything else the store and every plugin (without a prefix
// that names no plugin).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

using MetadataBatch = std::unordered_map<std::string, std::optional<std::string>>;

// The batches of one multi-set: what the store takes (the names for the
// store and every plugin, plus the store-only names they lack) and each
// plugin's batch (its own names, plus those for every plugin it lacks).
// storeTouched is false when no name reaches the store.
struct MetadataBatches {
  MetadataBatch store;
  bool storeTouched = false;
  std::vector<MetadataBatch> plugins;
};

MetadataBatches GroupMetadata(const std::unordered_map<std::string, std::optional<std::string>>& entries,
                              const std::vector<std::string>& pluginNames);

}  // namespace brelvox
