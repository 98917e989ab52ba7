// The options of the processing side's vars XML as the page templates see
// them: one value per text option, and the whole as JSON for the page
// scripts.
#pragma once

#include <string>

#include "web/server/process_options.h"

namespace ctemplate {
class TemplateDictionary;
}

namespace brelvox::web {

// The options as one JSON object (a list as a nested object, the first of
// duplicate names), written by the JSON writer: "<", ">" and "&" escaped, so
// the text may stand inside a script element.
std::string ProcessOptionsJson(const ProcessXmlOptions& options);

// OPTION_ + the dotted name with "." as "_" for every text option, and
// PROCESS_OPTIONS_JSON.
void FillProcessOptions(ctemplate::TemplateDictionary& data, const ProcessXmlOptions& options);

}  // namespace brelvox::web
