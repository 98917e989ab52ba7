/*
 * Checks JSON values and stores them into native fields: flags, numbers, integers, strings, fixed
 * arrays, string lists and enumerations. Value converters test the type, then the range or
 * pattern, and assign the field last, so a rejected value leaves it as it was. Member readers find
 * the key through ReadJsonMember and run a converter on what they find; a missing or null member
 * never reaches the converter. Array and list readers run it per element and put [i] into the path
 * before the frame adds the key.
 */
#include <re2/re2.h>

#include <cmath>
#include <cstdlib>

#include "core/log.h"
#include "params/json_member.h"
#include "params/json_primitives.h"

namespace brelvox {

// An empty pattern leaves expression_ null, which Matches takes as "accept everything". A pattern
// that does not compile ends the process, since a constructor has no CJsonResult to return; a
// non-null expression_ is therefore a usable one.
TextPattern::TextPattern(std::string_view pattern) {
  if (pattern.empty()) return;
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);  // one byte is one character
  // RE2 stays silent because the fatal line below reports the error together with the pattern.
  options.set_log_errors(false);
  auto expression = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!expression->ok()) {
    BVX_LOG(kFatal) << "Invalid text pattern '" << pattern << "': " << expression->error();
    std::abort();
  }
  expression_ = std::move(expression);
}

// The whole text has to match, not a part of it: "a+" accepts "aa" but refuses "aab".
bool TextPattern::Matches(std::string_view text) const {
  return !expression_ || RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *expression_);
}

namespace {

// The description follows text directly, so each caller supplies the spacing around its wording.
CJsonResult WrongType(const char* text, const JsonValue& value) {
  CJsonResult result(false);
  result.message << text << DescribeJsonValue(value);
  return result;
}

// Reads element i of a field from an element value; the result carries [i].
template <class Convert>
CJsonResult ReadElement(const JsonValue& value, size_t i, Convert&& convert) {
  // convert receives i as well as the value because it picks the destination element itself.
  CJsonResult result = convert(value, i);
  result.AddPathIndex(i);
  return result;
}

// A fixed array of size elements: the whole member or one element of it.
template <class Convert>
CJsonResult ReadFixedArray(const JsonValue& object, BindFlags flags, const char* key, size_t size,
                           Convert&& convert) {
  // The indexed lookup lets one step serve both forms: index is -1 for the whole member and i for
  // a member named key[i].
  return ReadJsonMember(object, flags, key, MemberLookup::kIndexed, [&](const JsonValue& value, ptrdiff_t index) {
    if (index >= 0) {
      // The sign is tested before the cast, as a negative index would turn into a huge size_t.
      // With size 2, key[1] is read and key[2] is refused.
      if (static_cast<size_t>(index) >= size) return BadIndex(index, kInAArray, size);
      return ReadElement(value, static_cast<size_t>(index), convert);
    }
    if (!value.IsArray()) return WrongType("JSON is not an array but ", value);
    // The length is compared before any element is converted, so a mismatch leaves the whole field
    // untouched.
    if (value.Size() != size) {
      CJsonResult result(false);
      result.message << "JSON array has " << value.Size() << " elements instead of " << size;
      return result;
    }
    CJsonResult result;
    for (size_t i = 0; i < size; ++i) {
      result.Merge(ReadElement(value[static_cast<rapidjson::SizeType>(i)], i, convert));
      // This has to precede the ok test: a failure kept as a detail makes the result a success
      // again, and the loop goes on to the next element. Without the flag, elements read before
      // the failure keep their new values.
      if (Has(flags, BindContinueOnError)) result.KeepFailureAsDetail();
      if (!result.ok) break;
    }
    return result;
  });
}

// Folds only A to Z, independent of the locale; bytes outside ASCII must be identical.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

CJsonResult ReadJsonBoolValue(const JsonValue& value, bool& field) {
  if (!value.IsBool()) return WrongType(" JSON is not a Bool but ", value);
  field = value.GetBool();
  return {};
}

CJsonResult ReadJsonNumber(const JsonValue& value, double& field, const NumberRange& range) {
  if (!value.IsNumber()) return WrongType(" JSON is not a Number but ", value);
  double number = value.GetDouble();
  // Rounding comes before the range check, so the limits apply to the rounded number. With scale
  // 10 and range [0,10], 10.04 becomes 10 and is accepted, while 10.06 becomes 10.1 and is
  // refused.
  if (range.decimals >= 1) {
    // A number so large that scaling it overflows has no decimals to round.
    const double rounded = std::rint(number * range.scale) / range.scale;
    if (std::isfinite(rounded)) number = rounded;
  }
  // Written as a negated "inside" test so that a NaN, for which every comparison is false, is
  // refused too.
  if (!(number >= range.min && number <= range.max)) {
    CJsonResult result(false);
    result.message << "JSON value " << number << ": out of range [" << range.min << ',' << range.max << ']';
    return result;
  }
  field = number;
  return {};
}

CJsonResult ReadJsonIntValue(const JsonValue& value, int32_t& field, const IntRange& range) {
  if (!value.IsInt()) return WrongType(" JSON is not a Int but ", value);
  int32_t number = value.GetInt();
  if (number < range.min || number > range.max) {
    CJsonResult result(false);
    result.message << "JSON value " << number << ": out of range[" << range.min << ',' << range.max << ']';
    return result;
  }
  field = number;
  return {};
}

CJsonResult ReadJsonStringValue(const JsonValue& value, std::string& field, const TextPattern& pattern) {
  if (!value.IsString()) return WrongType(" JSON is not a String but ", value);
  std::string_view text(value.GetString());  // up to the first zero byte
  // The pattern sees exactly the text that would be stored, after the cut at the zero byte.
  if (!pattern.Matches(text)) {
    CJsonResult result(false);
    result.message << "JSON value `" << text << "`: Illegal string content";
    return result;
  }
  field.assign(text);
  return {};
}

CJsonResult ReadJsonBool(const JsonValue& object, BindFlags flags, const char* key, bool& field) {
  return ReadJsonMember(object, flags, key, MemberLookup::kExact,
                        [&](const JsonValue& value, ptrdiff_t) { return ReadJsonBoolValue(value, field); });
}

CJsonResult ReadJsonDouble(const JsonValue& object, BindFlags flags, const char* key, double& field,
                           const NumberRange& range) {
  return ReadJsonMember(object, flags, key, MemberLookup::kExact,
                        [&](const JsonValue& value, ptrdiff_t) { return ReadJsonNumber(value, field, range); });
}

CJsonResult ReadJsonInt(const JsonValue& object, BindFlags flags, const char* key, int32_t& field,
                        const IntRange& range) {
  return ReadJsonMember(object, flags, key, MemberLookup::kExact,
                        [&](const JsonValue& value, ptrdiff_t) { return ReadJsonIntValue(value, field, range); });
}

CJsonResult ReadJsonString(const JsonValue& object, BindFlags flags, const char* key, std::string& field) {
  static const TextPattern kAnyText;
  return ReadJsonString(object, flags, key, field, kAnyText);
}

CJsonResult ReadJsonString(const JsonValue& object, BindFlags flags, const char* key, std::string& field,
                           const TextPattern& pattern) {
  return ReadJsonMember(object, flags, key, MemberLookup::kExact, [&](const JsonValue& value, ptrdiff_t) {
    return ReadJsonStringValue(value, field, pattern);
  });
}

CJsonResult ReadJsonNumberArray(const JsonValue& object, BindFlags flags, const char* key, std::span<double> field,
                                const NumberRange& range) {
  return ReadFixedArray(object, flags, key, field.size(), [&](const JsonValue& value, size_t i) {
    return ReadJsonNumber(value, field[i], range);
  });
}

CJsonResult ReadJsonBoolArray(const JsonValue& object, BindFlags flags, const char* key, std::span<bool> field) {
  return ReadFixedArray(object, flags, key, field.size(),
                        [&](const JsonValue& value, size_t i) { return ReadJsonBoolValue(value, field[i]); });
}

CJsonResult ReadJsonStringVector(const JsonValue& object, BindFlags flags, const char* key,
                                 std::vector<std::string>& field) {
  static const TextPattern kAnyText;
  // Indexes field at call time, so it stays valid after the resize below.
  auto convert = [&](const JsonValue& value, size_t i) { return ReadJsonStringValue(value, field[i], kAnyText); };
  return ReadJsonMember(object, flags, key, MemberLookup::kIndexed, [&](const JsonValue& value, ptrdiff_t index) {
    if (index >= 0) {
      if (static_cast<size_t>(index) < field.size()) return ReadElement(value, static_cast<size_t>(index), convert);
      if (Has(flags, BindIgnoreBadIndex)) return CJsonResult();
      return BadIndex(index, kInAVector, field.size());
    }
    if (!value.IsArray()) return WrongType("JSON is not an array but ", value);
    // Elements kept by the resize hold their old text until they are read. A list of three given
    // ["x", 5] shrinks to two, element 0 becomes "x", element 1 keeps its text and the read fails
    // at [1]. An empty array empties the list.
    field.resize(value.Size());
    CJsonResult result;
    for (size_t i = 0; i < field.size(); ++i) {
      result.Merge(ReadElement(value[static_cast<rapidjson::SizeType>(i)], i, convert));
      if (Has(flags, BindContinueOnError)) result.KeepFailureAsDetail();
      if (!result.ok) break;
    }
    return result;
  });
}

// The flags go on to ReadJsonRaw, as they affect the value step here and not just the frame.
CJsonResult ReadJsonAccountsStorage(const JsonValue& object, BindFlags flags, const char* key, JsonValue& field) {
  return ReadJsonMember(object, flags, key, MemberLookup::kExact,
                        [&](const JsonValue& value, ptrdiff_t) { return ReadJsonRaw(value, field, flags); });
}

std::string_view EnumTextOf(int32_t value, const EnumTexts& texts) {
  // The value is a position in the table, so negative values are ruled out before the unsigned
  // comparison.
  if (value < 0 || static_cast<size_t>(value) >= texts.values.size()) return {};
  const EnumText& text = texts.values[value];
  return texts.writeKey ? text.key : text.display;
}

bool ParseEnumText(std::string_view text, int32_t& field, const EnumTexts& texts) {
  // Gives the lowest matching position, so the earlier of two equal texts wins, or -1 for no
  // match.
  auto wholeMatch = [&](bool keys) -> int32_t {
    for (size_t i = 0; i < texts.values.size(); ++i)
      if (EqualIgnoringCase(text, keys ? texts.values[i].key : texts.values[i].display))
        return static_cast<int32_t>(i);
    return -1;
  };
  int32_t found = wholeMatch(texts.keysFirst);
  if (found < 0) found = wholeMatch(!texts.keysFirst);
  // Runs only while nothing has matched; an alias supplies its own value instead of its position.
  for (size_t i = 0; found < 0 && i < texts.aliases.size(); ++i)
    if (EqualIgnoringCase(text, texts.aliases[i].text)) found = texts.aliases[i].value;
  // Last resort: the text may continue after a key, provided exactly one key fits. With keys "off"
  // and "gain", "gain_2" gives 1; with keys "lo" and "low", "lowest" begins with both and is
  // refused.
  if (found < 0) {
    int matches = 0;
    for (size_t i = 0; i < texts.values.size(); ++i) {
      std::string_view key = texts.values[i].key;
      if (text.size() >= key.size() && EqualIgnoringCase(text.substr(0, key.size()), key)) {
        ++matches;
        found = static_cast<int32_t>(i);
      }
    }
    if (matches != 1) {
      BVX_LOG(kWarn) << "Failed to convert '" << text << "' to enum " << texts.name;
      return false;
    }
  }
  field = found;
  return true;
}

CJsonResult ReadJsonEnumValue(const JsonValue& value, int32_t& field, const EnumTexts& texts) {
  // The text goes into a local first, because the int32_t field can be set only once the text has
  // been resolved.
  std::string text;
  CJsonResult result = ReadJsonStringValue(value, text, TextPattern());
  if (!result.ok) return result;
  // The failure has no message of its own, as ParseEnumText has already logged the text and the
  // enumeration's name.
  return ParseEnumText(text, field, texts) ? CJsonResult() : CJsonResult::Failed();
}

CJsonResult ReadJsonEnum(const JsonValue& object, BindFlags flags, const char* key, int32_t& field,
                         const EnumTexts& texts) {
  return ReadJsonMember(object, flags, key, MemberLookup::kExact,
                        [&](const JsonValue& value, ptrdiff_t) { return ReadJsonEnumValue(value, field, texts); });
}

}  // namespace brelvox
