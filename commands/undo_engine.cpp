#include "commands/undo_engine.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>

#include "commands/set_command.h"
#include "commands/state_answers.h"
#include "core/json_lookup.h"
#include "core/log.h"
#include "params/json_values.h"
#include "params/settings_fields.h"
#include "services/json_client.h"

namespace brelvox {

namespace {

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::tm UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  return utc;
}

// Both counters and the size of both stacks: any change of a history moves
// at least one of them.
struct HistoryMarks {
  explicit HistoryMarks(const UndoRedoHistory& h)
      : undoPushed(h.undo.pushed),
        undoPruned(h.undo.pruned),
        undoSize(h.undo.entries.size()),
        redoPushed(h.redo.pushed),
        redoPruned(h.redo.pruned),
        redoSize(h.redo.entries.size()) {}
  bool operator==(const HistoryMarks&) const = default;

  uint32_t undoPushed, undoPruned;
  size_t undoSize;
  uint32_t redoPushed, redoPruned;
  size_t redoSize;
};

// The request as a log line may show it: a password it sets shows as the
// marker clients see.
JsonValue WithoutPassword(const JsonValue& request) {
  JsonValue copy(request, JsonAlloc());
  JsonValue* metadata = nullptr;
  if (const auto settings = copy.FindMember("settings"); settings != copy.MemberEnd() && settings->value.IsObject())
    if (const auto found = settings->value.FindMember("metadata");
        found != settings->value.MemberEnd() && found->value.IsObject())
      metadata = &found->value;
  if (metadata != nullptr)
    if (const auto password = metadata->FindMember("password");
        password != metadata->MemberEnd() && password->value.IsString() && password->value.GetStringLength() != 0)
      password->value.SetString(kPasswordMarker.data(), static_cast<rapidjson::SizeType>(kPasswordMarker.size()),
                                JsonAlloc());
  return copy;
}

}  // namespace

JsonValue JsonShape(const JsonValue& value) {
  JsonValue shape;
  if (!value.IsObject()) return shape;
  shape.SetObject();
  for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it)
    shape.AddMember(JsonValue(it->name, JsonAlloc()), JsonShape(it->value), JsonAlloc());
  return shape;
}

int32_t StepCountFromJson(const JsonValue& number) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  if (number.IsInt()) return number.GetInt();
  if (number.IsInt64()) return number.GetInt64() < 0 ? kMin : kMax;
  if (number.IsUint64()) return kMax;
  if (!number.IsNumber()) return 0;
  const double value = std::trunc(number.GetDouble());
  if (std::isnan(value)) return 0;
  if (value <= double(kMin)) return kMin;
  if (value >= double(kMax)) return kMax;
  return static_cast<int32_t>(value);
}

UndoRedoContext::UndoRedoContext(IUndoOwner& owner, std::string memberName, UndoRedoHistory& history)
    : owner_(owner), memberName_(std::move(memberName)), history_(history), clock_(SteadyNanoseconds) {}

bool UndoRedoContext::PluginsTakePart() const { return owner_.UndoIncludesPlugins(); }

std::vector<std::string> UndoRedoContext::PluginNames() const {
  return plugins_.names ? plugins_.names() : owner_.PluginNames();
}

bool UndoRedoContext::ReadCurrent(const JsonValue& value, services::CJsonClientContext* client, JsonValue& filled) {
  filled = JsonShape(value);
  const CJsonResult result = client != nullptr && PluginsTakePart()
                                 ? BuildStateAnswer(owner_, *client, filled, kUndoStepFlags, false, false)
                                 : WriteStateJSON(owner_, filled, kUndoStepFlags);
  return result.ok && !filled.IsNull();
}

JsonValue UndoRedoContext::GetValueForUndo(const JsonValue& request, services::CJsonClientContext* client) {
  JsonValue filled;
  if (!request.IsObject()) return filled;
  if (!ReadCurrent(request, client, filled)) {
    BVX_LOG(kWarn) << "Undoredo GetValueForUndo FAILED";
    filled.SetNull();
  }
  return filled;
}

void UndoRedoContext::SubmitChange(const JsonValue& undoValue, const JsonValue& request) {
  if (undoValue.IsNull() || !request.IsObject()) return;
  const JsonValue* watched = nullptr;
  if (const auto it = request.FindMember(memberName_.c_str()); it != request.MemberEnd()) {
    watched = &it->value;
  } else if (PluginsTakePart()) {
    for (const std::string& plugin : PluginNames()) {
      const auto member = request.FindMember(plugin.c_str());
      if (member == request.MemberEnd() || !member->value.IsObject()) continue;
      const auto inner = member->value.FindMember(memberName_.c_str());
      if (inner == member->value.MemberEnd()) continue;
      watched = &inner->value;
      break;
    }
  }
  if (watched == nullptr || watched->IsNull()) return;
  if (!watched->IsObject()) {
    const std::optional<std::string> text = JsonToText(WithoutPassword(request));
    if (!text) BVX_LOG(kError) << "Failed to get JSON buffer";
    BVX_LOG(kWarn) << "Submit " << text.value_or(std::string()) << " change " << memberName_ << " but is not object";
    return;
  }

  const int64_t now = clock_();
  if (stepRecorded_ && history_.undo.pruned == prunedAtStep_ && !history_.undo.entries.empty() &&
      now - lastStepTime_ <= kMergeWindowNs) {
    const JsonValue& top = history_.undo.entries.back().action;
    if (top.IsObject() && SameJsonShape(request, top)) return;
  }
  lastStepTime_ = clock_();
  stepRecorded_ = true;
  history_.PushUndo(UtcNow(), undoValue);
  prunedAtStep_ = history_.undo.pruned;
  history_.redo.Clear();
}

bool UndoRedoContext::TakeStep(bool redo, bool* replaced) {
  if (replaced != nullptr) *replaced = false;
  UndoRedoStack& from = redo ? history_.redo : history_.undo;
  if (from.entries.empty()) return false;
  // A copy: applying the action may load a preset, which replaces the history.
  const JsonValue action(from.entries.back().action, JsonAlloc());

  std::optional<services::CJsonClientContext> stepClient;
  if (PluginsTakePart()) {
    stepClient.emplace();
    if (plugins_.contexts) stepClient->pluginContexts = plugins_.contexts();
  }
  services::CJsonClientContext* client = stepClient ? &*stepClient : nullptr;
  JsonValue counter;
  const bool haveCounter = ReadCurrent(action, client, counter);
  if (!haveCounter) BVX_LOG(kWarn) << (redo ? "redo: failed to get undo value" : "undo: failed to get redo value");

  const HistoryMarks marks(history_);
  const CJsonResult applied = client != nullptr ? ApplySetRequest(owner_, client, action, kUndoStepFlags, true)
                                                : SetStateJSON(owner_, action, kUndoStepFlags, nullptr, true);
  if (!applied.ok) {
    BVX_LOG(kWarn) << (redo ? "redo" : "undo") << ": step not applied, kept:" << applied.ToString();
    return false;
  }
  if (!(HistoryMarks(history_) == marks)) {
    if (replaced != nullptr) *replaced = true;
    return true;
  }
  if (haveCounter) {
    if (redo)
      history_.PushUndo(UtcNow(), counter);
    else
      history_.PushRedo(UtcNow(), counter);
  }
  from.PopNewest();
  return true;
}

bool UndoRedoContext::UndoChange() { return TakeStep(false); }
bool UndoRedoContext::RedoChange() { return TakeStep(true); }

bool UndoRedoContext::Steps(bool redo, int32_t count, int32_t* taken, const StepFilter& may_take, bool* refused) {
  int32_t done = 0;
  bool ok = true;
  bool replaced = false;
  if (refused != nullptr) *refused = false;
  while (done < count && !replaced) {
    const UndoRedoStack& from = redo ? history_.redo : history_.undo;
    if (may_take && !from.entries.empty() && !may_take(from.entries.back().action)) {
      if (refused != nullptr) *refused = true;
      ok = false;
      break;
    }
    ok = TakeStep(redo, &replaced);
    if (!ok) break;
    ++done;
  }
  if (taken != nullptr) *taken = done;
  return ok;
}

bool UndoRedoContext::UndoSteps(int32_t count, int32_t* taken, const StepFilter& may_take, bool* refused) {
  return Steps(false, count, taken, may_take, refused);
}
bool UndoRedoContext::RedoSteps(int32_t count, int32_t* taken, const StepFilter& may_take, bool* refused) {
  return Steps(true, count, taken, may_take, refused);
}

}  // namespace brelvox
