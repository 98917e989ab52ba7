#include "web/ui/vars/expression.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "core/ascii.h"
#include "core/c_numbers.h"
#include "web/server/web_log.h"

namespace brelvox::vars {
namespace {

struct Value {
  bool is_bool = false;
  double number = 0;
  bool boolean = false;
};

struct Failure {
  bool fault;
  std::string message;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Value Parse() {
    Value v = Or();
    Blanks();
    if (pos_ < text_.size()) Fail("unexpected '" + std::string(1, text_[pos_]) + "'");
    return v;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw Failure{false, what + " at position " + std::to_string(pos_ + 1)};
  }
  [[noreturn]] void Fault(const std::string& what) { throw Failure{true, what}; }

  void Blanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool Take(std::string_view op) {
    Blanks();
    if (text_.substr(pos_, op.size()) != op) return false;
    pos_ += op.size();
    return true;
  }
  double Number(const Value& v, const char* op) {
    if (v.is_bool) Fail(std::string("operator ") + op + " needs numbers");
    return v.number;
  }
  bool Bool(const Value& v, const char* op) {
    if (!v.is_bool) Fail(std::string("operator ") + op + " needs bools");
    return v.boolean;
  }

  Value Or() {
    Value left = And();
    while (Take("||")) {
      Value right = And();
      bool a = Bool(left, "||"), b = Bool(right, "||");
      left = {true, 0, a || b};
    }
    return left;
  }
  Value And() {
    Value left = Compare();
    while (Take("&&")) {
      Value right = Compare();
      bool a = Bool(left, "&&"), b = Bool(right, "&&");
      left = {true, 0, a && b};
    }
    return left;
  }
  Value Compare() {
    Value left = Sum();
    for (const char* op : {"<=", ">=", "==", "!=", "<", ">"}) {
      if (!Take(op)) continue;
      Value right = Sum();
      std::string_view o = op;
      if (left.is_bool != right.is_bool) Fail("operator " + std::string(o) + " compares a bool with a number");
      if (left.is_bool && o != "==" && o != "!=") Fail("operator " + std::string(o) + " needs numbers");
      double a = left.is_bool ? left.boolean : left.number, b = right.is_bool ? right.boolean : right.number;
      bool r = o == "<=" ? a <= b : o == ">=" ? a >= b : o == "==" ? a == b : o == "!=" ? a != b : o == "<" ? a < b : a > b;
      return {true, 0, r};
    }
    return left;
  }
  Value Sum() {
    Value left = Product();
    for (;;) {
      if (Take("+")) {
        Value right = Product();
        left = {false, Number(left, "+") + Number(right, "+"), false};
      } else if (Take("-")) {
        Value right = Product();
        left = {false, Number(left, "-") - Number(right, "-"), false};
      } else {
        return left;
      }
    }
  }
  Value Product() {
    Value left = Unary();
    for (;;) {
      const char* op = Take("*") ? "*" : Take("/") ? "/" : Take("%") ? "%" : nullptr;
      if (!op) return left;
      Value right = Unary();
      double a = Number(left, op), b = Number(right, op);
      if (*op == '*') {
        left = {false, a * b, false};
      } else {
        if (b == 0) Fault("division by zero");
        left = {false, *op == '/' ? a / b : std::fmod(a, b), false};
      }
      if (!std::isfinite(left.number)) Fault("result out of range");
    }
  }
  Value Unary() {
    struct Depth {
      int& depth;
      ~Depth() { --depth; }
    } guard{++depth_};
    if (depth_ > 200) Fail("expression nested too deeply");
    if (Take("-")) return {false, -Number(Unary(), "-"), false};
    if (Take("+")) return {false, Number(Unary(), "+"), false};
    if (Take("!")) return {true, 0, !Bool(Unary(), "!")};
    return Primary();
  }
  Value Primary() {
    if (Take("(")) {
      Value v = Or();
      if (!Take(")")) Fail("missing ')'");
      return v;
    }
    if (pos_ >= text_.size()) Fail("unexpected end");
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (std::isalpha(c) || c == '_') Fail("unknown name '" + std::string(text_.substr(pos_, NameLength(pos_))) + "'");
    if (!std::isdigit(c) && c != '.') Fail("unexpected '" + std::string(1, text_[pos_]) + "'");
    return {false, NumberLiteral(), false};
  }
  size_t NameLength(size_t begin) const {
    size_t end = begin;
    while (end < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_')) ++end;
    return end - begin;
  }
  double NumberLiteral() {
    size_t begin = pos_;
    if (text_[pos_] == '0' && pos_ + 1 < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_ + 1]))) {
      size_t end = pos_ + 2 + NameLength(pos_ + 2);
      std::optional<int32_t> v = ParseIntegerLiteral(text_.substr(begin, end - begin), false);
      if (!v) Fail("bad number '" + std::string(text_.substr(begin, end - begin)) + "'");
      pos_ = end;
      return *v;
    }
    while (pos_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.')) ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      size_t e = pos_ + 1;
      if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
      if (e < text_.size() && std::isdigit(static_cast<unsigned char>(text_[e]))) {
        pos_ = e;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      }
    }
    std::string literal(text_.substr(begin, pos_ - begin));
    char* end = nullptr;
    double value = StrtodC(literal.c_str(), &end);
    if (end != literal.c_str() + literal.size()) {
      pos_ = begin;
      Fail("bad number '" + literal + "'");
    }
    if (!std::isfinite(value)) Fault("number out of range");
    return value;
  }

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

ExpressionResult EvaluateExpression(std::string_view text) {
  ExpressionResult result;
  try {
    Value v = Parser(text).Parse();
    result.kind = v.is_bool ? ExpressionResult::Kind::kBool : ExpressionResult::Kind::kNumber;
    result.number = v.number;
    result.boolean = v.boolean;
  } catch (const Failure& failure) {
    result.kind = failure.fault ? ExpressionResult::Kind::kFault : ExpressionResult::Kind::kError;
    result.error = failure.message;
  }
  return result;
}

std::optional<int32_t> EvaluateSize(std::string_view text, std::string& error, std::string& fault) {
  ExpressionResult r = EvaluateExpression(text);
  fault = r.error;
  switch (r.kind) {
    case ExpressionResult::Kind::kError:
      error = r.error;
      return 0;
    case ExpressionResult::Kind::kBool:
      web::WebLog(kWarn, "Get arraysize cast failed : %s %v", "bool", r.boolean);
      return 0;
    case ExpressionResult::Kind::kNumber:
      if (std::optional<int32_t> size = RoundHalfAway(r.number)) return size;
      fault = "result out of range";
      return std::nullopt;
    case ExpressionResult::Kind::kFault:
      break;
  }
  return std::nullopt;
}

std::optional<int32_t> ParseIntegerLiteral(std::string_view text, bool grouping) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int base = 10;
  bool prefixed = false;
  if (text.size() >= 2 && text[0] == '0') {
    const char p = AsciiLower(text[1]);
    if (p == 'x' || p == 'b' || p == 'o') {
      base = p == 'x' ? 16 : p == 'b' ? 2 : 8;
      text.remove_prefix(2);
      prefixed = true;
    } else {
      base = 8;
      text.remove_prefix(1);
      prefixed = true;  // the leading 0 counts as a prefix for "_"
    }
  }
  int64_t value = 0;
  bool digit_before = prefixed;  // "_" may follow a prefix
  bool any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      if (!grouping || !digit_before || i + 1 == text.size() || text[i + 1] == '_') return std::nullopt;
      digit_before = false;
      continue;
    }
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : std::isxdigit(static_cast<unsigned char>(c)) ? AsciiLower(c) - 'a' + 10
                                                            : 99;
    if (d >= base) return std::nullopt;
    value = value * base + d;
    if (value > int64_t{1} << 32) return std::nullopt;
    digit_before = true;
    any = true;
  }
  if (!any && !(prefixed && base == 8 && text.empty())) return std::nullopt;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<int32_t> RoundHalfAway(double value) {
  double rounded = std::trunc(value < 0 ? value - 0.5 : value + 0.5);
  if (!(rounded >= INT32_MIN && rounded <= INT32_MAX)) return std::nullopt;
  return static_cast<int32_t>(rounded);
}

}  // namespace brelvox::vars
