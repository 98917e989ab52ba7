/*
 * Binds dates as JSON members by giving the shared member frames a callback that fills or reads
 * one value. Writing and change reports use the same text, with null for an unset date, and
 * MakeAllDifferentDate prepares a copy that the change report finds different.
 */
#include "params/json_date.h"

#include "core/date.h"
#include "params/json_member.h"
#include "params/json_primitives.h"

namespace brelvox {

CJsonResult WriteJsonDate(JsonValue& parent, BindFlags flags, const char* key, const std::tm& date) {
  return WriteJsonMember(parent, flags, key, MemberLookup::kExact, [&](JsonValue& prepared, BindFlags, ptrdiff_t) {
    if (DateIsUnset(date))
      prepared.SetNull();
    else
      SetJsonText(prepared, FormatDate(date));
    return CJsonResult();
  });
}

CJsonResult ReadJsonDate(const JsonValue& parent, BindFlags flags, const char* key, std::tm& date) {
  return ReadJsonMember(parent, flags, key, MemberLookup::kExact, [&](const JsonValue& value, ptrdiff_t) {
    std::string text;
    CJsonResult result = ReadJsonStringValue(value, text, TextPattern());
    if (result.ok) ParseDate(text, date);
    return result;
  });
}

CJsonResult DiffJsonDate(JsonValue& parent, BindFlags flags, const char* key, const std::tm& current,
                         std::tm& previous) {
  return DiffJsonMember(parent, flags, key, MemberLookup::kExact, [&](JsonValue& prepared, BindFlags) {
    if (DatesEqual(current, previous)) return CJsonResult();
    // Done for an unset current as well, or the same change would be found again at the next
    // report.
    previous = current;
    if (DateIsUnset(current))
      prepared.SetNull();
    else
      SetJsonText(prepared, FormatDate(current));
    return CJsonResult();
  });
}

void MakeAllDifferentDate(const std::tm& source, std::tm& target) {
  target = source;
  if (DateIsUnset(source)) {
    // Two unset dates compare equal: give the copy a date that converts.
    target = std::tm{};
    target.tm_year = 100;
    target.tm_mday = 1;
    return;
  }
  // Flipping the lowest bit keeps the hour within 0 to 23: 10 becomes 11, 23 becomes 22.
  target.tm_hour ^= 1;
}

}  // namespace brelvox
