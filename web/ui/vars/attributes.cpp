// The effective attributes of a variable: its own, else its scale's.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/c_numbers.h"
#include "web/server/web_log.h"
#include "web/ui/vars/expression.h"
#include "web/ui/vars/model.h"
#include "web/ui/vars/path_text.h"

namespace brelvox::vars {
namespace {

// Linear search in declaration order; the first scale with a matching Id wins, and null means
// none. The pointer refers into p and is valid only as long as p.Scale is unchanged.
const Scale* ScaleNamed(const Process& p, const std::string& name) {
  for (const Scale& s : p.Scale)
    if (s.Id == name) return &s;
  return nullptr;
}

// For names that must resolve: a missing scale throws VarsError instead of giving null.
const Scale& ScaleOrFail(const Process& p, const std::string& name) {
  if (const Scale* s = ScaleNamed(p, name)) return *s;
  throw VarsError("Scale " + name + " not found");
}

// The variable's own text wins without any scale look-up, so an unknown scale name throws only
// when the own text is empty. The member pointer picks which scale field serves as fallback;
// without a scale the result is empty.
std::string Effective(const Object_Var& v, const Process& p, const std::string& own, std::string Scale::*field) {
  if (!own.empty()) return own;
  const Scale* s = v.FindScaleRef(p);
  return s ? s->*field : std::string();
}

// The text of a float rewritten with the given digits after the point, as
// its single-precision value.
std::string FixedDigits(const std::string& text, int32_t digits) {
  char* end = nullptr;
  float value = StrtofC(text.c_str(), &end);
  // Text that is not wholly a number is returned untouched. Empty text needs its own test, since
  // there the end pointer equals the start and would pass as fully read.
  if (text.empty() || end != text.c_str() + text.size()) return text;
  if (digits < 0) {  // the shortest text that reads back as the value
    char shortest[64];
    auto [last, ec] = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::fixed);
    return ec == std::errc() ? std::string(shortest, last) : text;
  }
  // Past the exact expansion of any float only zeros follow; they count.
  const int32_t shown = digits > 200 ? 200 : digits;
  // Sign, 39 integer digits, point and 200 decimals fit well within it.
  char buffer[512];
  // Widening to double is exact, so the digits are those of the float: "0.1" with 10 digits gives
  // "0.1000000015".
  auto [last, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed,
                                  static_cast<int>(shown));
  std::string out(buffer, ec == std::errc() ? last : buffer);
  if (digits > shown) out.append(static_cast<size_t>(digits - shown), '0');
  return out;
}

}  // namespace

const Scale* Object_Var::GetScale(const Process& p) const { return ScaleNamed(p, ScaleName); }

const Struct* Object_Var::GetStruct(const Process& p) const {
  for (const Struct& s : p.Struct)
    if (s.Id == StructName) return &s;
  return nullptr;
}

// Finds the scale that governs the variable. A scale named by the variable itself must exist, or
// this throws. Otherwise a structure counts only if all its members name the same scale and that
// scale has both Min and Max; an unknown or empty structure gives null.
const Scale* Object_Var::FindScaleRef(const Process& p) const {
  if (!ScaleName.empty()) return &ScaleOrFail(p, ScaleName);
  if (StructName.empty()) return nullptr;
  const Struct* st = GetStruct(p);
  if (!st || st->Var.empty()) return nullptr;
  // Members scaled "a", "a" and "b" have no common scale, so the structure as a whole has none.
  for (const Object_Var& member : st->Var)
    if (member.ScaleName != st->Var[0].ScaleName) return nullptr;
  const Scale& common = ScaleOrFail(p, st->Var[0].ScaleName);
  return common.Min.empty() || common.Max.empty() ? nullptr : &common;
}

bool Object_Var::IsNumeric(const Process& p) const {
  const Scale* s = FindScaleRef(p);
  return s && s->IsNumeric();
}

std::string Object_Var::GetMin(const Process& p) const { return Effective(*this, p, ScaleMin, &Scale::Min); }
std::string Object_Var::GetMax(const Process& p) const { return Effective(*this, p, ScaleMax, &Scale::Max); }
std::string Object_Var::GetStep(const Process& p) const { return Effective(*this, p, ScaleStep, &Scale::Step); }
std::string Object_Var::GetStepVMinor(const Process& p) const {
  return Effective(*this, p, ScaleStepVMinor, &Scale::StepVMinor);
}
std::string Object_Var::GetStepVMajor(const Process& p) const {
  return Effective(*this, p, ScaleStepVMajor, &Scale::StepVMajor);
}
std::string Object_Var::GetLog(const Process& p) const { return Effective(*this, p, ScaleLog, &Scale::Log); }
std::string Object_Var::GetPrecision(const Process& p) const {
  return Effective(*this, p, ScalePrecision, &Scale::Precision);
}
// The empty own text makes the scale's expression the only source.
std::string Object_Var::GetRegExp(const Process& p) const { return Effective(*this, p, {}, &Scale::RegExp); }
// Warning thresholds have no scale fallback.
std::string Object_Var::GetWarnTh(const Process&) const { return WarnTh; }

bool Object_Var::IsArray() const {
  if (!Channel.empty() && Channel != "dynamic") return true;
  return !ChannelObj.empty() && ChannelObj != "dynamic";
}

// Gives the element count, 0 when no size is set and -1 for "dynamic". A failure also returns 0,
// so callers must look at error to tell it apart. Channel takes precedence over ChannelObj.
int32_t Object_Var::GetArraySize(const Process& p, std::string& error) const {
  error.clear();
  const std::string& expression = Channel.empty() ? ChannelObj : Channel;
  if (expression.empty()) return 0;
  if (expression == "dynamic") return -1;
  std::string text;
  // A failing define expansion is reported through error rather than thrown.
  try {
    text = p.ReplaceDefines(expression);
  } catch (const VarsError& e) {
    error = e.what();
    return 0;
  }
  // A plain number is settled here, and only other text reaches the evaluator.
  if (std::optional<int32_t> n = ParseIntegerLiteral(text, true)) return *n;
  std::string fault;
  if (std::optional<int32_t> size = EvaluateSize(text, error, fault)) return *size;
  web::WebLog(kWarn, "Failed to evaluate expression: %v", expression);
  web::WebLog(kWarn, "Expanded expression is: %v", text);
  web::WebLog(kWarn, "Error is: %v", fault);
  // The caller sees the expression as written; the expanded text and the cause go only to the log.
  error = "can not evaluate " + expression;
  return 0;
}

// Estimates the widest text the variable can show, by building sample texts for the scale's mode
// and measuring the longest. The result is -1 without a scale, for a mode not handled here, or for
// an enum without items.
int32_t Object_Var::GetMaxString(const Process& p) const {
  const Scale* s = FindScaleRef(p);
  if (!s) return -1;
  std::vector<std::string> candidates;
  if (s->Mode == "int" || s->Mode == "int64") {
    std::string min = GetMin(p), max = GetMax(p);
    candidates = {min.empty() ? "0" : min, max.empty() ? "888888" : max};
  } else if (s->Mode == "bool") {
    candidates = {s->Checked, s->Unchecked};
  } else if (s->Mode == "enum") {
    for (const Scale_Item& item : s->Item)
      candidates.push_back(!item.Title.empty() ? item.Title : !item.Name.empty() ? item.Name : item.Id);
  } else if (s->Mode == "float") {
    std::string min = GetMin(p), max = GetMax(p), precision = GetPrecision(p);
    if (min.empty()) min = "-888888.888888";
    if (max.empty()) max = "888888.888888";
    if (precision.empty()) precision = "0";
    // A precision that does not parse leaves both limits as written. With no limits and precision
    // "2", the minimum becomes "-888888.88", which gives 10.
    if (std::optional<int32_t> digits = DecimalInteger(precision)) {
      min = FixedDigits(min, *digits);
      max = FixedDigits(max, *digits);
    }
    candidates = {min, max};
  }
  int32_t longest = -1;
  // Lengths are in bytes, not characters. The cast matters: against an unsigned size, the starting
  // -1 would convert to a huge value and nothing would ever be longer.
  for (const std::string& c : candidates)
    if (static_cast<int32_t>(c.size()) > longest) longest = static_cast<int32_t>(c.size());
  return longest;
}

}  // namespace brelvox::vars
