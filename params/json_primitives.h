// The member primitives of the binding: one writer, reader and change report
// per field kind. Each takes the container object, the flag word and the
// member's key (constant program text: added members refer to it), and
// returns a CJsonResult by value; nothing is raised.
//
// Writers put the field into the member key of target (the member-write
// frame of params/json_member.h); readers validate and store the member into
// the field, which keeps its value on failure; change reports write the
// member only when current differs from previous and then copy current into
// previous. The container checks, BindExistingOnly and the store and removal
// rules are those of the frames.
//
// Arrays and lists also address one element through a member named key[i]:
// writers and readers then handle element i alone; change reports refuse it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_result.h"
#include "core/preset_info.h"
#include "params/bind.h"

namespace brelvox {

// --- numbers ---------------------------------------------------------------

// Sets value to the double x rounded to range.decimals places (ties to even;
// no rounding with 0 decimals); NaN is written as 888880000.0, +infinity as
// 9999900000.0 and -infinity as -9999900000.0. Always stored as a double (3 is
// 3.0), always a success. The caller's floating-point exception flags are the
// same afterwards.
CJsonResult WriteJsonNumber(JsonValue& value, double x, const NumberRange& range);
inline constexpr double kJsonNaN = 888880000.0;
inline constexpr double kJsonInfinity = 9999900000.0;

// The same for a run of numbers (a vector): RoundJsonNumber gives the value
// that WriteJsonNumber stores and may be called only while a JsonNumberRun
// lives, which holds the caller's floating-point state once for the run.
class JsonNumberRun {
 public:
  JsonNumberRun();
  ~JsonNumberRun();
  JsonNumberRun(const JsonNumberRun&) = delete;
  JsonNumberRun& operator=(const JsonNumberRun&) = delete;

 private:
  unsigned saved_;
};
double RoundJsonNumber(double x, const NumberRange& range);

// --- scalar and text writers --------------------------------------------------

CJsonResult WriteJsonBool(JsonValue& target, BindFlags flags, const char* key, bool value);
CJsonResult WriteJsonDouble(JsonValue& target, BindFlags flags, const char* key, double value,
                            const NumberRange& range);
CJsonResult WriteJsonInt(JsonValue& target, BindFlags flags, const char* key, int32_t value);
// A 32-bit count, written as WriteJsonInt writes it.
CJsonResult WriteJsonSize(JsonValue& target, BindFlags flags, const char* key, int32_t value);
// All bytes of the text, zero bytes included.
CJsonResult WriteJsonString(JsonValue& target, BindFlags flags, const char* key, std::string_view value);

// --- list writers --------------------------------------------------------------

// The whole list as an array, or element i alone into a member key[i]; an
// index at or past the end fails with "JSON bad index i in a vector of size n"
// (path key).
CJsonResult WriteJsonStringVector(JsonValue& target, BindFlags flags, const char* key,
                                  const std::vector<std::string>& list);
CJsonResult WriteJsonDoubleVector(JsonValue& target, BindFlags flags, const char* key,
                                  const std::vector<double>& list, const NumberRange& range);
// The description as the object {name, displayname, library, tags}; with
// BindExistingOnly only the members the object holds. An object left empty
// becomes null.
CJsonResult WriteJsonFactoryPresetInfo(JsonValue& value, const FactoryPresetInfo& info, BindFlags flags);
// index -1: value becomes the array of all descriptions (with BindExistingOnly
// a value that is not null serves as the template of every element); index
// i: value becomes description i.
CJsonResult WriteJsonFactoryList(JsonValue& value, const std::vector<FactoryPresetInfo>& list, BindFlags flags,
                                 ptrdiff_t index);
// A copy of a free-form value. With BindExistingOnly a present member holding
// a value is removed when the free-form value is null or an empty object.
CJsonResult WriteJsonAccountExtra(JsonValue& target, BindFlags flags, const char* key, const JsonValue& value);

// --- fixed-size array writers ------------------------------------------------------

// The whole array, or element i alone into a member key[i]; i at or past N
// fails with "JSON bad index i in an array of size N" (path key).
CJsonResult WriteJsonNumberArray(JsonValue& target, BindFlags flags, const char* key,
                                 std::span<const double> values, const NumberRange& range);
CJsonResult WriteJsonBoolArray(JsonValue& target, BindFlags flags, const char* key, std::span<const bool> values);

// --- readers -------------------------------------------------------------------------
// Value converters: store into the field only on success.

// Only true and false; anything else fails with " JSON is not a Bool but ".
CJsonResult ReadJsonBoolValue(const JsonValue& value, bool& field);
// Any number, rounded to range.decimals places (ties to even), then checked
// against [min, max]: "JSON value 10.1: out of range [0,10]". Non-numbers
// fail with " JSON is not a Number but ".
CJsonResult ReadJsonNumber(const JsonValue& value, double& field, const NumberRange& range);
// A number that is a 32-bit integer (5.0 and 3000000000 are not), checked
// against the range: "JSON value 12: out of range[1,10]". Otherwise
// " JSON is not a Int but ".
CJsonResult ReadJsonIntValue(const JsonValue& value, int32_t& field, const IntRange& range);
// A string, cut at its first zero byte; an active pattern must match it
// whole, else "JSON value `text`: Illegal string content". Otherwise
// " JSON is not a String but ".
CJsonResult ReadJsonStringValue(const JsonValue& value, std::string& field, const TextPattern& pattern);

// Member readers (exact member name; key[i] is another member to them).
CJsonResult ReadJsonBool(const JsonValue& object, BindFlags flags, const char* key, bool& field);
CJsonResult ReadJsonDouble(const JsonValue& object, BindFlags flags, const char* key, double& field,
                           const NumberRange& range);
CJsonResult ReadJsonInt(const JsonValue& object, BindFlags flags, const char* key, int32_t& field,
                        const IntRange& range);
CJsonResult ReadJsonString(const JsonValue& object, BindFlags flags, const char* key, std::string& field);
CJsonResult ReadJsonString(const JsonValue& object, BindFlags flags, const char* key, std::string& field,
                           const TextPattern& pattern);

// The whole member must be an array ("JSON is not an array but ") of exactly
// N elements ("JSON array has 3 elements instead of 2"); elements are read in
// order and reading stops at the first failed one (path key[i]) unless
// BindContinueOnError. key[i] reads element i alone; i at or past N fails
// with "JSON bad index i in a array of size N".
CJsonResult ReadJsonNumberArray(const JsonValue& object, BindFlags flags, const char* key, std::span<double> field,
                                const NumberRange& range);
CJsonResult ReadJsonBoolArray(const JsonValue& object, BindFlags flags, const char* key, std::span<bool> field);
// The whole member resizes the list to the array's length first; key[i]
// replaces element i of the present list (never grows it): past the end it
// fails with "JSON bad index i in a vector of size n", or is ignored under
// BindIgnoreBadIndex.
CJsonResult ReadJsonStringVector(const JsonValue& object, BindFlags flags, const char* key,
                                 std::vector<std::string>& field);
// A free-form member through ReadJsonRaw.
CJsonResult ReadJsonAccountsStorage(const JsonValue& object, BindFlags flags, const char* key, JsonValue& field);

// --- change reports -------------------------------------------------------------------
// Doubles compare as numbers (a NaN is never equal, 0 equals -0); the
// previous copy takes the unrounded current value. Lists and arrays are
// written whole.

CJsonResult DiffJsonBool(JsonValue& target, BindFlags flags, const char* key, bool current, bool& previous);
CJsonResult DiffJsonInt(JsonValue& target, BindFlags flags, const char* key, int32_t current, int32_t& previous);
CJsonResult DiffJsonSize(JsonValue& target, BindFlags flags, const char* key, int32_t current, int32_t& previous);
CJsonResult DiffJsonDouble(JsonValue& target, BindFlags flags, const char* key, double current, double& previous,
                           const NumberRange& range);
CJsonResult DiffJsonString(JsonValue& target, BindFlags flags, const char* key, std::string_view current,
                           std::string& previous);
CJsonResult DiffJsonStringVector(JsonValue& target, BindFlags flags, const char* key,
                                 const std::vector<std::string>& current, std::vector<std::string>& previous);
CJsonResult DiffJsonDoubleVector(JsonValue& target, BindFlags flags, const char* key,
                                 const std::vector<double>& current, std::vector<double>& previous,
                                 const NumberRange& range);
CJsonResult DiffJsonNumberArray(JsonValue& target, BindFlags flags, const char* key,
                                std::span<const double> current, std::span<double> previous,
                                const NumberRange& range);
CJsonResult DiffJsonBoolArray(JsonValue& target, BindFlags flags, const char* key, std::span<const bool> current,
                              std::span<bool> previous);
// A free-form member: WriteJsonRaw on the member (exact name).
CJsonResult DiffJsonRawMember(JsonValue& target, BindFlags flags, const char* key, const JsonValue& current,
                              JsonValue& previous);

// --- enumerations ----------------------------------------------------------------------
// Written as the display text (the key with EnumTexts::writeKey) of the value,
// "" for a value outside the table. Read from a string: the whole text
// compared without regard to ASCII case with the display texts, then the keys
// (keys first with EnumTexts::keysFirst), then the aliases; else the one key
// the text begins with. A text that matches nothing leaves the field, logs
// WARN "Failed to convert '<text>' to enum <name>" and fails with an empty
// message.

CJsonResult WriteJsonEnum(JsonValue& target, BindFlags flags, const char* key, int32_t value,
                          const EnumTexts& texts);
CJsonResult ReadJsonEnum(const JsonValue& object, BindFlags flags, const char* key, int32_t& field,
                         const EnumTexts& texts);
CJsonResult DiffJsonEnum(JsonValue& target, BindFlags flags, const char* key, int32_t current, int32_t& previous,
                         const EnumTexts& texts);
// The text of a value as written ("" outside the table).
std::string_view EnumTextOf(int32_t value, const EnumTexts& texts);
// The value converter of ReadJsonEnum.
CJsonResult ReadJsonEnumValue(const JsonValue& value, int32_t& field, const EnumTexts& texts);
// Its text rule: sets field and gives true, or logs the WARN line and gives
// false with field unchanged.
bool ParseEnumText(std::string_view text, int32_t& field, const EnumTexts& texts);

}  // namespace brelvox
