/*
 * Turns the processor state into the JSON state document and back, in three directions: a full
 * write, a read that applies what a client sends, and a change report against a snapshot. Each
 * direction walks the members in a fixed order as a chain of steps in which the first failure
 * stops the rest. The change report also brings the snapshot up to the current state, so every
 * reader needs a snapshot of its own. A full report first makes that snapshot differ everywhere,
 * lets the change report catch it up on a scratch copy, and then runs the plain writer for the
 * answer.
 */
#include "params/state_document.h"

#include <initializer_list>

#include "core/date.h"
#include "params/json_stack.h"
#include "params/param_json.h"
#include "params/settings_fields.h"
#include "params/settings_json.h"
#include "params/status_tree.h"
#include "params/undo_members.h"

namespace brelvox {

namespace {

inline constexpr EnumText kHistoryVarTexts[] = {{"Input Long-Term LUFS", "input_lufs"},
                                                {"Output Long-Term LUFS", "output_lufs"},
                                                {"MPX Power dBr", "mpx_power"},
                                                {"MPX Power Fast dBr", "mpx_power_fast"}};
// The writer, the change report and the all-different snapshot all go through this one table for
// the source of a history record, so a new source needs its row here before any of them can handle
// it.
inline constexpr EnumTexts kHistoryVar{"history_var", kHistoryVarTexts};

// The members that "set" may not change, in the order they are looked for.
constexpr const char* kReadOnlyMembers[] = {"vu",      "saved",  "factory",    "undoredo",
                                            "history", "status", "presetlist", "factorylist"};

// Merges one step into result; false ends the sequence.
bool Step(CJsonResult& result, CJsonResult step) {
  // Callers chain steps with &&, so once this returns false the arguments of the later steps are
  // not even evaluated: nothing more is written, read or copied into a snapshot after a failure.
  result.Merge(std::move(step));
  return result.ok;
}

// The rings and the cur_ values of a history record take their limits and decimals from the
// record's own format, so both come out alike in the full write and in the change report.
NumberRange RangeOf(const StatisticsValueFormat& format) {
  return NumberRange(format.low, format.high, format.precision);
}

// Decides whether the factory list is sent again. A field that is not compared here can change
// without the list being reported.
bool FactoryEntryEquals(const FactoryPresetInfo& a, const FactoryPresetInfo& b) {
  return a.name == b.name && a.displayname == b.displayname && a.library == b.library && a.tags == b.tags;
}

// Compares by position: the same entries in another order count as a change. The size check comes
// first because the loop indexes b with the positions of a.
template <class T, class Equal>
bool ListsEqual(const std::vector<T>& a, const std::vector<T>& b, Equal&& equal) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!equal(a[i], b[i])) return false;
  return true;
}

// The change report of a list member: when the lists differ by equal, the
// whole current list (write fills a null value with the array) and the
// snapshot takes it. key[i] is refused.
template <class T, class Equal, class WriteList>
CJsonResult DiffWholeList(JsonValue& out, BindFlags flags, const char* key, const std::vector<T>& current,
                          std::vector<T>& snapshot, Equal&& equal, WriteList&& writeList) {
  // BindReportAll is not looked at here. A full report gets the list through because the snapshot
  // was made different beforehand.
  return DiffJsonMember(out, flags, key, MemberLookup::kIndexed, [&](JsonValue& work, BindFlags f) {
    if (ListsEqual(current, snapshot, equal)) return CJsonResult();
    snapshot = current;
    // Whatever the request held under the key is dropped, so that the array is built from nothing
    // instead of being merged into old content.
    work.SetNull();
    // BindExistingOnly has to go along with the old content: it limits a writer to what the target
    // already holds, and a value just set to null holds nothing.
    return writeList(work, Without(f, BindExistingOnly));
  });
}

// The stack member of one ring, written by the record's format.
CJsonResult WriteRing(JsonValue& work, BindFlags flags, const char* key, const CHistoryRing& ring,
                      const StatisticsValueFormat& format) {
  return WriteJsonStatStack(work, flags, key, ring, RangeOf(format));
}

// Shared by the client form and the stored form, which differ in how the unit is written and in
// whether the two records follow it.
template <class WriteUnit>
CJsonResult WriteHistoryMember(JsonValue& parent, BindFlags flags, const char* key, const HistoryState& history,
                               bool withRecords, WriteUnit&& writeUnit) {
  return WriteJsonMember(parent, flags, key, MemberLookup::kExact, [&](JsonValue& work, BindFlags f, ptrdiff_t) {
    if (!OpenContainer(work, f)) return NotAnObjectContainer(work);
    CJsonResult result;
    // The unit step stands before withRecords in the condition, so the unit is written in either
    // case; withRecords only gates var1 and var2.
    if (Step(result, writeUnit(work, f, "unit", history.unit)) && withRecords &&
        Step(result, WriteJsonStatistics(work, f, "var1", history.var1)))
      Step(result, WriteJsonStatistics(work, f, "var2", history.var2));
    // An object that received nothing, for example because the request named no member known here,
    // becomes null. After a failure the value is left as it is.
    if (result.ok && work.ObjectEmpty()) work.SetNull();
    return result;
  });
}

}  // namespace

// Writes the count without any range check, since every uint32_t is a valid value.
CJsonResult CountKind::Write(JsonValue& t, BindFlags f, const char* k, uint32_t v) const {
  return WriteJsonMember(t, f, k, MemberLookup::kExact, [&](JsonValue& prepared, BindFlags, ptrdiff_t) {
    prepared.SetUint(v);
    return CJsonResult();
  });
}

// With c = 5 and p = 3 the member gets 5 and p becomes 5; a second call finds them equal and
// leaves the prepared value untouched.
CJsonResult CountKind::Diff(JsonValue& t, BindFlags f, const char* k, uint32_t c, uint32_t& p) const {
  return DiffJsonMember(t, f, k, MemberLookup::kExact, [&](JsonValue& prepared, BindFlags) {
    if (c != p) {
      p = c;
      prepared.SetUint(c);
    }
    return CJsonResult();
  });
}

// --- preset filters -------------------------------------------------------------------

CJsonResult WriteJsonPresetFilters(JsonValue& parent, BindFlags flags, const char* key, const PresetFilters& filters) {
  return WriteJsonRecordMember(parent, flags, key, filters);
}

CJsonResult ReadJsonPresetFilters(const JsonValue& value, PresetFilters& filters, BindFlags flags) {
  return ReadJsonRecord(value, filters, flags);
}

CJsonResult DiffJsonPresetFilters(JsonValue& out, BindFlags flags, const char* key, const PresetFilters& current,
                                  PresetFilters& snapshot) {
  return DiffJsonRecordMember(out, flags, key, current, snapshot);
}

// --- preset descriptions ---------------------------------------------------------------

CJsonResult WriteJsonPresetInfo(JsonValue& value, const PresetInfo& info, BindFlags flags) {
  return WriteJsonRecord(value, info, flags);
}

CJsonResult WriteJsonPresetInfoStored(JsonValue& parent, BindFlags flags, const char* key, const PresetInfo& info) {
  return WriteJsonRecordMember(parent, flags, key, info);
}

// With BindPresetTagsOnly a client can change nothing but the tags: other members in value are
// passed over without an error. That path does not go through ReadJsonRecord, so it makes the null
// and object checks itself.
CJsonResult ReadJsonPresetInfo(const JsonValue& value, PresetInfo& info, BindFlags flags) {
  if (!Has(flags, BindPresetTagsOnly)) return ReadJsonRecord(value, info, flags);
  if (value.IsNull()) return {};
  if (!value.IsObject()) return record_detail::NotAnObjectValue(value);
  return ReadJsonStringVector(value, flags, "tags", info.tags);
}

CJsonResult DiffJsonPresetInfo(JsonValue& out, BindFlags flags, const PresetInfo& current, PresetInfo& snapshot) {
  return DiffJsonRecord(out, current, snapshot, flags);
}

// The on-air date is compared by DatesEqual on top of ==, so a preset whose date alone moved still
// causes the list to be sent again.
bool PresetListEntryEquals(const PresetInfo& a, const PresetInfo& b) {
  return a == b && DatesEqual(a.onair, b.onair);
}

CJsonResult WriteJsonPresetList(JsonValue& parent, BindFlags flags, const char* key,
                                const std::vector<PresetInfo>& list) {
  return WriteJsonRecordList(parent, flags, key, list);
}

CJsonResult DiffJsonPresetList(JsonValue& out, BindFlags flags, const char* key, const std::vector<PresetInfo>& current,
                               std::vector<PresetInfo>& snapshot) {
  // The index -1 stands for the whole list rather than one entry. One changed preset therefore
  // sends all of them, and the snapshot takes the complete list.
  return DiffWholeList(out, flags, key, current, snapshot, PresetListEntryEquals, [&](JsonValue& work, BindFlags f) {
    return WriteJsonElementList(work, current, f, -1, [](JsonValue& element, const PresetInfo& info, BindFlags ef) {
      return WriteJsonPresetInfo(element, info, ef);
    });
  });
}

// --- factory list --------------------------------------------------------------------

CJsonResult DiffJsonFactoryList(JsonValue& out, BindFlags flags, const char* key,
                                const std::vector<FactoryPresetInfo>& current,
                                std::vector<FactoryPresetInfo>& snapshot) {
  // Always the whole list, index -1. The full write below passes on the index of the request
  // instead, so a single entry such as factorylist[2] can be had only there.
  return DiffWholeList(out, flags, key, current, snapshot, FactoryEntryEquals, [&](JsonValue& work, BindFlags f) {
    return WriteJsonFactoryList(work, current, f, -1);
  });
}

// --- on-air entries -----------------------------------------------------------------------

CJsonResult ReadJsonOnAirEntry(const JsonValue& value, PresetOnAirEntry& entry, BindFlags flags) {
  // Null leaves the entry as it was. The name is read first, and if it fails the date is not
  // touched.
  if (value.IsNull()) return {};
  if (!value.IsObject()) return record_detail::NotAnObjectValue(value);
  CJsonResult result;
  if (Step(result, ReadJsonString(value, flags, "name", entry.name)))
    Step(result, ReadJsonDateStored(value, flags, "onair", entry.onair));
  return result;
}

// --- history ------------------------------------------------------------------------------

CJsonResult WriteJsonStatistics(JsonValue& parent, BindFlags flags, const char* key, const HistoryVar& record) {
  // Writes the source, unit and size before the rings they describe, then the three current
  // values. The format that sets the range is used for writing but is not itself a member of the
  // JSON object.
  return WriteJsonMember(parent, flags, key, MemberLookup::kExact, [&](JsonValue& work, BindFlags f, ptrdiff_t) {
    if (!OpenContainer(work, f)) return NotAnObjectContainer(work);
    const NumberRange range = RangeOf(record.format);
    CJsonResult result;
    (void)(Step(result, WriteJsonEnum(work, f, "var", record.source, kHistoryVar)) &&
           Step(result, WriteJsonHistoryUnit(work, f, "unit", record.unit)) &&
           Step(result, WriteJsonSize(work, f, "maxsize", record.maxsize)) &&
           Step(result, WriteRing(work, f, "min", record.min, record.format)) &&
           Step(result, WriteRing(work, f, "max", record.max, record.format)) &&
           Step(result, WriteRing(work, f, "avg", record.avg, record.format)) &&
           Step(result, WriteJsonDouble(work, f, "cur_min", record.curMin, range)) &&
           Step(result, WriteJsonDouble(work, f, "cur_max", record.curMax, range)) &&
           Step(result, WriteJsonDouble(work, f, "cur_avg", record.curAvg, range)));
    if (result.ok && work.ObjectEmpty()) work.SetNull();
    return result;
  });
}

namespace {

// The change report sends the whole ring (and with it "maxsize") once the
// ring took as many pushes as it holds since the reader's copy, and the
// report sends the ring: with BindExistingOnly only a ring the request names.
bool RingGoesWhole(const JsonValue& work, BindFlags flags, const char* key, const CHistoryRing& current,
                   const CHistoryRing& snapshot) {
  // If the ring held 100 values, a current count of 250 against 150 would send it whole, while 250
  // against 151 would send only the newer values. The lookup is by the exact key, so a request for
  // a single element of the ring does not count as naming it.
  return current.pushed - snapshot.pushed >= kHistoryRingSize &&
         (!Has(flags, BindExistingOnly) || work.FindMember(key) != work.MemberEnd());
}

}  // namespace

// Both the report and the catching up of the snapshot happen in this one pass. The ranges come
// from the current format; that of the snapshot is not consulted.
CJsonResult DiffJsonStatistics(JsonValue& out, BindFlags flags, const char* key, const HistoryVar& current,
                               HistoryVar& snapshot) {
  return DiffJsonMember(out, flags, key, MemberLookup::kExact, [&](JsonValue& work, BindFlags f) {
    if (!OpenContainer(work, f)) return NotAnObjectContainer(work);
    const NumberRange range = RangeOf(current.format);
    CJsonResult result;
    // The order matters for "maxsize": it is decided from the push counts of the snapshot rings,
    // so it must come before the ring steps, which are given those same rings to bring up to date.
    const bool ok =
        Step(result, DiffJsonEnum(work, f, "var", current.source, snapshot.source, kHistoryVar)) &&
        Step(result, DiffJsonHistoryUnit(work, f, "unit", current.unit, snapshot.unit)) &&
        Step(result, DiffJsonMember(work, f, "maxsize", MemberLookup::kExact, [&](JsonValue& prepared, BindFlags) {
          // The size goes out when at least one ring goes whole, or always with BindReportAll. It
          // is not compared with the maxsize of the snapshot, which is neither read nor updated
          // here, so a new size alone causes no report.
          if (Has(f, BindReportAll) || RingGoesWhole(work, f, "min", current.min, snapshot.min) ||
              RingGoesWhole(work, f, "max", current.max, snapshot.max) ||
              RingGoesWhole(work, f, "avg", current.avg, snapshot.avg))
            prepared.SetInt(current.maxsize);
          return CJsonResult();
        })) &&
        Step(result, DiffJsonStatStack(work, f, "min", current.min, snapshot.min, range)) &&
        Step(result, DiffJsonStatStack(work, f, "max", current.max, snapshot.max, range)) &&
        Step(result, DiffJsonStatStack(work, f, "avg", current.avg, snapshot.avg, range)) &&
        Step(result, DiffJsonDouble(work, f, "cur_min", current.curMin, snapshot.curMin, range)) &&
        Step(result, DiffJsonDouble(work, f, "cur_max", current.curMax, snapshot.curMax, range)) &&
        Step(result, DiffJsonDouble(work, f, "cur_avg", current.curAvg, snapshot.curAvg, range));
    (void)ok;
    if (result.ok && work.ObjectEmpty()) work.SetNull();
    return result;
  });
}

// With BindFileForm the records stay out and only the unit remains, just as in the stored form
// below.
CJsonResult WriteJsonHistory(JsonValue& parent, BindFlags flags, const char* key, const HistoryState& history) {
  return WriteHistoryMember(parent, flags, key, history, !Has(flags, BindFileForm), WriteJsonHistoryUnit);
}

// The measured values are never stored; a state file keeps only the chosen unit.
CJsonResult WriteJsonHistoryStored(JsonValue& parent, BindFlags flags, const char* key, const HistoryState& history) {
  return WriteHistoryMember(parent, flags, key, history, false, WriteJsonHistoryUnitStored);
}

// The unit of the history and the units inside var1 and var2 are separate values, each compared
// with its own snapshot.
CJsonResult DiffJsonHistory(JsonValue& out, BindFlags flags, const char* key, const HistoryState& current,
                            HistoryState& snapshot) {
  return DiffJsonMember(out, flags, key, MemberLookup::kExact, [&](JsonValue& work, BindFlags f) {
    if (!OpenContainer(work, f)) return NotAnObjectContainer(work);
    CJsonResult result;
    if (Step(result, DiffJsonHistoryUnit(work, f, "unit", current.unit, snapshot.unit)) &&
        Step(result, DiffJsonStatistics(work, f, "var1", current.var1, snapshot.var1)))
      Step(result, DiffJsonStatistics(work, f, "var2", current.var2, snapshot.var2));
    if (result.ok && work.ObjectEmpty()) work.SetNull();
    return result;
  });
}

// --- the document -----------------------------------------------------------------------

namespace {

// The member frame around a value operation of the structure.
template <class Value>
CJsonResult WriteStructMember(JsonValue& out, BindFlags flags, const char* key, Value&& value) {
  return WriteJsonMember(out, flags, key, MemberLookup::kExact,
                         [&](JsonValue& work, BindFlags f, ptrdiff_t) { return value(work, f); });
}

template <class Value>
CJsonResult DiffStructMember(JsonValue& out, BindFlags flags, const char* key, Value&& value) {
  return DiffJsonMember(out, flags, key, MemberLookup::kExact,
                        [&](JsonValue& work, BindFlags f) { return value(work, f); });
}

// The reader passed as value may rely on getting an object: an array, number or text that arrives
// here fails before the reader runs and so before anything of the state is changed by it.
template <class Value>
CJsonResult ReadStructMember(const JsonValue& document, BindFlags flags, const char* key, Value&& value) {
  return ReadJsonMember(document, flags, key, MemberLookup::kExact, [&](const JsonValue& member, ptrdiff_t) {
    if (!member.IsObject()) return record_detail::NotAnObjectValue(member);
    return value(member);
  });
}

constexpr const char* kDocumentMembers[] = {"processorname", "settings",   "preset",     "vu",
                                            "saved",         "factory",    "presetinfo", "undoredo",
                                            "history",       "status",     "presetlist", "factorylist",
                                            "presetfilters"};

// True when out holds a member of the document (factorylist[i] included).
bool HoldsDocumentMember(const JsonValue& out) {
  // Matches indexed names too, so a request that asked only for factorylist[2] still counts as
  // holding a member and its answer is not thrown away.
  for (const char* key : kDocumentMembers)
    if (FindIndexedMember(out, key).member != out.MemberEnd()) return true;
  return false;
}

}  // namespace

// Accepts each member name as it stands, and an index only on the two lists: "factorylist[3]" is a
// member, "preset[3]" is not. The index itself is parsed but not used.
bool IsProcessorStateMember(std::string_view name) {
  ptrdiff_t index = -1;
  for (const char* key : kDocumentMembers)
    if (name == key) return true;
  for (const char* list : {"presetlist", "factorylist"})
    if (ScanIndexedName(name, list, index)) return true;
  return false;
}

// Every name written here must also be in kDocumentMembers. Otherwise an answer holding only the
// new member would be turned into null at the end.
CJsonResult WriteJsonProcessorState(JsonValue& out, const CProcessorState& state, BindFlags flags) {
  if (!OpenContainer(out, flags)) return NotAnObjectContainer(out);
  CJsonResult result;
  const bool untilStatus =
      Step(result, WriteJsonString(out, flags, "processorname", state.processorname)) &&
      Step(result, WriteStructMember(out, flags, "settings", [&](JsonValue& v, BindFlags f) {
        return WriteJsonProcessorSettings(v, state.settings, f);
      })) &&
      Step(result, WriteJsonPreset(out, flags, "preset", state.preset)) &&
      Step(result, StatusTreeKind{}.Write(out, flags, "vu", state.vu)) &&
      Step(result, WriteJsonPreset(out, flags, "saved", state.saved)) &&
      Step(result, WriteJsonPreset(out, flags, "factory", state.factory)) &&
      Step(result, WriteStructMember(out, flags, "presetinfo", [&](JsonValue& v, BindFlags f) {
        return WriteJsonPresetInfo(v, state.presetinfo, f);
      })) &&
      Step(result, WriteStructMember(out, flags, "undoredo", [&](JsonValue& v, BindFlags f) {
        return WriteJsonUndoRedo(v, state.undoredo, f);
      })) &&
      Step(result, WriteJsonHistory(out, flags, "history", state.history));
  // The result goes back with the error that the failing step merged into it. Members written
  // before the failure remain in out, so a caller must check ok before using it.
  if (!untilStatus) return result;
  // A failure inside "status" fails the document without a text.
  if (!WriteJsonRecordMember(out, flags, "status", state.status).ok) return CJsonResult::Failed();
  (void)(Step(result, WriteJsonPresetList(out, flags, "presetlist", state.presetlist)) &&
         Step(result, WriteJsonMember(out, flags, "factorylist", MemberLookup::kIndexed,
                                      [&](JsonValue& v, BindFlags f, ptrdiff_t index) {
                                        return WriteJsonFactoryList(v, state.factorylist, f, index);
                                      })) &&
         Step(result, WriteJsonPresetFilters(out, flags, "presetfilters", state.presetfilters)));
  // An answer made up only of names unknown to the document becomes null as a whole. As soon as
  // one known member is present, foreign names beside it stay.
  if (result.ok && (out.ObjectEmpty() || !HoldsDocumentMember(out))) out.SetNull();
  return result;
}

// Applies the five members a client may set, in a fixed order that does not depend on their order
// in the document. Names that are in neither group are ignored.
CJsonResult ReadJsonProcessorState(const JsonValue& document, CProcessorState& state, BindFlags flags) {
  if (document.IsNull()) return {};
  if (!document.IsObject()) return record_detail::NotAnObjectValue(document);
  CJsonResult result;
  const bool applied =
      Step(result, ReadJsonString(document, flags, "processorname", state.processorname)) &&
      Step(result, ReadStructMember(document, flags, "settings", [&](const JsonValue& v) {
        return ReadJsonProcessorSettings(v, state.settings, flags);
      })) &&
      Step(result, ReadStructMember(document, flags, "presetfilters", [&](const JsonValue& v) {
        return ReadJsonPresetFilters(v, state.presetfilters, flags);
      })) &&
      Step(result, ReadJsonParamTree(document, flags, "preset", state.preset)) &&
      Step(result, ReadStructMember(document, flags, "presetinfo", [&](const JsonValue& v) {
        return ReadJsonPresetInfo(v, state.presetinfo, flags);
      }));
  if (!applied) return result;
  // The mere presence of such a member fails the call, even with a null value. The check runs
  // after the writable members were applied: {"processorname":"A","vu":{}} sets the name and still
  // returns a failure, so a failed result does not mean an unchanged state.
  for (const char* key : kReadOnlyMembers)
    if (document.FindMember(key) != document.MemberEnd()) return CJsonResult::Failed();
  return result;
}

// Takes the members in the same order as the full write. The snapshot advances member by member,
// so after a failure the members before it count as reported while those after it are still
// compared with their old values. Here a failure in "status" is merged like any other.
CJsonResult DiffJsonProcessorState(JsonValue& out, const CProcessorState& current, CProcessorState& snapshot,
                                   BindFlags flags) {
  if (!OpenContainer(out, flags)) return NotAnObjectContainer(out);
  CJsonResult result;
  (void)(Step(result, DiffJsonString(out, flags, "processorname", current.processorname, snapshot.processorname)) &&
         Step(result, DiffStructMember(out, flags, "settings", [&](JsonValue& v, BindFlags f) {
           return DiffJsonProcessorSettings(v, current.settings, snapshot.settings, f);
         })) &&
         Step(result, DiffJsonPreset(out, flags, "preset", current.preset, snapshot.preset)) &&
         Step(result, StatusTreeKind{}.Diff(out, flags, "vu", current.vu, snapshot.vu)) &&
         Step(result, DiffJsonPreset(out, flags, "saved", current.saved, snapshot.saved)) &&
         Step(result, DiffJsonPreset(out, flags, "factory", current.factory, snapshot.factory)) &&
         Step(result, DiffStructMember(out, flags, "presetinfo", [&](JsonValue& v, BindFlags f) {
           return DiffJsonPresetInfo(v, f, current.presetinfo, snapshot.presetinfo);
         })) &&
         Step(result, DiffStructMember(out, flags, "undoredo", [&](JsonValue& v, BindFlags f) {
           return DiffJsonUndoRedo(v, current.undoredo, snapshot.undoredo, f);
         })) &&
         Step(result, DiffJsonHistory(out, flags, "history", current.history, snapshot.history)) &&
         Step(result, DiffJsonRecordMember(out, flags, "status", current.status, snapshot.status)) &&
         Step(result, DiffJsonPresetList(out, flags, "presetlist", current.presetlist, snapshot.presetlist)) &&
         Step(result, DiffJsonFactoryList(out, flags, "factorylist", current.factorylist, snapshot.factorylist)) &&
         Step(result, DiffJsonPresetFilters(out, flags, "presetfilters", current.presetfilters,
                                            snapshot.presetfilters)));
  // Nothing changed gives null, which lets the caller tell an empty report from one with content.
  if (result.ok && out.ObjectEmpty()) out.SetNull();
  return result;
}

// --- all-different snapshots -----------------------------------------------------------

namespace {

// The plugins only need to differ in kind: null is set against an empty array, and anything else,
// an empty array included, against null.
void MakeAllDifferentPreset(const PresetData& current, PresetData& snapshot) {
  MakeAllDifferentParamTree(current.tree, snapshot.tree);
  if (current.plugins.IsNull())
    snapshot.plugins.SetArray();
  else
    snapshot.plugins.SetNull();
}

// Leaves the snapshot's maxsize alone, because the change report sends the size by BindReportAll
// or by the ring counts and not by comparison.
void MakeAllDifferentStatistics(const HistoryVar& current, HistoryVar& snapshot) {
  const EnumKind var{&kHistoryVar};
  const EnumKind unit{&kHistoryUnit};
  var.MakeDifferent(current.source, snapshot.source);
  unit.MakeDifferent(current.unit, snapshot.unit);
  // Rings are not altered value by value; the snapshot rings start over, so the values in the
  // current rings count as not yet seen.
  for (CHistoryRing* ring : {&snapshot.min, &snapshot.max, &snapshot.avg}) ring->Restart();
  // A whole unit apart is enough to be seen as a change: a current -23.5 gives -22.5 in the
  // snapshot.
  snapshot.curMin = current.curMin + 1.0;
  snapshot.curMax = current.curMax + 1.0;
  snapshot.curAvg = current.curAvg + 1.0;
}

}  // namespace

// Has to cover each member that DiffJsonProcessorState compares. One left out here could happen to
// equal its snapshot and would then be missing from that pass.
void MakeAllDifferentProcessorState(const CProcessorState& current, CProcessorState& snapshot) {
  MakeAllDifferentHelper(current.processorname, snapshot.processorname);
  MakeAllDifferentRecord(current.settings, snapshot.settings);
  MakeAllDifferentPreset(current.preset, snapshot.preset);
  MakeAllDifferentStatusTree(current.vu, snapshot.vu);
  MakeAllDifferentPreset(current.saved, snapshot.saved);
  MakeAllDifferentPreset(current.factory, snapshot.factory);
  MakeAllDifferentRecord(current.presetinfo, snapshot.presetinfo);
  MakeAllDifferentUndoRedo(current.undoredo, snapshot.undoredo);
  // The history has no helper of its own: its unit is handled here, its two records in the calls
  // below.
  EnumKind{&kHistoryUnit}.MakeDifferent(current.history.unit, snapshot.history.unit);
  MakeAllDifferentStatistics(current.history.var1, snapshot.history.var1);
  MakeAllDifferentStatistics(current.history.var2, snapshot.history.var2);
  MakeAllDifferentRecord(current.status, snapshot.status);
  AllDifferentVector(current.presetlist, snapshot.presetlist);
  AllDifferentVector(current.factorylist, snapshot.factorylist);
  MakeAllDifferentRecord(current.presetfilters, snapshot.presetfilters);
}

// Without fullReport this is the plain change report. With it, target receives the complete state,
// limited by the flags, and snapshot ends up matching what was sent, so that the next change
// report starts from there.
CJsonResult ReportProcessorState(JsonValue& target, const CProcessorState& current, CProcessorState& snapshot,
                                 BindFlags flags, bool fullReport) {
  if (!fullReport) return DiffJsonProcessorState(target, current, snapshot, flags);
  MakeAllDifferentProcessorState(current, snapshot);
  // The copy carries the members the request named, so with BindExistingOnly the snapshot catches
  // up on the same selection that target is answered with. The scratch content is discarded; only
  // its effect on the snapshot counts.
  JsonValue scratch(target, JsonAlloc());
  CJsonResult result = DiffJsonProcessorState(scratch, current, snapshot, flags | BindReportAll);
  // The answer comes from the full writer, which also serves single factory entries. If the pass
  // before failed, target keeps the content it came with.
  if (result.ok) result.Merge(WriteJsonProcessorState(target, current, flags | BindReportAll));
  return result;
}

}  // namespace brelvox
