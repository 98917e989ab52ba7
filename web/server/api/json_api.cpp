/*
 * Turns an HTTP request into one JSON command line, sends it to the process over a connection
 * opened for that request, and returns the one-line JSON answer. Handle moves the blocking work to
 * a pool thread; there Exchange waits for the accounts, connects, builds the command, checks the
 * caller's rights and writes, and Answer reads the reply, filters it and picks the status.
 * Commands come from the query, a form body, a raw body or the path, in that order. Exceptions
 * thrown on the way are caught in Handle, which then still resumes the deferred request.
 */
#include "web/server/api/json_api.h"

#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "web/server/json/json_writer.h"
#include "web/server/link/line_scanner.h"
#include "web/server/task/link_error.h"
#include "web/server/task/timer.h"
#include "web/server/text_view.h"
#include "web/server/web_log.h"

namespace brelvox::web::api {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; `plus` also turns "+" into a blank (form encoding).
std::optional<std::string> Unescape(std::string_view text, bool plus) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // The index is checked before each digit is read, so a cut-off escape such as "%4" at the
      // end fails the whole text instead of reading past it.
      const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += (plus && c == '+') ? ' ' : c;
    }
  }
  return out;
}

struct FormPair {
  std::string name;
  std::string value;
};

// The pairs of a form-encoded text in order; none when an escape is malformed.
std::optional<std::vector<FormPair>> ParseForm(std::string_view text) {
  std::vector<FormPair> pairs;
  while (!text.empty()) {
    const size_t end = text.find('&');
    std::string_view pair = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Empty pieces, as in "a=1&&b=2", are skipped and do not become pairs with empty names.
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    // Without "=" the whole piece is the name and the value is empty: "save" gives the pair "save"
    // and "".
    std::optional<std::string> name = Unescape(pair.substr(0, equals), true);
    std::optional<std::string> value =
        Unescape(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1), true);
    if (!name || !value) return std::nullopt;
    pairs.push_back({std::move(*name), std::move(*value)});
  }
  return pairs;
}

bool IsFormBody(const Request& request) {
  if (request.method() != http::verb::post && request.method() != http::verb::put) return false;
  std::string_view type = StdView(request[http::field::content_type]);
  // Parameters such as "; charset=utf-8" are cut off before the comparison, which is exact and
  // case-sensitive.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  return type == "application/x-www-form-urlencoded";
}

// This constructor copies the characters into the allocator, so the value does not depend on the
// caller's buffer.
JsonValue String(std::string_view text) {
  return JsonValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), JsonAlloc());
}

// {name: value} written by the JSON writer.
std::string Command(std::string_view name, JsonValue value) {
  JsonValue command(rapidjson::kObjectType);
  command.AddMember(String(name), value, JsonAlloc());
  std::optional<std::string> text = WriteJson(command);
  // If the writer refuses the value the text stays empty, which Exchange treats as no command.
  return text ? *text : std::string();
}

std::optional<double> FiniteNumber(std::string_view text) {
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be a number: "12dB" is refused by the end check and "inf", which
  // from_chars accepts, by isfinite.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<int32_t> Integer(std::string_view text) {
  // from_chars does not accept a leading "+", so it is removed here to let "+2" count as 2.
  if (text.starts_with('+')) text.remove_prefix(1);
  int32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

JsonApiCommand FromForm(const FormPair& pair) {
  static const RE2 kRawJson(R"(^[\[{"])");
  // Only a value starting with "[", "{" or a double quote is parsed as JSON. Anything else is sent
  // as a string, so "undo=3" becomes {"undo":"3"}, while a value that starts like JSON but does
  // not parse makes the command bad.
  if (!RE2::PartialMatch(pair.value, kRawJson)) return {Command(pair.name, String(pair.value))};
  JsonValue raw;
  if (!ParseJson(pair.value, raw)) return {"", true};
  return {Command(pair.name, std::move(raw))};
}

// Builds a command from the path: the third element is its name, the last ones may form the value,
// and those between become nested objects. With "/x/set/a/b/on" the elements are "", "x", "set",
// "a", "b", "on", and the result is {"set":{"a":{"b":"on"}}}.
JsonApiCommand FromPath(std::string_view path, const std::string& header) {
  // Split before decoding, so that an escaped "/" (%2F) stays in its element.
  std::vector<std::string> elements;
  std::string_view rest = path;
  for (;;) {
    const size_t slash = rest.find('/');
    std::optional<std::string> element = Unescape(rest.substr(0, slash), false);
    if (!element) return {"", true};
    elements.push_back(std::move(*element));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  // The leading "/" yields an empty first element, so a name needs at least three. The result is
  // empty but not marked bad, which leaves Exchange the choice between 400 and a Digest challenge.
  if (elements.size() < 3) return {};
  const std::string name = elements[2];
  std::vector<std::string> args(elements.begin() + 3, elements.end());
  JsonValue value;  // null
  size_t consumed = 0;
  if (name == "get" || name == "change") {
    // A closing "nil" or "null" stands for the null value and is not a level: "get/a/nil" and
    // "get/a" both give {"get":{"a":null}}.
    if (!args.empty() && (args.back() == "nil" || args.back() == "null")) consumed = 1;
  } else if (name == "set") {
    if (args.size() < 2) {
      WebLog(kWarn, "%sCommand set need a path and value", header);
      return {"", true};
    }
    if (std::optional<double> number = FiniteNumber(args.back()))
      value.SetDouble(*number);
    else
      value = String(args.back());
    consumed = 1;
  } else if (name == "undo" || name == "redo") {
    // With no arguments the command's own name is passed, which is no integer, so the count falls
    // back to 1. A last argument that is no integer stays a level: "undo/a" gives {"undo":{"a":1}}
    // and "undo/a/2" gives {"undo":{"a":2}}.
    const std::optional<int32_t> steps = Integer(args.empty() ? name : args.back());
    value.SetInt(steps.value_or(1));
    consumed = steps && !args.empty() ? 1 : 0;
  } else if (name == "save" || name == "load" || name == "export" || name == "delete" || name == "factoryload") {
    if (args.empty()) {
      WebLog(kWarn, "%sCommand %s needs a preset name", header, name);
      return {"", true};
    }
    value = String(args.back());
    consumed = 1;
  } else if (name == "rename") {
    if (args.size() < 2) {
      WebLog(kWarn, "%sprocess JSON rename needs more info", header);
      return {"", true};
    }
    value.SetObject();
    // The last two arguments are the old and the new name: "rename/a/old/new" gives
    // {"rename":{"a":{"preset":"old","name":"new"}}}.
    value.AddMember("preset", String(args[args.size() - 2]), JsonAlloc());
    value.AddMember("name", String(args.back()), JsonAlloc());
    consumed = 2;
  } else {
    return {};
  }
  // Wraps from the innermost level outwards, skipping the arguments already used in the value.
  // AddMember moves the value into the new object and leaves it null, so it has to be assigned
  // again for the next round.
  for (size_t i = args.size() - consumed; i-- > 0;) {
    JsonValue level(rapidjson::kObjectType);
    level.AddMember(String(args[i]), value, JsonAlloc());
    value = std::move(level);
  }
  return {Command(name, std::move(value))};
}

void Status(Context& context, http::status status) {
  context.response.result(status);
  context.response.body().clear();
}

// A member that is present but null counts as absent, so {"ERROR":null} does not turn an answer
// into a failure.
bool NonNull(const JsonValue& object, const char* name) {
  auto member = object.FindMember(name);
  return member != object.MemberEnd() && !member->value.IsNull();
}

}  // namespace

JsonApiCommand BuildJsonApiCommand(const Request& request, std::string_view path, std::string_view query,
                                   const std::string& log_header) {
  // The command name is the first query name, as the origin check reads it.
  std::optional<std::vector<FormPair>> query_pairs = ParseForm(query);
  if (!query_pairs) return {"", true};
  // A query whose first name is empty, such as "=x", does not give the command; the body and then
  // the path are tried instead.
  if (!query_pairs->empty() && !query_pairs->front().name.empty()) {
    const std::string& name = query_pairs->front().name;
    for (const FormPair& pair : *query_pairs)
      if (pair.name == name) return FromForm(pair);
  }
  if (IsFormBody(request)) {
    std::optional<std::vector<FormPair>> body_pairs = ParseForm(request.body());
    if (!body_pairs) return {"", true};
    // Only the first pair of a form body is used; later ones are ignored.
    if (!body_pairs->empty()) return FromForm(body_pairs->front());
  }
  // A body, with its length or chunked, holds the command.
  if (!request.body().empty()) return {request.body()};
  return FromPath(path, log_header);
}

JsonApi::JsonApi(std::shared_ptr<Conn> conn, std::shared_ptr<CallerRights> rights, JsonApiLimits limits)
    : conn_(std::move(conn)), rights_(std::move(rights)), limits_(limits), pool_(limits.threads) {}

void JsonApi::Handle(Context& context) {
  // Taken before queueing, so time spent waiting for a pool thread counts against the connect
  // time.
  const auto arrival = std::chrono::steady_clock::now();
  std::function<void()> resume = context.Defer();
  // The context is captured by reference and has to stay alive until resume is called. That call
  // is therefore the last step, after either the answer or the failure has been filled in.
  pool_.Post([this, &context, arrival, resume = std::move(resume)] {
    try {
      Exchange(context, arrival);
    } catch (const std::exception& error) {
      AnswerFailure(context, error.what());
    }
    resume();
  });
}

void JsonApi::Exchange(Context& context, std::chrono::steady_clock::time_point arrival) {
  const std::string header = conn_->LogHeader();
  // A request that came in before the accounts' first load waits for it
  // within the connection's time; without it everyone is Inactive, and an
  // anonymous caller the Digest layer let through is challenged.
  if (!rights_->WaitLoaded(arrival + limits_.connect_time) && rights_->DigestChallengeAnonymous(context)) {
    WebLog(kVerb5, "%sJSON: the accounts are unknown", header);
    return Status(context, http::status::unauthorized);
  }
  // Two separate stops: "opening" limits only the connecting, while "life" ends the established
  // connection, on the answer timeout or when this method returns.
  std::stop_source opening;
  std::stop_source life;
  OneShotTimer connect_timer;
  // What remains of the connect time after queueing and the wait for the accounts. When nothing is
  // left, Connect is still called, but with its stop already requested.
  const auto left = arrival + limits_.connect_time - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero())
    opening.request_stop();
  else
    connect_timer.Start(left, [opening]() mutable { opening.request_stop(); });
  std::shared_ptr<ConnInstance> connection;
  const std::error_code error = conn_->Connect(opening.get_token(), life.get_token(), connection);
  connect_timer.Stop();
  if (error || !connection) {
    WebLog(kVerb5, "%sConnecting to process for JSON: %v", header, error);
    return Status(context, http::status::service_unavailable);
  }
  WebLog(kVerb5, "%sConnected to process for JSON", header);
  OneShotTimer answer_timer;
  // Closes the connection on every way out, including an exception from Answer. It is declared
  // after everything it refers to, so it is destroyed first and its references are still valid.
  struct Closer {
    std::stop_source& life;
    ConnInstance& connection;
    const std::string& header;
    ~Closer() {
      life.request_stop();
      connection.Close();
      WebLog(kVerb5, "%sDisconnected From process for JSON", header);
    }
  } closer{life, *connection, header};

  // Checked once connected, so an unreachable process gives 503 whatever the method or command.
  const http::verb method = context.request.method();
  if (method != http::verb::get && method != http::verb::put && method != http::verb::post) {
    WebLog(kWarn, "%sJSON: only POST supported", header);
    return Status(context, http::status::method_not_allowed);
  }
  const std::string_view path = context.path;
  JsonApiCommand command = BuildJsonApiCommand(context.request, path, context.query, header);
  if (command.bad) return Status(context, http::status::bad_request);
  if (command.text.empty()) {
    const auto length = context.request.find(http::field::content_length);
    // A Digest client may first send its PUT or POST with Content-Length 0 to obtain a challenge.
    // Such a request gets 401 if a challenge can be added; a GET or a request that declares a body
    // gets 400. The order matters, since the challenge call changes the response.
    const bool declared =
        (length != context.request.end() && StdView(length->value()) != "0") || context.request.chunked();
    if (declared || method == http::verb::get || !rights_->DigestChallengeAnonymous(context)) {
      WebLog(kWarn, "%sprocess JSON bad command", header);
      return Status(context, http::status::bad_request);
    }
    return Status(context, http::status::unauthorized);
  }
  const auth::Access access = rights_->GetAccess(context);
  const ModuleList modules = rights_->Modules();
  if (!Allowed_Send(modules, access, command.text)) {
    WebLog(kWarn, "%sCommand refused (rights)", header);
    // The result is not needed: the refusal is 401 with or without a challenge.
    rights_->DigestChallengeAnonymous(context);
    return Status(context, http::status::unauthorized);
  }
  command.text += '\n';
  size_t written = 0;
  if (std::error_code write_error = connection->Write(command.text.data(), command.text.size(), written)) {
    WebLog(kWarn, "%sprocess write JSON: %v", header, write_error);
    return Status(context, http::status::service_unavailable);
  }
  // Started after the write, so this limit covers only the wait for the answer. On expiry it
  // requests a stop on the token that Connect received.
  answer_timer.Start(limits_.answer_time, [life]() mutable { life.request_stop(); });
  Answer(context, *connection, header);
}

void JsonApi::Answer(Context& context, ConnInstance& connection, const std::string& header) {
  LineScanner scanner(connection);
  std::string line;
  const std::error_code read_error = scanner.Next(line);
  // A line too long for the buffer is an answer, not its absence.
  const bool too_long = Is(read_error, LinkError::kAnswerTooLong);
  // No line or a blank one gives 504; a line that is too long or does not parse gives 502 below.
  if (!too_long && (read_error || line.find_first_not_of(" \t\r") == std::string::npos)) {
    WebLog(kWarn, "%sProcess JSON: no answer", header);
    return Status(context, http::status::gateway_timeout);
  }
  JsonValue answer;
  std::string parse_error = read_error ? read_error.message() : std::string();
  if (read_error || !ParseJson(line, answer, &parse_error)) {
    WebLog(kWarn, "%sFailed decode direct JSON: %v", header, parse_error);
    return Status(context, http::status::bad_gateway);
  }
  // Valid JSON such as [1] gets this far; the exception is caught in Handle. The member lookups
  // below need an object.
  if (!answer.IsObject()) throw std::runtime_error("JSON API: the answer is not an object");
  if (answer.HasMember("_auth_changed_")) {
    // Reloaded before the receive check below, so that the answer is judged by the new accounts. A
    // failed reload is only logged, and the answer still goes on.
    if (rights_->Reload().empty())
      WebLog(kVerb4, "%sReloaded authentication data", header);
    else
      WebLog(kError, "%sFailed to reload authentication data", header);
    // RemoveMember drops one match per call and JSON objects may repeat a name, so it runs until
    // none is left.
    while (answer.RemoveMember("_auth_changed_")) {
    }
  }
  // Modules and rights are fetched again rather than passed from Exchange, because they may have
  // changed since the command was sent.
  if (!Allowed_Rec(rights_->Modules(), rights_->GetAccess(context), answer)) {
    // SetObject discards the whole answer, so nothing of it reaches the caller; the new member
    // then leads to 401 below.
    answer.SetObject();
    answer.AddMember("FORBIDDEN", "Receive", JsonAlloc());
  }
  http::status status = http::status::ok;
  // ERROR is tested first, so an answer holding both members gives 400. In either case the JSON
  // itself is still sent as the body.
  if (NonNull(answer, "ERROR")) {
    WebLog(kWarn, "%sProcess JSON: Error", header);
    status = http::status::bad_request;
  } else if (NonNull(answer, "FORBIDDEN")) {
    WebLog(kWarn, "%sProcess JSON:  Forbidden", header);
    status = http::status::unauthorized;
  }
  // Written before the response is touched, so a failure here leaves no half-set answer behind.
  std::optional<std::string> body = WriteJson(answer);
  if (!body) throw std::runtime_error("JSON API: the answer holds a number JSON cannot write");
  context.response.result(status);
  context.response.set(http::field::content_type, kJsonType);
  context.response.body() = std::move(*body);
}

}  // namespace brelvox::web::api
