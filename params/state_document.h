// The processor state document in JSON: the whole document ("get" and a
// client's first report), its reader ("set", which may change only
// "processorname", "settings", "presetfilters", "preset" and the tags of
// "presetinfo") and its change report against a client's snapshot
// ("change"), with the members that are not parameter trees: preset filters,
// preset descriptions, the history member with its statistics records, the
// run status and the preset and factory lists.
//
// All of it runs on the update thread; nothing here takes a lock.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_result.h"
#include "params/bind.h"
#include "params/json_date.h"
#include "params/json_record.h"
#include "params/processor_state.h"
#include "params/status_lists.h"

namespace brelvox {

// --- the record tables --------------------------------------------------------------

template <>
struct JsonFields<PresetFilters> {
  static constexpr auto kList =
      FieldList(Field("library", &PresetFilters::library), Field("tags", &PresetFilters::tags),
                Field("newlibrary", &PresetFilters::newlibrary), Field("newtags", &PresetFilters::newtags));
};

// "onair" is left out of the file form.
template <>
struct JsonFields<PresetInfo> {
  static constexpr auto kList = FieldList(
      Field("name", &PresetInfo::name), Field("factory_name", &PresetInfo::factory_name),
      Field("create", &PresetInfo::create, DateKind{}), Field("modify", &PresetInfo::modify, DateKind{}),
      Field("onair", &PresetInfo::onair, DateKind{true}), Field("library", &PresetInfo::library),
      Field("tags", &PresetInfo::tags));
};

// An unsigned 32-bit count, written as a number; clients cannot set it.
struct CountKind {
  void MakeDifferent(uint32_t source, uint32_t& target) const { target = source + 1u; }
  CJsonResult Write(JsonValue& t, BindFlags f, const char* k, uint32_t v) const;
  CJsonResult Diff(JsonValue& t, BindFlags f, const char* k, uint32_t c, uint32_t& p) const;
};

template <>
struct JsonFields<AuxiliaryAudioEntry> {
  static constexpr auto kList =
      FieldList(Field("id", &AuxiliaryAudioEntry::id), Field("delay_frames", &AuxiliaryAudioEntry::delay_frames,
                                                             CountKind{}));
};

template <>
struct JsonFields<CProcessorStatus> {
  static constexpr auto kList = FieldList(
      Field("preset_changed", &CProcessorStatus::preset_changed),
      Field("delay_frames", &CProcessorStatus::delay_frames, CountKind{}),
      Field("auxiliary_audio", &CProcessorStatus::auxiliary_audio), Field("version", &CProcessorStatus::version));
};

// --- preset filters -------------------------------------------------------------------

CJsonResult WriteJsonPresetFilters(JsonValue& parent, BindFlags flags, const char* key, const PresetFilters& filters);
inline CJsonResult WriteJsonPresetFiltersStored(JsonValue& parent, BindFlags flags, const char* key,
                                                const PresetFilters& filters) {
  return WriteJsonPresetFilters(parent, flags, key, filters);
}
// The value of the member: the lists it holds replace those of filters.
CJsonResult ReadJsonPresetFilters(const JsonValue& value, PresetFilters& filters, BindFlags flags);
CJsonResult DiffJsonPresetFilters(JsonValue& out, BindFlags flags, const char* key, const PresetFilters& current,
                                  PresetFilters& snapshot);

// --- preset descriptions ---------------------------------------------------------------

// Into value itself; BindFileForm leaves out "onair".
CJsonResult WriteJsonPresetInfo(JsonValue& value, const PresetInfo& info, BindFlags flags);
// As the member key of parent.
CJsonResult WriteJsonPresetInfoStored(JsonValue& parent, BindFlags flags, const char* key, const PresetInfo& info);
// With BindPresetTagsOnly only "tags" is read.
CJsonResult ReadJsonPresetInfo(const JsonValue& value, PresetInfo& info, BindFlags flags);
inline CJsonResult ReadJsonPresetInfoStored(const JsonValue& value, PresetInfo& info, BindFlags flags) {
  return ReadJsonPresetInfo(value, info, flags);
}
// The value of "presetinfo": the fields that differ from snapshot.
CJsonResult DiffJsonPresetInfo(JsonValue& out, BindFlags flags, const PresetInfo& current, PresetInfo& snapshot);

// All seven fields, "onair" included (PresetInfo::operator== leaves it out).
bool PresetListEntryEquals(const PresetInfo& a, const PresetInfo& b);
// "presetlist": the whole list or key[i]; its change report sends the whole
// list again when any entry differs in any of the seven fields.
CJsonResult WriteJsonPresetList(JsonValue& parent, BindFlags flags, const char* key,
                                const std::vector<PresetInfo>& list);
CJsonResult DiffJsonPresetList(JsonValue& out, BindFlags flags, const char* key, const std::vector<PresetInfo>& current,
                               std::vector<PresetInfo>& snapshot);

// --- factory list --------------------------------------------------------------------

// Lists differ when their lengths or any entry's name, displayname, library
// or tags differ; then the whole list is written and snapshot takes it.
// key[i] is refused.
CJsonResult DiffJsonFactoryList(JsonValue& out, BindFlags flags, const char* key,
                                const std::vector<FactoryPresetInfo>& current,
                                std::vector<FactoryPresetInfo>& snapshot);

// --- on-air entries of the state file ------------------------------------------------------

// One element of "presetonairtime": the preset's name and when it went on air.
struct PresetOnAirEntry {
  std::string name;
  std::tm onair{};
};
CJsonResult ReadJsonOnAirEntry(const JsonValue& value, PresetOnAirEntry& entry, BindFlags flags);

// --- history ------------------------------------------------------------------------------

// A statistics record as the member key: "var" (the history_var text:
// "Input Long-Term LUFS", "Output Long-Term LUFS", "MPX Power dBr", "MPX
// Power Fast dBr", empty for another value), "unit", "maxsize", the
// stacks "min", "max", "avg" and "cur_min", "cur_max", "cur_avg", every
// number by the record's format.
CJsonResult WriteJsonStatistics(JsonValue& parent, BindFlags flags, const char* key, const HistoryVar& record);
// "maxsize" is reported under BindReportAll and whenever a ring goes whole
// in the report (a requested "maxsize" is dropped otherwise), and never
// copied.
CJsonResult DiffJsonStatistics(JsonValue& out, BindFlags flags, const char* key, const HistoryVar& current,
                               HistoryVar& snapshot);
// The history member: "unit", then (unless BindFileForm) "var1", "var2".
CJsonResult WriteJsonHistory(JsonValue& parent, BindFlags flags, const char* key, const HistoryState& history);
// The state file's form: "unit" alone.
CJsonResult WriteJsonHistoryStored(JsonValue& parent, BindFlags flags, const char* key, const HistoryState& history);
CJsonResult DiffJsonHistory(JsonValue& out, BindFlags flags, const char* key, const HistoryState& current,
                            HistoryState& snapshot);

// --- the document -----------------------------------------------------------------------

// out: null (everything) or, with BindExistingOnly, the request template
// (only what it names). A failure inside "status" fails with an empty
// message and path. A template none of whose members the document has gives
// null.
CJsonResult WriteJsonProcessorState(JsonValue& out, const CProcessorState& state, BindFlags flags);
// True for the name of a member of the document ("factorylist[i]" included).
bool IsProcessorStateMember(std::string_view name);
// Applies the writable members; then a document holding any read-only
// member fails with an empty message and path (what was applied stays).
CJsonResult ReadJsonProcessorState(const JsonValue& document, CProcessorState& state, BindFlags flags);
// What differs between current and snapshot; snapshot is brought up to date.
// Nothing changed gives null.
CJsonResult DiffJsonProcessorState(JsonValue& out, const CProcessorState& current, CProcessorState& snapshot,
                                   BindFlags flags);

// Makes every member of snapshot that a change report compares differ from
// current, so that the next report with BindReportAll carries everything the
// request names: flags inverted, numbers + 1, counts + 1, enumerations 0 ->
// last and any other -> 0, texts + "!", lists one element for an empty
// current list and none otherwise, dates with the lowest bit of the hour
// inverted, "plugins" null for a value and [] for null, rings restarted and
// undo stacks cleared. "maxsize" stays as snapshot has it.
void MakeAllDifferentProcessorState(const CProcessorState& current, CProcessorState& snapshot);

// The report of one client under the instance's lock: target is the request's
// template (null for everything) and receives the report; snapshot is the
// client's copy. A full report (a new client, or after an answer that could
// not be written) makes the snapshot all different, reports with
// BindReportAll into a scratch copy of the template (so that every member the
// template names is copied into the snapshot) and then writes the state into
// the template; otherwise the change report is written into the template.
CJsonResult ReportProcessorState(JsonValue& target, const CProcessorState& current, CProcessorState& snapshot,
                                 BindFlags flags, bool fullReport);

}  // namespace brelvox
