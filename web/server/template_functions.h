// The functions the page templates use while their dictionaries are filled:
// the engine has no expressions, so what a template would compute is
// computed here, and a template failure is a TemplateError thrown by the
// filling code (a builder returns its text, a page request answers 500).
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ctemplate {
class TemplateDictionary;
}

namespace brelvox::web {

class TemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One value handed to a template function: a text, an integer, a number or
// a flag.
class TemplateValue {
 public:
  TemplateValue(std::string text) : value_(std::move(text)) {}
  TemplateValue(std::string_view text) : value_(std::string(text)) {}
  TemplateValue(const char* text) : value_(std::string(text)) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) TemplateValue(T number) : value_(static_cast<int64_t>(number)) {}
  TemplateValue(double number) : value_(number) {}
  TemplateValue(bool flag) : value_(flag) {}

  bool IsText() const { return std::holds_alternative<std::string>(value_); }
  bool IsFlag() const { return std::holds_alternative<bool>(value_); }
  bool Flag() const { return IsFlag() && std::get<bool>(value_); }
  // The default text form: texts as they are, flags "true"/"false", numbers
  // in their shortest form.
  std::string String() const;

 private:
  std::variant<std::string, int64_t, double, bool> value_;
};

// The entries of a dict call, keys in the order given.
using TemplateDict = std::vector<std::pair<std::string, TemplateValue>>;

// Alternating keys and values. An odd count fails "invalid dict call", a key
// that is no text "dict keys must be strings".
TemplateDict Dict(std::span<const TemplateValue> args);
inline TemplateDict Dict(std::initializer_list<TemplateValue> args) {
  return Dict(std::span(args.begin(), args.size()));
}

// Sets the entries into the dictionary under their keys: each as a value in
// its text form; a flag also shows the section of its key when true.
void SetDict(ctemplate::TemplateDictionary& dictionary, const TemplateDict& entries);

// Empty when both are empty, else a "|" b.
std::string MergeBypassVar(std::string_view a, std::string_view b);
// Empty when both are empty, else a, the separator ("|" when empty), b.
std::string ConcatString(std::string_view a, std::string_view b, std::string_view separator);
// Fails the template with the text.
[[noreturn]] void Panic(const std::string& text);
// Log the values as one list, "[a b]", at VERB, WARN and ERROR.
void LogVerbose(std::span<const TemplateValue> values);
void LogWarning(std::span<const TemplateValue> values);
void LogError(std::span<const TemplateValue> values);
// True when n is i + 1.
bool isLast(int64_t i, int64_t n);
int64_t increment(int64_t a, int64_t b);

}  // namespace brelvox::web
