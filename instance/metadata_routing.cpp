/*
 * Splits a key into prefix and field without copying, so the returned name is usable only while
 * the key's text lives.
 */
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
  // An unknown prefix is dropped: with no plugin x, "x.a.b" goes out as "a.b".
  return {MetadataTarget::kStoreAndPlugins, 0, field};
}

}  // namespace brelvox
