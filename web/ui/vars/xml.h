// Reading a variable description from its XML text, and writing it back.
#pragma once

#include <string>
#include <string_view>

#include "web/ui/vars/model.h"

namespace brelvox::vars {

// Items and controls nested deeper than this refuse the read.
inline constexpr int kMaxNesting = 64;

// Reads the text (UTF-8) into a fresh description; raises VarsError with the
// reader's message when the text is not well-formed, names another encoding
// or holds a dev value that is not an integer.
Process ReadProcess(std::string_view text);

// Writes the document: root "process", no declaration, two blanks of
// indentation per level.
std::string MarshalXML(const Process& process);

}  // namespace brelvox::vars
