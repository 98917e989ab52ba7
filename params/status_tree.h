// The meter and status tree in JSON: the member `vu` of the processor state
// document, written in full or as a client's request names it ("get"), and
// reported as changes against the client's copy ("change"). Nothing reads it
// back. The records are those of params/status_records.h, bound by the
// tables of params/status_fields.h and the record rules of
// params/json_record.h.
#pragma once

#include "params/json_record.h"
#include "params/status_records.h"

namespace brelvox {

// value is the value of the member `vu`: null (everything is written) or,
// with BindExistingOnly, the request's object (only what it names is filled
// in). A value that is neither fails with "Invalid JSON syntax: waiting for an
// object but has ..." and nothing is written. An object left without members
// becomes null. ExtendedMembers adds the extended members.
CJsonResult WriteJsonStatusTree(JsonValue& value, const StatusTree& tree, BindFlags flags);

// Writes what differs between current and previous (compared exactly, before
// display rounding; a NaN always differs) and brings previous up to date, so
// that an immediate second report is null. Members the flags skip are
// neither compared nor copied.
CJsonResult DiffJsonStatusTree(JsonValue& value, const StatusTree& current, StatusTree& previous, BindFlags flags);

// Makes every field of target differ from source (flags inverted, numbers
// + 1, enumerations 0 <-> last, texts + "!", lists: empty source gives one
// element, else none), so that the next change report holds the whole tree.
void MakeAllDifferentStatusTree(const StatusTree& source, StatusTree& target);

// The tree as the member key of the state document:
//   Field("vu", &CProcessorState::vu, StatusTreeKind{})
struct StatusTreeKind {
  void MakeDifferent(const StatusTree& source, StatusTree& target) const;
  CJsonResult Write(JsonValue& parent, BindFlags flags, const char* key, const StatusTree& tree) const;
  CJsonResult Diff(JsonValue& parent, BindFlags flags, const char* key, const StatusTree& current,
                   StatusTree& previous) const;
};

}  // namespace brelvox
