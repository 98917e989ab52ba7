// JSON values from and to text, for tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace brelvox::test {

inline JsonValue Json(std::string_view text) {
  JsonValue value;
  std::string error;
  if (!ParseJson(text, value, &error)) ADD_FAILURE() << "bad test JSON " << text << ": " << error;
  return value;
}

inline std::string Text(const JsonValue& value, JsonTextForm form = JsonTextForm::kCompact) {
  std::optional<std::string> text = JsonToText(value, form);
  if (!text) ADD_FAILURE() << "value without a text form";
  return text.value_or("");
}

// The member names of an object in order; none for any other value.
inline std::vector<std::string> MemberNames(const JsonValue& object) {
  std::vector<std::string> names;
  if (object.IsObject())
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) names.emplace_back(it->name.GetString());
  return names;
}

}  // namespace brelvox::test
