// The one JSON value type of the system: RapidJSON's generic value in UTF-8
// on the plain C heap. Every value owns its storage (a released or replaced
// value is freed at once), copies are deep, members keep insertion order and
// duplicate names, and the first member of a name wins.
#pragma once

#include <rapidjson/document.h>

#include <optional>
#include <string>
#include <string_view>

namespace brelvox {

using JsonAllocator = rapidjson::CrtAllocator;
using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, JsonAllocator>;

// The allocator every value is built with. It holds no state, so any value may
// take over the content of any other.
JsonAllocator& JsonAlloc();

// A deep copy of a value. Strings that refer to constant program text (member
// names added by the writers) stay references to that text.
inline JsonValue JsonCopy(const JsonValue& value) { return JsonValue(value, JsonAlloc()); }

// Text forms. Numbers are written with at most 13 decimals (further digits are
// cut); kFile is pretty-printed with an indentation of 4 blanks. A value that
// holds NaN or an infinity has no text form: the result is then empty.
enum class JsonTextForm { kCompact, kFile };
[[nodiscard]] std::optional<std::string> JsonToText(const JsonValue& value,
                                                    JsonTextForm form = JsonTextForm::kCompact);

// Arrays and objects nest at most this deep in a parsed text.
constexpr unsigned kJsonMaxDepth = 256;

// The one entry point of JSON text into the library. Parses a whole text
// without recursion: an empty text, anything but white space after the root
// value, invalid UTF-8 (also in an escaped string: a lone surrogate) or
// nesting deeper than kJsonMaxDepth is an error. On failure the value is left
// as it was and the error text says what and at which byte offset.
bool ParseJson(std::string_view text, JsonValue& value, std::string* error = nullptr);

// Why a parse failed. code is the reader's error code; refused marks input
// the reader took but the entry point refuses (too deep: code
// kParseErrorTermination, invalid UTF-8 in an escape: code
// kParseErrorStringInvalidEncoding); text is the English error text.
struct JsonParseFailure {
  rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
  size_t offset = 0;
  bool refused = false;
  std::string text;
};
// ParseJson that tells the failure apart.
bool ParseJson(std::string_view text, JsonValue& value, JsonParseFailure& failure);

// The same entry point for a text that holds a sequence of values: parses the
// one value at the start (white space before it skipped) and stops when it is
// complete; end is then the offset just after it. On failure the value and end
// are left as they were, the error text is the reader's English one (or the
// refusal's) and errorOffset the byte offset of the failure.
bool ParseJsonValue(std::string_view text, JsonValue& value, size_t& end, std::string* error = nullptr,
                    size_t* errorOffset = nullptr);

// The text without the bytes of a leading UTF-8 byte-order mark (each of
// EF BB BF in turn, as far as they match).
std::string_view SkipByteOrderMark(std::string_view text);

// The part of a command request that the command dispatcher parses: up to
// the first NUL, without a leading byte-order mark. Whoever judges a command
// before it reaches the dispatcher reads it through this too.
std::string_view JsonCommandText(std::string_view request);

}  // namespace brelvox
