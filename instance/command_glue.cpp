// The processing object's command members, forwarded to the command
// subsystem (commands/), which reaches the instance through its interfaces.
#include "commands/accounts/auth_store.h"
#include "commands/set_command.h"
#include "commands/state_answers.h"
#include "commands/undo_engine.h"
#include "instance/processing.h"

namespace brelvox {

CJsonResult CCloudProcessing::GetJSON(JsonValue& answer, BindFlags mode) { return WriteStateJSON(*this, answer, mode); }

// The client is a reference here, so this path needs one, while ApplySet takes a pointer and
// passes it on unchecked.
CJsonResult CCloudProcessing::BuildGetAnswer(services::CJsonClientContext& client, JsonValue& answer,
                                             BindFlags mode, bool firstRequest, bool change) {
  return BuildStateAnswer(*this, client, answer, mode, firstRequest, change);
}

// fromUndo goes through unchanged, which lets the command code tell a replayed change from a new
// request.
CJsonResult CCloudProcessing::ApplySet(services::CJsonClientContext* client, const JsonValue& request,
                                       BindFlags flags, bool fromUndo) {
  return ApplySetRequest(*this, client, request, flags, fromUndo);
}

// The reference state is handed on as a pointer and not examined here.
CJsonResult CCloudProcessing::SetJSON(const JsonValue& request, BindFlags mode, CProcessorState* reference,
                                      bool noUndo) {
  return SetStateJSON(*this, request, mode, reference, noUndo);
}

// Both directions go to the same undo object, which must exist before either call; the result and
// the count in taken are its own.
bool CCloudProcessing::UndoSteps(int32_t count, int32_t* taken) { return undoRedo_->UndoSteps(count, taken); }
bool CCloudProcessing::RedoSteps(int32_t count, int32_t* taken) { return undoRedo_->RedoSteps(count, taken); }

// Reading the count and noting a change use the same store, so neither keeps a copy in the
// instance.
uint64_t CCloudProcessing::AccountChangeCount() const { return authStore_->ChangeCount(); }
void CCloudProcessing::NoteAccountsChanged() { authStore_->NoteChange(); }

}  // namespace brelvox
