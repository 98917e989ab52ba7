// Arithmetic expressions without variables, for array sizes: numbers,
// + - * / %, unary signs, parentheses, the comparisons < <= > >= == != (a
// bool) and && || ! on bools. Names and functions are errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelvox::vars {

struct ExpressionResult {
  enum class Kind { kNumber, kBool, kError, kFault };
  Kind kind = Kind::kError;
  double number = 0;
  bool boolean = false;
  std::string error;  // kError: the evaluator's message; kFault: what went wrong
};

ExpressionResult EvaluateExpression(std::string_view text);

// An array size from an expression: a number rounds half away from zero; an
// evaluator's error gives 0 and the error; a bool logs the cast warning and
// gives 0. A fault (division by zero, a result outside 32 bits) gives none
// and its text in fault.
std::optional<int32_t> EvaluateSize(std::string_view text, std::string& error, std::string& fault);

// An integer literal: optional sign, then decimal digits, or 0x/0X hex, 0b/0B
// binary, 0o/0O or a leading 0 octal; with grouping, single "_" between
// digits and after a prefix. The value must fit in 32 bits.
std::optional<int32_t> ParseIntegerLiteral(std::string_view text, bool grouping);

// Half away from zero, truncated to 32 bits; none when out of range.
std::optional<int32_t> RoundHalfAway(double value);

}  // namespace brelvox::vars
