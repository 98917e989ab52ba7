#include "core/json.h"

#include <immintrin.h>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/no_destructor.h"
#include "core/text.h"

namespace brelvox {

JsonAllocator& JsonAlloc() {
  static NoDestructor<JsonAllocator> allocator;
  return *allocator;
}

namespace {

using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, JsonAllocator>;
using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, JsonAllocator, JsonAllocator>;

// The digits and decimal exponent of a positive double below 2^45 that is a
// whole number of tenths or hundredths, as the meters' rounding leaves most
// numbers: the nearest double to exactly one decimal of at most two places,
// and those digits without trailing zeros are its shortest digits. Its place
// between the neighbouring doubles (a multiple of 1/25 of their spacing) keeps
// it well inside the interval that reads back as the value, so RapidJSON's
// own digit generation (Grisu2) finds the same digits; it costs several times
// as much.
bool ShortDecimal(double v, char* digits, int& length, int& exponent) {
  if (!(v > 0 && v < 0x1p45)) return false;
  for (int places = 1; places <= 2; ++places) {
    const double scale = places == 1 ? 10.0 : 100.0;
    const uint64_t count = static_cast<uint64_t>(v * scale + 0.5);
    if (count == 0 || static_cast<double>(count) / scale != v) continue;
    char reversed[20];
    int n = 0;
    for (uint64_t c = count; c != 0; c /= 10) reversed[n++] = static_cast<char>('0' + c % 10);
    int zeros = 0;
    while (reversed[zeros] == '0') ++zeros;
    length = n - zeros;
    for (int i = 0; i < length; ++i) digits[i] = reversed[n - 1 - i];
    exponent = zeros - places;
    return true;
  }
  return false;
}

// A number by ShortDecimal into the stream, in the writer's own form
// (RapidJSON's Prettify); false where ShortDecimal does not apply.
template <class Stream>
bool PutShortDecimal(Stream& stream, double d, int maxDecimalPlaces) {
  char text[32];
  char* digits = text;
  if (d < 0) *digits++ = '-';
  int length = 0, exponent = 0;
  if (!ShortDecimal(d < 0 ? -d : d, digits, length, exponent)) return false;
  const char* end = rapidjson::internal::Prettify(digits, length, exponent, maxDecimalPlaces);
  for (const char* p = text; p != end; ++p) stream.Put(*p);
  return true;
}

// RapidJSON's writers (compact, or Pretty for the file form) with the numbers
// that ShortDecimal takes written by it: the same text, character for
// character.
template <class Base, bool kPretty>
class NumberWriter : public Base {
 public:
  using Base::Base;
  bool Double(double d) {
    if constexpr (kPretty) this->PrettyPrefix(rapidjson::kNumberType);
    else this->Prefix(rapidjson::kNumberType);
    return this->EndValue((shortDecimals && PutShortDecimal(*this->os_, d, this->GetMaxDecimalPlaces())) ||
                          this->WriteDouble(d));
  }
  bool shortDecimals = true;  // ShortDecimal's check needs rounding to nearest
};

template <class Writer>
std::optional<std::string> Serialise(const JsonValue& value) {
  Buffer buffer;
  Writer writer(buffer);
  writer.SetMaxDecimalPlaces(13);
  writer.shortDecimals = (_mm_getcsr() & 0x6000u) == 0;  // MXCSR rounding control: to nearest
  if (!value.Accept(writer)) return std::nullopt;
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The reader's events, passed on to the document that builds the value:
// refuses nesting past the limit and strings that are not valid UTF-8 once
// their escapes are decoded.
class CheckedHandler {
 public:
  enum class Refusal { kNone, kTooDeep, kBadString };

  explicit CheckedHandler(Document& document) : document_(document) {}
  Refusal refusal() const { return refusal_; }

  bool Null() { return document_.Null(); }
  bool Bool(bool b) { return document_.Bool(b); }
  bool Int(int i) { return document_.Int(i); }
  bool Uint(unsigned u) { return document_.Uint(u); }
  bool Int64(int64_t i) { return document_.Int64(i); }
  bool Uint64(uint64_t u) { return document_.Uint64(u); }
  bool Double(double d) { return document_.Double(d); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    return document_.RawNumber(text, length, copy);
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) {
    return Checked(text, length) && document_.String(text, length, copy);
  }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) {
    return Checked(text, length) && document_.Key(text, length, copy);
  }
  bool StartObject() { return Enter() && document_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    return document_.EndObject(members);
  }
  bool StartArray() { return Enter() && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return document_.EndArray(elements);
  }

 private:
  bool Enter() {
    if (depth_ == kJsonMaxDepth) {
      refusal_ = Refusal::kTooDeep;
      return false;
    }
    ++depth_;
    return true;
  }
  bool Checked(const char* text, rapidjson::SizeType length) {
    if (IsWellFormedUtf8(std::string_view(text, length))) return true;
    refusal_ = Refusal::kBadString;
    return false;
  }

  Document& document_;
  unsigned depth_ = 0;
  Refusal refusal_ = Refusal::kNone;
};

}  // namespace

std::optional<std::string> JsonToText(const JsonValue& value, JsonTextForm form) {
  using rapidjson::UTF8;
  if (form == JsonTextForm::kFile)
    return Serialise<NumberWriter<rapidjson::PrettyWriter<Buffer, UTF8<>, UTF8<>, JsonAllocator>, true>>(value);
  return Serialise<NumberWriter<rapidjson::Writer<Buffer, UTF8<>, UTF8<>, JsonAllocator>, false>>(value);
}

namespace {

// Parses with the reader's flags; on failure fills the error text and offset.
template <unsigned kFlags>
bool ParseWith(std::string_view text, JsonValue& value, size_t& end, JsonParseFailure& failure) {
  Document document;
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JsonAllocator> reader;
  rapidjson::MemoryStream stream(text.data(), text.size());
  CheckedHandler handler(document);
  rapidjson::ParseResult result;
  // The document collects the value on its own stack and keeps it only when
  // the whole value was read.
  auto parse = [&](Document&) {
    result = reader.Parse<kFlags>(stream, handler);
    return !result.IsError();
  };
  document.Populate(parse);
  if (result.IsError()) {
    failure.code = result.Code();
    failure.offset = result.Offset();
    switch (handler.refusal()) {
      case CheckedHandler::Refusal::kTooDeep:
        failure.refused = true;
        failure.code = rapidjson::kParseErrorTermination;
        failure.text = "Nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels";
        break;
      case CheckedHandler::Refusal::kBadString:
        failure.refused = true;
        failure.code = rapidjson::kParseErrorStringInvalidEncoding;
        failure.text = "Invalid encoding in string.";
        break;
      case CheckedHandler::Refusal::kNone:
        failure.text = rapidjson::GetParseError_En(result.Code());
        break;
    }
    return false;
  }
  end = stream.Tell();
  value.Swap(document);
  return true;
}

constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

}  // namespace

bool ParseJson(std::string_view text, JsonValue& value, JsonParseFailure& failure) {
  size_t end = 0;
  return ParseWith<kParseFlags>(text, value, end, failure);
}

bool ParseJson(std::string_view text, JsonValue& value, std::string* error) {
  JsonParseFailure failure;
  if (ParseJson(text, value, failure)) return true;
  if (error) *error = failure.text + " at offset " + std::to_string(failure.offset);
  return false;
}

bool ParseJsonValue(std::string_view text, JsonValue& value, size_t& end, std::string* error, size_t* errorOffset) {
  JsonParseFailure failure;
  if (ParseWith<kParseFlags | rapidjson::kParseStopWhenDoneFlag>(text, value, end, failure)) return true;
  if (error) *error = failure.text;
  if (errorOffset) *errorOffset = failure.offset;
  return false;
}

std::string_view SkipByteOrderMark(std::string_view text) {
  for (const char mark : {'\xEF', '\xBB', '\xBF'})
    if (!text.empty() && text.front() == mark) text.remove_prefix(1);
  return text;
}

std::string_view JsonCommandText(std::string_view request) {
  return SkipByteOrderMark(request.substr(0, request.find('\0')));
}

}  // namespace brelvox
