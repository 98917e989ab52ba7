#include "params/status_tree.h"

#include "params/status_fields.h"

namespace brelvox {

CJsonResult WriteJsonStatusTree(JsonValue& value, const StatusTree& tree, BindFlags flags) {
  return WriteJsonRecord(value, tree, flags);
}

CJsonResult DiffJsonStatusTree(JsonValue& value, const StatusTree& current, StatusTree& previous, BindFlags flags) {
  return DiffJsonRecord(value, current, previous, flags);
}

void MakeAllDifferentStatusTree(const StatusTree& source, StatusTree& target) {
  MakeAllDifferentRecord(source, target);
}

void StatusTreeKind::MakeDifferent(const StatusTree& source, StatusTree& target) const {
  MakeAllDifferentStatusTree(source, target);
}

CJsonResult StatusTreeKind::Write(JsonValue& parent, BindFlags flags, const char* key, const StatusTree& tree) const {
  return WriteJsonRecordMember(parent, flags, key, tree);
}

CJsonResult StatusTreeKind::Diff(JsonValue& parent, BindFlags flags, const char* key, const StatusTree& current,
                                 StatusTree& previous) const {
  return DiffJsonRecordMember(parent, flags, key, current, previous);
}

}  // namespace brelvox
