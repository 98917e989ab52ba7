// The check of a plugin's variable description against the built-in
// RELAX NG grammar (plugins/vars.rng), before the plugin is inserted.
#pragma once

#include <string>
#include <string_view>

namespace brelvox {

// The grammar's text, embedded at build time.
std::string_view PluginVarsGrammar();

// True when the description may be used: empty, or well-formed and
// conforming. Otherwise error is "vars.xml is not well-formed", or the XML
// library's message of the first error that names a node (else of the first
// error) followed by " (<node path>)", never ending in a line break; on true
// error is left as it was. Nothing is logged; any thread.
bool ValidatePluginVarsXml(std::string_view description, std::string& error);

}  // namespace brelvox
