// The options of the processing side's vars XML that the page templates
// read: the children of the root's "options" element, as name/value pairs
// where a value is a trimmed text or, for an element with children, a list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvox::web {

struct OptionJs;

struct OptionValue {
  bool is_list = false;
  std::string text;
  std::vector<OptionJs> list;
};

struct OptionJs {
  std::string name;
  OptionValue value;
};

class ProcessXmlOptions {
 public:
  // Replaces the options by those of the text; the error text on failure
  // ("EOF" for a document without an element).
  std::optional<std::string> FromVarsXml(std::string_view xml);
  // The value under a dotted name: the first entry of each name, level by level.
  const OptionValue* Get(std::string_view dotted) const;
  // The text under a dotted name, "" when absent or a list. The caller
  // inserts it unescaped: it comes from the processing side's own description.
  std::string GetHtml(std::string_view dotted) const;

  const std::vector<OptionJs>& Options() const { return options_; }

 private:
  std::vector<OptionJs> options_;
};

}  // namespace brelvox::web
