// The processor settings in JSON: the member "settings" of the state
// document (client form) and of the state file (stored form), and the
// history unit that the history member and its statistics blocks share.
//
// The callers choose the flag word. Answers to clients leave BindFileForm
// clear, so that the metadata password shows as a marker; the state file is
// written with BindStorageMembers | BindFileForm and read with
// BindStorageMembers, BindContinueOnError and BindMergeFailuresOnly, so that
// one bad member does not stop it from loading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_result.h"
#include "params/bind.h"
#include "params/json_primitives.h"
#include "params/settings.h"

namespace brelvox {

// The ten members in their order into target (null or an object; with
// BindExistingOnly only the members and fields it holds are refreshed). The
// first failure ends the writer; a member is inserted only once it has
// been written whole. An object left without members becomes null.
CJsonResult WriteJsonProcessorSettings(JsonValue& target, const ProcessorSettings& settings, BindFlags flags);
// Reads the members value holds straight into settings; null changes
// nothing, another non-object fails with " JSON is not an object but ...".
CJsonResult ReadJsonProcessorSettings(const JsonValue& value, ProcessorSettings& settings, BindFlags flags);
// Writes what differs from previous and copies every reported value into
// previous; nothing changed leaves target null.
CJsonResult DiffJsonProcessorSettings(JsonValue& target, const ProcessorSettings& current, ProcessorSettings& previous,
                                      BindFlags flags);

// The stored forms: the tree as the member key of parent, and the reader.
CJsonResult WriteJsonSettingsStored(JsonValue& parent, BindFlags flags, const char* key,
                                    const ProcessorSettings& settings);
CJsonResult ReadJsonSettingsStored(const JsonValue& value, ProcessorSettings& settings, BindFlags flags);

// A history unit ("Second", "Minute", "Hour", "Day") as the member key.
CJsonResult WriteJsonHistoryUnit(JsonValue& parent, BindFlags flags, const char* key, int32_t unit);
CJsonResult WriteJsonHistoryUnitStored(JsonValue& parent, BindFlags flags, const char* key, int32_t unit);
CJsonResult ReadJsonHistoryUnitStored(const JsonValue& parent, BindFlags flags, const char* key, int32_t& unit);
CJsonResult DiffJsonHistoryUnit(JsonValue& parent, BindFlags flags, const char* key, int32_t current,
                                int32_t& previous);
// Checks that the member key of a stored history object ("var1", "var2") is
// absent, null or an object; nothing of it is read.
CJsonResult ReadJsonHistoryVarStored(const JsonValue& parent, BindFlags flags, const char* key);

// RDS texts as the settings status writes them (never checked when written).
inline CJsonResult WriteJsonRdsText(JsonValue& object, BindFlags flags, const char* key, std::string_view text) {
  return WriteJsonString(object, flags, key, text);
}
inline CJsonResult DiffJsonRdsText(JsonValue& object, BindFlags flags, const char* key, std::string_view current,
                                   std::string& previous) {
  return DiffJsonString(object, flags, key, current, previous);
}

}  // namespace brelvox
