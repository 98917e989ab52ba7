// JSON exchanges with a plugin: the client context one client holds per
// loaded plugin, the call that sends one command through it, and the parse
// of a plugin's answer text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_result.h"

namespace brelvox {

// One client's JSON channel to one plugin. The plugin host implements it;
// whoever makes a context sets its name to the plugin's name.
class PluginClientContext {
 public:
  virtual ~PluginClientContext() = default;
  // Hands the request text to the plugin; its answer text, empty when it
  // gives none.
  virtual std::string Exchange(std::string_view request) = 0;

  std::string name;
};

// Thrown by an Exchange whose plugin entry threw (the guard has logged it);
// what() is "plugin exception: " and the plugin's text.
class PluginExchangeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// When ok, text is the compact JSON of the value the plugin gave for the
// command (empty when it answered with "OK"); otherwise the error text.
struct PluginCallResult {
  bool ok = false;
  std::string text;
};

// Sends {command: value} and reads the answer's first member: "ERROR" fails
// with its text (a string, or an object's string "message"; anything else
// gives an empty text), "OK" succeeds with no text, the command succeeds with
// its value; anything else, a root that is not an object and {} fail with
// "bad plugin answer: " and the answer, an answer that does not parse with
// "ProcessJson parse error: " and the parser's text (both logged at VERB3 as
// "  message was: " and the answer), a throwing plugin with its
// PluginExchangeError's text.
inline constexpr std::string_view kPluginParseError = "ProcessJson parse error: ";
PluginCallResult CallPluginJson(PluginClientContext& target, std::string_view command, const JsonValue& value);

// Parses text as one JSON document: each of the bytes EF, BB, BF that comes
// next at the start is skipped, white space may surround the root value and
// nothing else may follow it. On failure value is left as it was and error
// holds the parser's English text for the failure.
bool ParsePluginAnswer(std::string_view text, JsonValue& value, std::string& error);

// The answer of the plugin named pluginName to one question of a "get" or
// "change" into reply (null when it contributes nothing). A failed call
// fails with its text; an empty text ("OK") contributes nothing to a named
// member but, asked for the whole tree (wholeTree), fails as the empty
// document it is; a text that does not parse fails with "answer parse
// error: " and the parser's text. Failures carry the plugin's name as path.
CJsonResult ReadPluginAnswer(const PluginCallResult& call, const std::string& pluginName, bool wholeTree,
                             JsonValue& reply);

}  // namespace brelvox
