// The members of a document that another document of the same kind, written
// whole (its shape), does not have: unknown members of a request or a file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/json.h"

namespace brelvox {

// A member path, outermost component first: member names and "[i]".
using JsonPath = std::vector<std::string>;

// "a.b[2].c".
std::string JsonPathText(const JsonPath& path);

// True when shape has a member at path. A name key[i] stands for key; an
// array stands for its elements, whose shape is its first element.
bool ShapeHasPath(const JsonValue& shape, const JsonPath& path);

// Visits every member of value (an object) that shape does not have, depth
// first in document order, with its path; visit returns false to stop.
// Members whose value is an object are compared member by member when the
// shape holds an object (or a list of objects) there; an array's objects
// each with the shape's first element. A member addressed as key[i] is
// known when key is; a list that is empty in shape has nothing to compare
// its elements with.
void VisitUnknownMembers(const JsonValue& value, const JsonValue& shape,
                         const std::function<bool(const JsonPath& path)>& visit);

}  // namespace brelvox
