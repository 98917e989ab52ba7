#include "metadata/parser_xml_whitespace.h"

#include <cstring>

namespace brelvox {
namespace {

bool IsXmlWhitespace(char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

bool XmlWhitespaceNormalizer::for_each(pugi::xml_node& node) {
  if (node.type() != pugi::node_pcdata) return true;
  const char* value = node.value();
  buffer_.clear();
  bool pending = false;  // whitespace seen since the last other character
  for (const char* p = value; *p; ++p) {
    if (IsXmlWhitespace(*p)) {
      pending = true;
      continue;
    }
    if (pending && !buffer_.empty()) buffer_.push_back(' ');
    pending = false;
    buffer_.push_back(*p);
  }
  if (std::strcmp(buffer_.c_str(), value) != 0) node.set_value(buffer_.c_str());
  return true;
}

}  // namespace brelvox
