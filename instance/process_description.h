// The built-in process description: the XML document (root "process") that
// describes the processing's variables, meters and pages to the user
// interface. Generated at build time from instance/process_description.xml.in
// and the field tables of the parameter, settings and status trees.
#pragma once

namespace brelvox {

// The document, NUL-terminated UTF-8, constant for the life of the library;
// never null. Users copy it.
const char* GetProcessXml();

}  // namespace brelvox
