// The web interface description as a "webinterface" XML document, for logs
// and tests: what the page templates will read, in readable form.
#pragma once

#include <string>

#include "web/ui/webxml/descr.h"

namespace brelvox::webxml {

// Writes the whole description, indented by two blanks. Empty attributes and
// elements are left out unless they are always written; description texts are
// CDATA sections; the meter flag is never written.
std::string WriteWebInterfaceXml(const Descr& d);

// One control alone, under its own element name (for tests of one builder).
std::string WriteControlXml(const Control& c);

}  // namespace brelvox::webxml
