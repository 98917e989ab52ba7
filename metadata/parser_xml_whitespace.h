// Whitespace normalisation of parsed XML, run over a metadata document before
// a script sees it.
#pragma once

#include <pugixml.hpp>

#include <string>

namespace brelvox {

// In every plain character-data node (CDATA sections are left alone) drops
// leading and trailing whitespace (tab, LF, VT, FF, CR, space) and turns every
// inner run of it into one space. A value is replaced only when it changes.
class XmlWhitespaceNormalizer : public pugi::xml_tree_walker {
 public:
  bool for_each(pugi::xml_node& node) override;

 private:
  std::string buffer_;
};

}  // namespace brelvox
