#include "plugins/description_merge.h"

#include <atomic>
#include <cstdint>

#include "core/log.h"
#include "plugins/plugin.h"

namespace brelvox {

namespace {

std::atomic<const DescriptionMergeFunctions*> g_merge{nullptr};

struct VarsHandle {
  const DescriptionMergeFunctions& f;
  uintptr_t handle;
  ~VarsHandle() {
    if (handle) f.destroy(handle);
  }
};

struct ConfigHandle {
  const DescriptionMergeFunctions& f;
  uintptr_t handle = f.configNew();
  ~ConfigHandle() {
    if (handle) f.configDelete(handle);
  }
};

}  // namespace

void SetDescriptionMerge(const DescriptionMergeFunctions* functions) { g_merge.store(functions); }

std::optional<std::string> MergePluginDescriptions(const std::string& builtIn,
                                                   const std::vector<std::shared_ptr<CPlugin>>& plugins) {
  bool any = false;
  for (const std::shared_ptr<CPlugin>& plugin : plugins) any = any || !plugin->VarsXml().empty();
  if (!any) return builtIn;
  const DescriptionMergeFunctions* merge = g_merge.load();
  if (!merge) {
    for (const std::shared_ptr<CPlugin>& plugin : plugins)
      if (!plugin->VarsXml().empty()) {
        BVX_LOG(kError) << "Inserting plugin " << plugin->Name() << ": no description merge in this library";
        break;
      }
    return std::nullopt;
  }
  const DescriptionMergeFunctions& f = *merge;
  VarsHandle vars{f, f.create(builtIn.c_str())};
  if (!vars.handle) return std::nullopt;
  std::string merged = builtIn;
  for (const std::shared_ptr<CPlugin>& plugin : plugins) {
    if (plugin->VarsXml().empty()) continue;
    ConfigHandle config{f};
    f.configSetPos(config.handle, plugin->GetInsertPos());
    for (const auto& [key, value] : plugin->ExtraOptions()) f.configAddOption(config.handle, key.c_str(), value.c_str());
    if (f.add(vars.handle, plugin->Name().c_str(), plugin->VarsXml().c_str(), config.handle) != 0) {
      const char* error = f.error(vars.handle);
      BVX_LOG(kError) << "Inserting plugin " << plugin->Name() << ": " << (error ? error : "");
      return std::nullopt;
    }
    const char* text = f.get(vars.handle);
    merged = text ? text : "";
  }
  return merged;
}

}  // namespace brelvox
