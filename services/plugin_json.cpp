/*
 * Sends one command to a plugin as JSON text and sorts its answer into success or failure.
 * CallPluginJson builds the request {command: value}, exchanges it and returns the answer's value
 * as text again, or an error text. ReadPluginAnswer then parses that text into the caller's reply
 * and puts the plugin's name on a failure. Both parse through ParsePluginAnswer, which accepts
 * exactly one JSON value.
 */
#include "services/plugin_json.h"

#include <rapidjson/error/en.h>

#include "core/log.h"

namespace brelvox {

namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view TextOf(const JsonValue& value) { return {value.GetString(), value.GetStringLength()}; }

}  // namespace

bool ParsePluginAnswer(std::string_view text, JsonValue& value, std::string& error) {
  text = SkipByteOrderMark(text);
  JsonValue parsed;
  size_t end = 0;
  if (!ParseJsonValue(text, parsed, end, &error)) return false;
  while (end < text.size() && IsJsonSpace(text[end])) ++end;
  // White space may follow the value, but "{} x" is an error.
  if (end < text.size()) {
    error = rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular);
    return false;
  }
  // Swapped in only at the end, so a failed parse leaves the caller's value as it was.
  value.Swap(parsed);
  return true;
}

PluginCallResult CallPluginJson(PluginClientContext& target, std::string_view command, const JsonValue& value) {
  JsonValue request(rapidjson::kObjectType);
  JsonValue name(command.data(), static_cast<rapidjson::SizeType>(command.size()), JsonAlloc());
  // AddMember moves what it is given, so the caller's const value is copied first.
  request.AddMember(name, JsonValue(value, JsonAlloc()), JsonAlloc());
  const std::optional<std::string> requestText = JsonToText(request);
  if (!requestText) return {false, "failed create request for " + std::string(command)};

  std::string answerText;
  try {
    // Only PluginExchangeError becomes a failed result; other exceptions reach the caller.
    answerText = target.Exchange(*requestText);
  } catch (const PluginExchangeError& error) {
    return {false, error.what()};
  }
  JsonValue answer;
  std::string error;
  const bool parsed = ParsePluginAnswer(answerText, answer, error);
  if (!parsed || !answer.IsObject()) BVX_LOG(kVerb3) << "  message was: " << answerText;
  if (!parsed) return {false, std::string(kPluginParseError) + error};
  if (!answer.IsObject() || answer.ObjectEmpty()) return {false, "bad plugin answer: " + answerText};

  // The first member alone decides. For the command "get", {"get":5} gives ok with "5", {"OK":{}}
  // gives ok with no text, and {"set":5} is a bad answer.
  const auto& first = *answer.MemberBegin();
  const std::string_view firstName = TextOf(first.name);
  if (firstName == "ERROR") {
    const JsonValue& failure = first.value;
    if (failure.IsString()) return {false, std::string(TextOf(failure))};
    // HasMember comes first because rapidjson's operator[] asserts that the name exists.
    if (failure.IsObject() && failure.HasMember("message") && failure["message"].IsString())
      return {false, std::string(TextOf(failure["message"]))};
    return {false, std::string()};
  }
  if (firstName == "OK") return {true, std::string()};
  if (firstName != command) return {false, "bad plugin answer: " + answerText};
  // Written back as JSON, so a string keeps its quotes and even "" differs from the empty text of
  // a plain OK.
  std::optional<std::string> valueText = JsonToText(first.value);
  if (!valueText) return {false, "failed create answer for " + std::string(command)};
  return {true, std::move(*valueText)};
}

CJsonResult ReadPluginAnswer(const PluginCallResult& call, const std::string& pluginName, bool wholeTree,
                             JsonValue& reply) {
  // Reset first, so that reply is null after every failure and after a plain OK without wholeTree.
  reply.SetNull();
  CJsonResult result;
  if (!call.ok) {
    result.ok = false;
    result.message << call.text;
  } else if (!call.text.empty() || wholeTree) {
    std::string error;
    if (!ParsePluginAnswer(call.text, reply, error)) {
      BVX_LOG(kVerb3) << "  message was: " << call.text;
      result.ok = false;
      result.message << "answer parse error: " << error;
    }
  }
  if (!result.ok) result.AddPath(pluginName);
  return result;
}

}  // namespace brelvox
