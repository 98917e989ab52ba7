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

// The member change report: when current and previous differ as instants,
// previous takes current and the member is written (an unset current removes
// it, so the report holds nothing for it).
CJsonResult DiffJsonDate(JsonValue& parent, BindFlags flags, const char* key, const std::tm& current,
                         std::tm& previous);

// The stored documents (state, preset and on-air files) write and read dates
// with the same steps and texts.
inline CJsonResult WriteJsonDateStored(JsonValue& parent, BindFlags flags, const char* key, const std::tm& date) {
  return WriteJsonDate(parent, flags, key, date);
}
inline CJsonResult ReadJsonDateStored(const JsonValue& parent, BindFlags flags, const char* key, std::tm& date) {
  return ReadJsonDate(parent, flags, key, date);
}

// target = source with the lowest bit of the hour inverted: a different
// instant (a full report then carries the date). Unset dates compare equal,
// so an unset source gives 2000-01-01 instead.
void MakeAllDifferentDate(const std::tm& source, std::tm& target);

// A date as a field of a record table; with BindFileForm the field is
// left out of writers and change reports (readers always read it).
struct DateKind {
  bool fileFormSkips = false;
  void MakeDifferent(const std::tm& source, std::tm& target) const { MakeAllDifferentDate(source, target); }
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, const std::tm& v) const {
    if (fileFormSkips && Has(f, BindFileForm)) return {};
    return WriteJsonDate(t, f, k, v);
  }
  CJsonResult Read(const JsonValue& o, BindFlags f, const char* k, std::tm& v) const {
    return ReadJsonDate(o, f, k, v);
  }
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, const std::tm& c, std::tm& p) const {
    if (fileFormSkips && Has(f, BindFileForm)) return {};
    return DiffJsonDate(t, f, k, c, p);
  }
};

}  // namespace brelvox
