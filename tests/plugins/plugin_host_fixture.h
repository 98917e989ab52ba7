// A processing object for the plugin tests: the real instance class with the
// default plugin list a test gives, and plugin loading from the test plugins'
// directory.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/module_path.h"
#include "instance/processing.h"
#include "plugins/plugin.h"
#include "tests/instance/processing_fixture.h"
#include "tests/plugins/testplug_access.h"

namespace brelvox::test {

class PluginProcessing : public CCloudProcessing {
 public:
  PluginProcessing(bool fileMode, const CParameters& options) : CCloudProcessing(fileMode, options) {}
  ~PluginProcessing() override { DestroyChain(); }

  std::vector<PluginEntry> DefaultPlugins() override {
    return defaults ? *defaults : CCloudProcessing::DefaultPlugins();
  }
  // Loads with frames per chunk and the setup's other values.
  bool Load(int32_t frames, PluginLoadSetup setup = {}) {
    setup.frames = frames;
    return LoadPlugins(PluginHostTable(), setup);
  }

  std::optional<std::vector<PluginEntry>> defaults;
};

// Options with the plugin directory and the given entries.
inline CParameters PluginOptions(const std::vector<std::pair<std::string, std::string>>& entries) {
  CParameters options;
  options.Set("TEVORA_PLUGINS_DIR", PluginDir());
  for (const auto& [key, value] : entries) options.Set(key, value);
  return options;
}

// The directory the library's own search looks in (the test program's).
inline std::string OwnDir() { return GetLibraryModulePath().parent_path().string(); }

}  // namespace brelvox::test
