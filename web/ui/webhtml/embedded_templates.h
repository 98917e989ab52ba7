// The page templates of the generated pieces, compiled in from templates/.
#pragma once

#include <string_view>

namespace brelvox::web::webhtml {

// The text of the embedded template of that file name; empty when none.
std::string_view EmbeddedTemplate(std::string_view name);

}  // namespace brelvox::web::webhtml
