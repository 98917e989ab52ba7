/*
 * Turns the children of the root's "options" element into a tree of name/value pairs and looks
 * values up by dotted name. FromVarsXml refills options_ through the recursive ValueOf; Get and
 * GetHtml then read it. A pointer from Get leads into options_ and holds only until the next
 * FromVarsXml.
 */
#include "web/server/process_options.h"

#include <pugixml.hpp>

namespace brelvox::web {
namespace {

std::string Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // A non-space character exists here, so the second search succeeds too: for " a b " first is 1
  // and the last is 3, which gives 3 characters.
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

OptionValue ValueOf(const pugi::xml_node& element) {
  OptionValue value;
  std::string text;
  for (const pugi::xml_node& child : element.children()) {
    if (child.type() == pugi::node_element) {
      value.is_list = true;
      value.list.push_back({child.name(), ValueOf(child)});
    } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  // One element child makes the value a list, and loose text beside it is dropped.
  if (!value.is_list) value.text = Trim(text);
  return value;
}

}  // namespace

std::optional<std::string> ProcessXmlOptions::FromVarsXml(std::string_view xml) {
  // Cleared first, so a failed parse leaves no options from an earlier text.
  options_.clear();
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
  if (parsed.status == pugi::status_no_document_element) return std::string("EOF");
  if (!parsed) return std::string(parsed.description());
  const pugi::xml_node root =
      document.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
  if (!root) return std::string("EOF");
  const pugi::xml_node options = root.child("options");
  if (!options) return std::nullopt;
  for (const pugi::xml_node& child : options.children()) {
    if (child.type() != pugi::node_element) continue;
    options_.push_back({child.name(), ValueOf(child)});
  }
  return std::nullopt;
}

// For "a.b" the first pass finds "a" and takes its list as the level, the second finds "b" there.
// When the first "a" is a text the answer is null, even if a later "a" holds a "b".
const OptionValue* ProcessXmlOptions::Get(std::string_view dotted) const {
  const std::vector<OptionJs>* level = &options_;
  const OptionValue* found = nullptr;
  for (;;) {
    const size_t dot = dotted.find('.');
    const std::string_view part = dotted.substr(0, dot);
    if (level == nullptr) return nullptr;
    found = nullptr;
    for (const OptionJs& entry : *level)
      if (entry.name == part) {
        found = &entry.value;
        break;
      }
    if (found == nullptr) return nullptr;
    if (dot == std::string_view::npos) return found;
    dotted = dotted.substr(dot + 1);
    level = found->is_list ? &found->list : nullptr;
  }
}

std::string ProcessXmlOptions::GetHtml(std::string_view dotted) const {
  const OptionValue* value = Get(dotted);
  return value && !value->is_list ? value->text : std::string();
}

}  // namespace brelvox::web
