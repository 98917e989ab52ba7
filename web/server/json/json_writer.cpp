#include "web/server/json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace brelvox::web {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

// Length of the valid UTF-8 sequence at text[i], 0 when it is not one.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  unsigned min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, min = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, min = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, min = 0x10000;
  else return 0;
  if (i + length > text.size()) return 0;
  unsigned code = lead & (0x3F >> (length - 1));
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool AppendValue(std::string& out, const JsonValue& value) {
  switch (value.GetType()) {
    case rapidjson::kNullType: out += "null"; return true;
    case rapidjson::kFalseType: out += "false"; return true;
    case rapidjson::kTrueType: out += "true"; return true;
    case rapidjson::kStringType:
      AppendJsonString(out, std::string_view(value.GetString(), value.GetStringLength()));
      return true;
    case rapidjson::kNumberType: return AppendJsonNumber(out, value.GetDouble());
    case rapidjson::kArrayType: {
      out += '[';
      bool first = true;
      for (const JsonValue& element : value.GetArray()) {
        if (!first) out += ',';
        first = false;
        if (!AppendValue(out, element)) return false;
      }
      out += ']';
      return true;
    }
    case rapidjson::kObjectType: {
      std::vector<const JsonValue::Member*> members;
      for (const JsonValue::Member& member : value.GetObject()) members.push_back(&member);
      const auto name = [](const JsonValue::Member* m) {
        return std::string_view(m->name.GetString(), m->name.GetStringLength());
      };
      // Stable, so the first of equal names stays first and the rest are dropped.
      std::stable_sort(members.begin(), members.end(),
                       [&](const JsonValue::Member* a, const JsonValue::Member* b) { return name(a) < name(b); });
      out += '{';
      bool first = true;
      for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0 && name(members[i]) == name(members[i - 1])) continue;
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, name(members[i]));
        out += ':';
        if (!AppendValue(out, members[i]->value)) return false;
      }
      out += '}';
      return true;
    }
  }
  return false;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&': AppendEscape(out, c); break;
        default:
          if (c < 0x20) AppendEscape(out, c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const size_t length = Utf8Length(text, i);
    if (length == 0) {
      AppendEscape(out, 0xFFFD);
      ++i;
      continue;
    }
    const std::string_view sequence = text.substr(i, length);
    if (sequence == "\xE2\x80\xA8") AppendEscape(out, 0x2028);
    else if (sequence == "\xE2\x80\xA9") AppendEscape(out, 0x2029);
    else out += sequence;
    i += length;
  }
  out += '"';
}

bool AppendJsonNumber(std::string& out, double number) {
  if (!std::isfinite(number)) return false;
  // The shortest digits that read back the same, in scientific form.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  const std::string_view text(buffer, result.ptr - buffer);
  const size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  const double magnitude = std::fabs(number);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
    return true;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
    out += digits;
    out.append(exponent + 1 - digits.size(), '0');
  } else {
    out.append(digits, 0, exponent + 1);
    out += '.';
    out.append(digits, exponent + 1);
  }
  return true;
}

std::optional<std::string> WriteJson(const JsonValue& value) {
  std::string out;
  if (!AppendValue(out, value)) return std::nullopt;
  return out;
}

}  // namespace brelvox::web
