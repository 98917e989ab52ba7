/*
 * Turns typed template values into text and dictionary entries. Dict pairs up a flat argument list
 * and SetDict writes such pairs into a dictionary, with TemplateValue::String supplying the text
 * in both. Malformed arguments surface as a TemplateError. The log functions share LogValues,
 * which passes all values on as a single list argument.
 */
#include "web/server/template_functions.h"

#include "web/server/template_engine.h"

#include <charconv>

#include "web/server/web_log.h"

namespace brelvox::web {

std::string TemplateValue::String() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  if (const auto* flag = std::get_if<bool>(&value_)) return *flag ? "true" : "false";
  if (const auto* integer = std::get_if<int64_t>(&value_)) return std::to_string(*integer);
  // Only a double is left here, so std::get finds its type; its shortest round-trip form needs at
  // most 24 characters.
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(value_)).ptr;
  return std::string(buffer, end);
}

TemplateDict Dict(std::span<const TemplateValue> args) {
  if (args.size() % 2 != 0) throw TemplateError("invalid dict call");
  TemplateDict entries;
  entries.reserve(args.size() / 2);
  for (size_t i = 0; i < args.size(); i += 2) {
    if (!args[i].IsText()) throw TemplateError("dict keys must be strings");
    entries.emplace_back(args[i].String(), args[i + 1]);
  }
  return entries;
}

void SetDict(ctemplate::TemplateDictionary& dictionary, const TemplateDict& entries) {
  for (const auto& [key, value] : entries) {
    dictionary.SetValue(key, value.String());
    // A false flag still sets the value "false" but shows no section; the text "true" shows none
    // either, as Flag holds only for bool values.
    if (value.Flag()) dictionary.ShowSection(key);
  }
}

std::string MergeBypassVar(std::string_view a, std::string_view b) { return ConcatString(a, b, "|"); }

std::string ConcatString(std::string_view a, std::string_view b, std::string_view separator) {
  if (a.empty() && b.empty()) return {};
  std::string joined(a);
  // One empty side keeps the separator: "" and "x" give "|x".
  joined += separator.empty() ? std::string_view("|") : separator;
  joined += b;
  return joined;
}

void Panic(const std::string& text) { throw TemplateError(text); }

namespace {

void LogValues(int32_t severity, std::span<const TemplateValue> values) {
  // Checked before WebLog checks it again, so a dropped line costs no text building.
  if (WebLogLevel() < severity) return;
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (const TemplateValue& value : values) texts.push_back(value.String());
  WebLog(severity, "%v", texts);
}

}  // namespace

void LogVerbose(std::span<const TemplateValue> values) { LogValues(kVerb, values); }
void LogWarning(std::span<const TemplateValue> values) { LogValues(kWarn, values); }
void LogError(std::span<const TemplateValue> values) { LogValues(kError, values); }

bool isLast(int64_t i, int64_t n) { return n == i + 1; }
int64_t increment(int64_t a, int64_t b) { return a + b; }

}  // namespace brelvox::web
