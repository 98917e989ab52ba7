// The merge of the plugins' variable descriptions into the instance's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelvox {

class CPlugin;

// The merge's functions. The user-interface layer above provides them and
// registers them when the library loads.
struct DescriptionMergeFunctions {
  uintptr_t (*create)(const char* xml);
  int32_t (*add)(uintptr_t vars, const char* name, const char* xml, uintptr_t config);
  const char* (*error)(uintptr_t vars);
  const char* (*get)(uintptr_t vars);
  void (*destroy)(uintptr_t vars);
  uintptr_t (*configNew)();
  void (*configDelete)(uintptr_t config);
  void (*configSetPos)(uintptr_t config, int32_t pos);
  void (*configAddOption)(uintptr_t config, const char* name, const char* value);
};

// Registers (or, with null, removes) the merge's functions.
void SetDescriptionMerge(const DescriptionMergeFunctions* functions);

// builtIn with every plugin's own description merged in, in load order, at
// the plugin's insertion point and under its name (plugins without one are
// left out); none, after ERROR "Inserting plugin <name>: <the merge's
// error>", when a description is refused, the built-in one cannot be read
// or no merge is registered.
std::optional<std::string> MergePluginDescriptions(const std::string& builtIn,
                                                   const std::vector<std::shared_ptr<CPlugin>>& plugins);

}  // namespace brelvox
