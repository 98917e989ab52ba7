// The merge of the plugins' variable descriptions into the instance's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brelvox {

class CPlugin;

// builtIn with every plugin's own description merged in, in load order, at
// the plugin's insertion point and under its name (plugins without one are
// left out); none, after ERROR "Inserting plugin <name>: <the merge's
// error>", when a description is refused or the built-in one cannot be read.
std::optional<std::string> MergePluginDescriptions(const std::string& builtIn,
                                                   const std::vector<std::shared_ptr<CPlugin>>& plugins);

}  // namespace brelvox
