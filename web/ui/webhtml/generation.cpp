#include "web/ui/webhtml/generation.h"

#include "web/server/template_engine.h"

namespace brelvox::web::webhtml {

namespace {

// Stands for the first brace of a "{{" pair while values pass the escapers,
// which leave it alone (U+E000, private use); replaced by "&#123;" after.
constexpr std::string_view kBraceMark = "\xEE\x80\x80";
constexpr std::string_view kBraceEntity = "&#123;";

}  // namespace

void SetGenerationValue(ctemplate::TemplateDictionary& dictionary, std::string_view key, std::string_view value) {
  std::string marked;
  marked.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // formatHTML drops tabs and line feeds, so braces they separate meet.
    const size_t next = value[i] == '{' ? value.find_first_not_of("\t\n", i + 1) : std::string_view::npos;
    if (next != std::string_view::npos && value[next] == '{')
      marked += kBraceMark;
    else
      marked += value[i];
  }
  dictionary.SetValue(ctemplate::TemplateString(key.data(), key.size()), marked);
}

std::string ExpandGeneration(const HtmlTemplateSet& set, const std::string& name,
                             const ctemplate::TemplateDictionary& data, std::string& out) {
  std::string page;
  if (std::string error = set.Expand(name, data, page); !error.empty()) return error;
  out.reserve(out.size() + page.size());
  for (size_t at = 0;;) {
    const size_t mark = page.find(kBraceMark, at);
    out.append(page, at, mark == std::string::npos ? std::string::npos : mark - at);
    if (mark == std::string::npos) break;
    out += kBraceEntity;
    at = mark + kBraceMark.size();
  }
  return {};
}

std::string ParseGeneratedPage(HtmlTemplateSet& set, const std::string& name, std::string_view page) {
  std::string text(kHtmlAutoescape);
  text += page;
  return set.Add(name, text);
}

}  // namespace brelvox::web::webhtml
