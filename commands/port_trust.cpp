#include "commands/port_trust.h"

#include <initializer_list>

#include "core/json_lookup.h"

namespace brelvox {
namespace {

bool Names(const JsonValue& name, std::string_view wanted) {
  return NamesFieldOrElement(std::string_view(name.GetString(), name.GetStringLength()), wanted);
}

// Whether an object member of value is named after one of names; every
// member counts, duplicates included.
bool HasAny(const JsonValue& value, std::initializer_list<std::string_view> names) {
  if (!value.IsObject()) return false;
  for (const auto& member : value.GetObject())
    for (std::string_view name : names)
      if (Names(member.name, name)) return true;
  return false;
}

// The values of every member of value named name.
template <class Fn>
bool AnyMember(const JsonValue& value, std::string_view name, Fn fn) {
  if (!value.IsObject()) return false;
  for (const auto& member : value.GetObject())
    if (Names(member.name, name) && fn(member.value)) return true;
  return false;
}

// The metadata source's path (a file or a URL), its script and its share
// account. A known script is one of the installed ones and may be chosen.
bool SetsOutsideSettings(const JsonValue& request) {
  return AnyMember(request, "settings", [](const JsonValue& settings) {
    return AnyMember(settings, "metadata", [](const JsonValue& metadata) {
      return HasAny(metadata, {"path", "script", "user", "password"});
    });
  });
}

}  // namespace

bool NeedsPortSecret(std::string_view command, const JsonValue& argument) {
  if (command == "_auth") return true;
  if (command == "set") return SetsOutsideSettings(argument);
  return false;
}

}  // namespace brelvox
