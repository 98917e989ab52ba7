// Operations on whole JSON values: descriptions for failure texts, merging,
// change reports of free-form values and a lookup that never fails.
#pragma once

#include "core/json.h"
#include "core/json_result.h"
#include "params/bind.h"

namespace brelvox {

// The type name ("Null", "False", "True", "Object", "Array", "String",
// "Number"), " (", the compact JSON of the value (at most 13 decimals), ")":
// Number (2.5), Object ({}), String ("abc").
std::string DescribeJsonValue(const JsonValue& value);

// Deep equality: same type; strings by length and bytes; numbers as doubles
// when either is stored as a double (a NaN equals nothing), else by their
// 64-bit payload; arrays element by element; objects with the same member
// count whose every member is found by name in the other with an equal value.
bool JsonValuesEqual(const JsonValue& a, const JsonValue& b);

// Merges source into target: two objects member by member to any depth
// (members the target lacks are appended, those the source lacks stay);
// otherwise the target becomes a copy of the source. Always a success.
CJsonResult MergeJsonValue(const JsonValue& source, JsonValue& target);

// Change report of a free-form value: writes into output what changed from
// previous to current and then makes previous equal to current. Output is
// untouched when nothing changed; an object report holds only the changed
// members (removed members are not reported, arrays and scalars go whole).
// Always a success. Also known as CompareJsonValues (current, previous,
// target).
CJsonResult DiffJsonValue(JsonValue& output, const JsonValue& current, JsonValue& previous);

// The member's value, or a shared null value when value is not an object or
// has no such member.
const JsonValue& JsonMemberOrNull(const JsonValue& value, const char* name);

// Takes an incoming free-form value into a field: merged into an object field
// with BindMergeRaw, else the field becomes a copy. Always a success.
CJsonResult ReadJsonRaw(const JsonValue& source, JsonValue& field, BindFlags flags);

// Change report of a free-form field: DiffJsonValue (output, field, previous).
CJsonResult WriteJsonRaw(JsonValue& output, const JsonValue& field, JsonValue& previous,
                         BindFlags flags = BindNone);

}  // namespace brelvox
