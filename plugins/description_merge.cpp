#include "plugins/description_merge.h"

#include <cstdint>

#include "core/log.h"
#include "plugins/plugin.h"

// The description merge's C functions (the user-interface layer's); the
// declarations repeat its header's.
extern "C" {
uintptr_t MuxVarsCreate(const char* xml);
int32_t MuxVarsAdd(uintptr_t vars, const char* name, const char* xml, uintptr_t config);
const char* MuxVarsError(uintptr_t vars);
const char* MuxVarsGet(uintptr_t vars);
void MuxVarsDelete(uintptr_t vars);
uintptr_t MuxConfigNew(void);
void MuxConfigDelete(uintptr_t config);
void MuxConfigSetPos(uintptr_t config, int32_t pos);
void MuxConfigAddOption(uintptr_t config, const char* name, const char* value);
}

namespace brelvox {

namespace {

struct VarsHandle {
  uintptr_t handle;
  ~VarsHandle() {
    if (handle) MuxVarsDelete(handle);
  }
};

struct ConfigHandle {
  uintptr_t handle = MuxConfigNew();
  ~ConfigHandle() {
    if (handle) MuxConfigDelete(handle);
  }
};

}  // namespace

std::optional<std::string> MergePluginDescriptions(const std::string& builtIn,
                                                   const std::vector<std::shared_ptr<CPlugin>>& plugins) {
  bool any = false;
  for (const std::shared_ptr<CPlugin>& plugin : plugins) any = any || !plugin->VarsXml().empty();
  if (!any) return builtIn;
  VarsHandle vars{MuxVarsCreate(builtIn.c_str())};
  if (!vars.handle) return std::nullopt;
  std::string merged = builtIn;
  for (const std::shared_ptr<CPlugin>& plugin : plugins) {
    if (plugin->VarsXml().empty()) continue;
    ConfigHandle config;
    MuxConfigSetPos(config.handle, plugin->GetInsertPos());
    for (const auto& [key, value] : plugin->ExtraOptions()) MuxConfigAddOption(config.handle, key.c_str(), value.c_str());
    if (MuxVarsAdd(vars.handle, plugin->Name().c_str(), plugin->VarsXml().c_str(), config.handle) != 0) {
      const char* error = MuxVarsError(vars.handle);
      BVX_LOG(kError) << "Inserting plugin " << plugin->Name() << ": " << (error ? error : "");
      return std::nullopt;
    }
    const char* text = MuxVarsGet(vars.handle);
    merged = text ? text : "";
  }
  return merged;
}

}  // namespace brelvox
