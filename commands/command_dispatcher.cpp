/*
 * Turns one request text into one answer text. ProcessJsonCommand parses the request, finds the
 * row function for the first member's name, turns away clients that lack the port secret, and only
 * then runs the row with a Call. A row reads or changes the instance, some by writing into the
 * argument inside the request document, and hands back an Outcome whose kind decides how the
 * answer is written. The client's firstRequest and seenAccountChanges carry over between requests,
 * so the order in which Change and DataAnswer touch them matters.
 */
#include "commands/command_dispatcher.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commands/accounts/auth_store.h"
#include "commands/answer_text.h"
#include "commands/builtin_pictures.h"
#include "commands/port_trust.h"
#include "commands/request_members.h"
#include "commands/set_command.h"
#include "commands/state_answers.h"
#include "commands/undo_engine.h"
#include "core/log.h"
#include "params/json_primitives.h"
#include "presets/factory_presets.h"
#include "presets/preset.h"

namespace brelvox {
namespace {

// One request on its way through a row.
struct Call {
  ICommandInstance& instance;
  services::CJsonClientContext& client;
  JsonValue& document;  // the whole request; data answers write it back
  // Refers into the member array of document. Adding a member to document can move that array, so
  // a row must be done with argument before it does so.
  JsonValue& argument;  // the first member's value
  const std::string& command;
  bool& needsSave;
};

// How a row answers: the request document with its data, the success or
// failure form of the result, or a text of its own (failure form when the
// result failed).
enum class AnswerKind { kData, kResult, kText };

// A default CJsonResult counts as ok, so a row with nothing to report can leave result empty. The
// text is read only for kText.
struct Outcome {
  AnswerKind kind = AnswerKind::kResult;
  CJsonResult result;
  std::string text;
};

CJsonResult Failure(std::string_view text) {
  CJsonResult result = CJsonResult::Failed();
  result.message << text;
  return result;
}

Outcome ResultOf(CJsonResult result) { return {AnswerKind::kResult, std::move(result), {}}; }
Outcome DataOf(CJsonResult result) { return {AnswerKind::kData, std::move(result), {}}; }
Outcome TextOf(std::string text) { return {AnswerKind::kText, {}, std::move(text)}; }

std::string StringOf(const JsonValue& value) { return {value.GetString(), value.GetStringLength()}; }

// A value that is a string member of object, or null.
const JsonValue* StringMember(const JsonValue& object, const char* name) {
  // RapidJSON's FindMember needs an object, so callers check IsObject first. If a name occurs
  // twice, the first member counts, and a first one that is no string gives null.
  auto it = object.FindMember(name);
  return it != object.MemberEnd() && it->value.IsString() ? &it->value : nullptr;
}

bool HasPlugins(const Call& call) { return !call.client.pluginContexts.empty(); }

// The argument with this document's data in its place.
void PutText(JsonValue& argument, std::string_view text) {
  // StringRef keeps the pointer and copies nothing: the text must stay alive and unchanged until
  // DataAnswer has written the document.
  argument.SetString(rapidjson::StringRef(text.data(), static_cast<rapidjson::SizeType>(text.size())));
}

// The argument is both question and answer: the state is written into it and DataOf sends the
// whole document back. The member check comes first, so a request with an unknown member fails
// before any state is written.
Outcome Get(Call& call) {
  if (CJsonResult known = CheckRequestMembers(call.instance, call.client, call.argument); !known.ok)
    return DataOf(std::move(known));
  if (HasPlugins(call))
    return DataOf(BuildStateAnswer(call.instance, call.client, call.argument, BindExistingOnly, false, false));
  return DataOf(WriteStateJSON(call.instance, call.argument, BindExistingOnly));
}

Outcome Change(Call& call) {
  if (CJsonResult known = CheckRequestMembers(call.instance, call.client, call.argument); !known.ok)
    return DataOf(std::move(known));
  // Read before the flag is cleared below, so this request still gets the full form. A request
  // that fails the member check has already returned and leaves the flag set for the next one.
  const bool full = call.client.firstRequest;
  CJsonResult result = HasPlugins(call)
                           ? BuildStateAnswer(call.instance, call.client, call.argument, BindExistingOnly, full, true)
                           : DiffToJSON(call.instance, call.client, call.argument, BindExistingOnly, full);
  call.client.firstRequest = false;
  const uint64_t accountChanges = AccountChangeCount(call.instance);
  // With a count of 5 and 3 seen, the answer carries the flag and 5 is remembered, so the next
  // change at 5 carries none. A failed result leaves the seen count alone, and a later good answer
  // still reports the change.
  if (result.ok && accountChanges != call.client.seenAccountChanges) {
    call.client.seenAccountChanges = accountChanges;
    // Goes into the document beside the argument, not inside it, and comes after the last use of
    // call.argument, which this call may leave dangling.
    call.document.AddMember("_auth_changed_", true, JsonAlloc());
  }
  return DataOf(std::move(result));
}

// The text goes out as ProcessAuthRequest made it, since TextOf leaves the result ok. Clients
// without the port secret never get here: NeedsPortSecret holds for every "_auth".
Outcome Auth(Call& call) { return TextOf(ProcessAuthRequest(call.instance, call.argument)); }

// With or without plugins: without plugin contexts the set goes to the
// instance's own document alone.
Outcome Set(Call& call) {
  if (CJsonResult known = CheckRequestMembers(call.instance, call.client, call.argument); !known.ok)
    return ResultOf(std::move(known));
  CJsonResult result = ApplySetRequest(call.instance, &call.client, call.argument, kSetRequestFlags, false);
  if (result.ok) call.needsSave = true;
  return ResultOf(std::move(result));
}

Outcome Save(Call& call) {
  CPreset& presets = call.instance.Presets();
  // Null saves the on-air preset, which is passed on as no name at all; a string saves under that
  // name.
  if (call.argument.IsNull()) {
    CJsonResult result = presets.Save(std::nullopt, true);
    if (result.ok) {
      BVX_LOG(kVerb4) << "Saved onair preset";
      call.needsSave = true;
    } else {
      BVX_LOG(kError) << "Can not save onair preset:" << result.ToString();
    }
    return ResultOf(std::move(result));
  }
  if (!call.argument.IsString()) return ResultOf(Failure("needs a string"));
  const std::string name = StringOf(call.argument);
  CJsonResult result = presets.Save(name, true);
  if (result.ok) {
    BVX_LOG(kVerb4) << "Saved preset " << name;
    call.needsSave = true;
  } else {
    BVX_LOG(kError) << "Can not save preset " << name << ":" << result.ToString();
  }
  return ResultOf(std::move(result));
}

// "load" and "factoryload".
Outcome LoadPreset(Call& call, bool factory) {
  if (!call.argument.IsString()) return ResultOf(Failure("needs a string"));
  const std::string name = StringOf(call.argument);
  CPreset& presets = call.instance.Presets();
  // The second argument tells the two commands apart: for the name "A", "factoryload" passes "A"
  // there as well, while "load" passes nullopt.
  CJsonResult result = presets.Load(name, factory ? std::optional<std::string>(name) : std::nullopt, true);
  if (result.ok) {
    BVX_LOG(kVerb4) << (factory ? "Loaded factory preset " : "Reloaded preset ") << name;
    call.needsSave = true;
    presets.SaveOnAirIfChanged();
  } else if (!factory) {
    // A failed "factoryload" is not logged here; its cause still reaches the client through the
    // result.
    BVX_LOG(kError) << "Can not load preset " << name << ":" << result.ToString();
  }
  return ResultOf(std::move(result));
}

Outcome Load(Call& call) { return LoadPreset(call, false); }
Outcome FactoryLoad(Call& call) { return LoadPreset(call, true); }

Outcome Delete(Call& call) {
  constexpr std::string_view kNeeds = "needs a string or array of string";
  // All names are gathered before anything is deleted, so ["a",5] is refused as a whole and "a"
  // stays.
  std::vector<std::string> names;
  if (call.argument.IsString()) {
    names.push_back(StringOf(call.argument));
  } else if (call.argument.IsArray()) {
    for (const JsonValue& element : call.argument.GetArray()) {
      if (!element.IsString()) {
        BVX_LOG(kError) << "Can not delete preset bad format";
        return ResultOf(Failure(kNeeds));
      }
      names.push_back(StringOf(element));
    }
  } else {
    return ResultOf(Failure(kNeeds));
  }
  CJsonResult result = call.instance.Presets().Delete(names);
  if (!result.ok) {
    BVX_LOG(kError) << "Can not delete preset ";
    // The client gets this fixed text in place of the failure that Delete returned.
    return ResultOf(Failure("Can not delete preset "));
  }
  BVX_LOG(kVerb4) << "Deleted preset";
  return ResultOf(std::move(result));
}

Outcome Rename(Call& call) {
  if (!call.argument.IsObject()) return ResultOf(Failure("needs an object"));
  // The members are checked in this order, so an empty object is answered with the 'preset'
  // failure.
  const JsonValue* from = StringMember(call.argument, "preset");
  if (!from) return ResultOf(Failure("missing or invalid 'preset' member"));
  const JsonValue* to = StringMember(call.argument, "name");
  if (!to) return ResultOf(Failure("missing or invalid 'name' member"));
  CJsonResult result = call.instance.Presets().Rename(StringOf(*from), StringOf(*to));
  if (result.ok) {
    BVX_LOG(kVerb4) << "Rename preset:" << StringOf(*from) << " to " << StringOf(*to);
    call.needsSave = true;
  }
  return ResultOf(std::move(result));
}

Outcome Import(Call& call) {
  if (!call.argument.IsObject()) return ResultOf(Failure("needs an object"));
  const JsonValue* name = StringMember(call.argument, "preset");
  if (!name) return ResultOf(Failure("missing or invalid 'preset' member"));
  auto content = call.argument.FindMember("content");
  if (content == call.argument.MemberEnd()) return ResultOf(Failure("missing 'content' member"));
  // The content may be any JSON value as far as this row is concerned; its form is left to the
  // preset library to judge.
  CJsonResult result = call.instance.Presets().Import(StringOf(*name), content->value);
  if (result.ok) BVX_LOG(kVerb4) << "Import preset:" << StringOf(*name);
  return ResultOf(std::move(result));
}

Outcome Export(Call& call) {
  std::string text;
  CJsonResult result;
  if (call.argument.IsString()) {
    const std::string name = StringOf(call.argument);
    result = call.instance.Presets().Export(name, text);
    if (result.ok) BVX_LOG(kVerb4) << "export preset:" << name;
  } else if (call.argument.IsArray()) {
    std::vector<std::string> names;
    for (const JsonValue& element : call.argument.GetArray()) {
      // One element that is no string refuses the whole export before the library is asked for
      // anything.
      if (!element.IsString()) return ResultOf(Failure("export array items must be strings"));
      names.push_back(StringOf(element));
    }
    result = call.instance.Presets().Export(names, text);
  } else {
    return ResultOf(Failure("needs a string or an array of strings"));
  }
  if (!result.ok) return ResultOf(std::move(result));
  // The exported text is inserted without quotes, so it must already be a complete JSON value or
  // the answer would not parse.
  return TextOf(R"({"export":)" + text + "}");
}

// {"new": value} as compact JSON, or the failure "Failed to store json".
Outcome NewAnswer(JsonValue value) {
  JsonValue document(rapidjson::kObjectType);
  // RapidJSON moves value into the document here and leaves it null, so it can't be used
  // afterwards.
  document.AddMember("new", value, JsonAlloc());
  std::optional<std::string> text = JsonToText(document);
  if (!text) return ResultOf(Failure("Failed to store json"));
  return TextOf(std::move(*text));
}

// An array names factory presets and makes one new preset from each, loading none. An object makes
// a single preset under a wanted name and loads it on air, which is why only that form sets
// needsSave.
Outcome New(Call& call) {
  CPreset& presets = call.instance.Presets();
  if (call.argument.IsArray()) {
    std::vector<std::string> created;
    for (const JsonValue& element : call.argument.GetArray()) {
      if (!element.IsString()) {
        BVX_LOG(kError) << "Can not create new preset bad factory format";
        // The names made so far are still answered: ["a",5,"b"] makes one preset if "a" succeeds,
        // and "b" is never reached.
        break;
      }
      const std::string factory = StringOf(element);
      std::string name;
      CJsonResult result = presets.New(factory, std::nullopt, &name);
      if (!result.ok) {
        BVX_LOG(kError) << "Can not create new preset " << factory << ":" << result.ToString();
        // The presets made before the failure are stored: the error names them.
        for (size_t i = 0; i < created.size(); ++i) result.message << (i == 0 ? "; made before it: " : ", ") << created[i];
        return ResultOf(std::move(result));
      }
      created.push_back(std::move(name));
    }
    JsonValue document(rapidjson::kObjectType);
    std::optional<std::string> text;
    // The text stays empty when either the write or the conversion fails, so both end in the same
    // failure.
    if (WriteJsonStringVector(document, BindNone, "new", created).ok) text = JsonToText(document);
    if (!text) return ResultOf(Failure("Failed to store json"));
    return TextOf(std::move(*text));
  }
  if (call.argument.IsObject()) {
    const JsonValue* wanted = StringMember(call.argument, "name");
    const JsonValue* factory = StringMember(call.argument, "factory");
    if (!wanted || !factory) {
      BVX_LOG(kError) << "Can not create new preset bad format missing name or factory";
      return ResultOf(Failure("missing or invalid name or factory"));
    }
    std::string name;
    // New reports the name of the preset it made, and the load and the answer use that one, not
    // the wanted name.
    CJsonResult result = presets.New(StringOf(*factory), StringOf(*wanted), &name);
    if (!result.ok) {
      BVX_LOG(kError) << "Can not create new preset " << StringOf(*wanted) << "from " << StringOf(*factory) << ":"
                      << result.ToString();
      return ResultOf(std::move(result));
    }
    result = presets.Load(name, std::nullopt, true);
    if (!result.ok) {
      BVX_LOG(kError) << "Can not load new preset " << name << ":" << result.ToString();
      // The client gets a failure here although New has already succeeded.
      return ResultOf(std::move(result));
    }
    BVX_LOG(kVerb4) << "Load new preset " << name;
    call.needsSave = true;
    presets.SaveOnAirIfChanged();
    // For a preset named "A" the answer becomes {"new":{"name":"A"}}, where the array form gives a
    // list of names.
    JsonValue named(rapidjson::kObjectType);
    named.AddMember("name", JsonValue(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), JsonAlloc()),
                    JsonAlloc());
    return NewAnswer(std::move(named));
  }
  BVX_LOG(kError) << "Can not create new preset bad format";
  return ResultOf(Failure("bad format"));
}

// "undo" and "redo": one step, or n. A step taken asks for a save even when
// a later one fails.
Outcome Steps(Call& call, bool redo) {
  int32_t wanted;
  // Null means one step and a number goes through StepCountFromJson. False fails at once without a
  // warning in the log, while true falls to the last branch with strings, arrays and objects.
  if (call.argument.IsNull()) {
    wanted = 1;
  } else if (call.argument.IsFalse()) {
    return ResultOf(Failure("failed"));
  } else if (call.argument.IsNumber()) {
    wanted = StepCountFromJson(call.argument);
  } else {
    BVX_LOG(kWarn) << "JSON request " << call.command << " without a number";
    return ResultOf(Failure("value must be a number or null"));
  }
  int32_t taken = 0;
  UndoRedoContext& undo = call.instance.UndoEngine();
  // A step puts values back as a set does: one that would set what needs
  // the port secret is not taken for a client without it.
  UndoRedoContext::StepFilter may_take;
  // Each step is judged as if its action were the argument of a "set". A trusted client leaves the
  // filter default-constructed.
  if (!call.client.trusted) may_take = [](const JsonValue& action) { return !NeedsPortSecret("set", action); };
  bool refused = false;
  const bool ok = redo ? undo.RedoSteps(wanted, &taken, may_take, &refused)
                       : undo.UndoSteps(wanted, &taken, may_take, &refused);
  if (ok || taken > 0) call.needsSave = true;
  // The refused flag only selects the text, so a client can tell a missing secret from a step that
  // failed otherwise.
  return ResultOf(ok ? CJsonResult() : Failure(refused ? kNeedsPortSecret : "failed"));
}

Outcome Undo(Call& call) { return Steps(call, false); }
Outcome Redo(Call& call) { return Steps(call, true); }

// The answer is built over the argument, and the empty result counts as ok, so the document is
// written back with it.
Outcome Info(Call& call) {
  call.instance.BuildInfoAnswer(call.argument, call.client.pluginContexts);
  return DataOf({});
}

Outcome VarsXml(Call& call) {
  PutText(call.argument, call.instance.ProcessDescription());
  return DataOf({});
}

Outcome Image(Call& call) {
  PutText(call.argument, BuiltinLogoBase64());
  return DataOf({});
}

Outcome Icon(Call& call) {
  PutText(call.argument, BuiltinIconBase64());
  return DataOf({});
}

Outcome FactoryList(Call& call) {
  return DataOf(WriteJsonFactoryList(call.argument, CopyGlobalRecordTable(), BindNone, -1));
}

using Row = Outcome (*)(Call&);

// The keys view string literals, which live as long as the program, so the map holds no dangling
// names. Lookup is exact: "Get" finds no row. A new command that reaches protected data also needs
// a case in NeedsPortSecret.
const std::unordered_map<std::string_view, Row>& Rows() {
  static const std::unordered_map<std::string_view, Row> rows = {
      {"get", Get},
      {"change", Change},
      {"set", Set},
      {"save", Save},
      {"load", Load},
      {"factoryload", FactoryLoad},
      {"delete", Delete},
      {"rename", Rename},
      {"import", Import},
      {"export", Export},
      {"new", New},
      {"undo", Undo},
      {"redo", Redo},
      {"_auth", Auth},
      {"_info", Info},
      {"_vars_xml", VarsXml},
      {"_image", Image},
      {"_ico", Icon},
      {"_factory_list", FactoryList},
  };
  return rows;
}

// The WARN line names the cause and the VERB3 line the size; the request
// text itself may hold secrets and is never logged.
std::string BadRequest(std::string_view cause, size_t bytes) {
  BVX_LOG(kWarn) << " ProcessJson parse error: " << cause;
  BVX_LOG(kVerb3) << "  message was: " << bytes << " bytes";
  return std::string(kBadRequestAnswer);
}

std::string DataAnswer(Call& call) {
  std::optional<std::string> text = JsonToText(call.document);
  if (text) return std::move(*text);
  BVX_LOG(kError) << "Failed create answer to " << call.command;
  // The client did not receive its full state, so the flag cleared in Change is set again and its
  // next "change" starts over in full.
  if (call.command == "change") call.client.firstRequest = true;
  return FailureAnswer(call.command, "");
}

}  // namespace

std::string ProcessJsonCommand(ICommandInstance& instance, std::string_view request,
                               services::CJsonClientContext& client, bool& needsSave) {
  request = JsonCommandText(request);
  const size_t bytes = request.size();
  // Measured on what JsonCommandText leaves and before parsing: 524288 bytes pass, 524289 are
  // refused.
  if (bytes > kMaxJsonRequestBytes)
    return BadRequest("request longer than " + std::to_string(kMaxJsonRequestBytes) + " bytes", bytes);

  JsonValue document;
  JsonParseFailure failure;
  if (!ParseJson(request, document, failure)) return BadRequest(failure.text, bytes);
  // The empty object is refused too, because the lines below read the first member without another
  // check.
  if (!document.IsObject() || document.ObjectEmpty()) return BadRequest("not a non-empty JSON object", bytes);

  // An own copy of the name, so the lookup, the log lines and the answer do not depend on what a
  // row does to the document.
  const std::string command = StringOf(document.MemberBegin()->name);
  auto row = Rows().find(command);
  if (row == Rows().end()) return FailureAnswer(command, "unknown command");
  // Checked before the row runs, so a refused request has changed nothing. A "set" with settings,
  // metadata and path nested in that order is refused here for a client without trust.
  if (!client.trusted && NeedsPortSecret(command, document.MemberBegin()->value))
    return FailureAnswer(command, kNeedsPortSecret);

  // Later members are not treated as commands, but a data answer writes them back:
  // {"_image":null,"id":7} returns with the picture in place of null and "id" still 7.
  Call call{instance, client, document, document.MemberBegin()->value, command, needsSave};
  Outcome outcome = row->second(call);
  switch (outcome.kind) {
    case AnswerKind::kText:
      return outcome.result.ok ? std::move(outcome.text) : ResultAnswer(command, outcome.result);
    case AnswerKind::kResult:
      return ResultAnswer(command, outcome.result);
    case AnswerKind::kData:
      break;
  }
  // A failed data row may have left the document partly filled, so it is dropped and only the
  // failure text is sent.
  if (!outcome.result.ok) return FailureAnswer(command, outcome.result.ToString());
  return DataAnswer(call);
}

}  // namespace brelvox
