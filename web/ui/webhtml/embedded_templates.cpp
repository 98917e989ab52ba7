#include "web/ui/webhtml/embedded_templates.h"

#include <utility>

namespace brelvox::web::webhtml {

namespace {

constexpr std::pair<std::string_view, std::string_view> kTemplates[] = {
#include "web/ui/webhtml/embedded_templates.inc"
};

}  // namespace

std::string_view EmbeddedTemplate(std::string_view name) {
  for (const auto& [file, text] : kTemplates)
    if (file == name) return text;
  return {};
}

}  // namespace brelvox::web::webhtml
