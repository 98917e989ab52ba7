// Re-indents generated markup: one block element per line, an element whose
// children are all inline on one line. Attribute values and text are kept.
#pragma once

#include <string>
#include <string_view>

namespace brelvox::web::webhtml {

// Drops every tab and line feed, then writes one block element per line,
// two blanks deeper per level; a, b, code, em, i, span and strong are
// inline. Never fails: unbalanced markup is written as it comes.
std::string formatHTML(std::string_view markup);

}  // namespace brelvox::web::webhtml
