// Dates (core/date.h) as JSON members: the written text, or null when unset.
#pragma once

#include <ctime>

#include "core/json.h"
#include "core/json_result.h"
#include "params/bind.h"

namespace brelvox {

// The member write frame (params/json_member.h) around the value: null for
// an unset date, else the text of FormatDate. With BindExistingOnly a member
// holding a value is removed for an unset date.
CJsonResult WriteJsonDate(JsonValue& parent, BindFlags flags, const char* key, const std::tm& date);

// The member read frame: a string is read by ParseDate (a text in neither
// form only logs its warning); another value fails with
// " JSON is not a String but ..." and leaves date.
CJsonResult ReadJsonDate(const JsonValue& parent, BindFlags flags, const char* key, std::tm& date);

}  // namespace brelvox
