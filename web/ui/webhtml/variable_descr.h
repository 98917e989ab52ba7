// "variabledescr.js": the browser's description of every variable of the
// processing side (title, dimensions, channel use, precision, unit, check
// texts, enumeration, pattern), its enumerations, the scales of linked
// variables and the modules, written by code. Every text is a JSON string
// with "<", ">" and "&" escaped, so no description text can break the script.
#pragma once

#include "web/ui/vars/model.h"
#include "web/ui/webhtml/pieces.h"

namespace brelvox::web::webhtml {

// The script for an initialised process, or the failure ("Object 'X' not
// found ", "dynamic object not supported", an array size's error, "Linked var
// scales: from scale S item I, LinkVar /a.b not found", a missing scale).
Piece CreateVariableDescrJSON(const vars::Process& process);

}  // namespace brelvox::web::webhtml
