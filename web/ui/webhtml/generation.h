// The two template levels of the generated pages. A generation-level
// template turns the interface description into a page that is itself a
// request-level template: it switches its own markers to "<% %>", so the
// request-level markers it writes ({{#ACCESS_VIEWPRESET}}, {{CSRF_FIELD:none}})
// pass through as text, and every "{{" a description value brings (also one
// split by tabs or line feeds, which formatHTML drops) is written "&#123;{"
// so it cannot become a request-level marker.
#pragma once

#include <string>
#include <string_view>

#include "web/server/html_templates.h"

namespace ctemplate {
class TemplateDictionary;
}

namespace brelvox::web::webhtml {

// Sets a description value into a generation-level dictionary.
void SetGenerationValue(ctemplate::TemplateDictionary& dictionary, std::string_view key, std::string_view value);

// Expands the generation-level template `name` of the set into out (its
// "{{" from values as "&#123;{"); the error text on failure.
std::string ExpandGeneration(const HtmlTemplateSet& set, const std::string& name,
                             const ctemplate::TemplateDictionary& data, std::string& out);

// Parses a generated page as the request-level template `name` of the set,
// with contextual escaping; the error text on failure.
std::string ParseGeneratedPage(HtmlTemplateSet& set, const std::string& name, std::string_view page);

}  // namespace brelvox::web::webhtml
