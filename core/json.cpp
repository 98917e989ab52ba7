#include "core/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/no_destructor.h"

namespace brelvox {

JsonAllocator& JsonAlloc() {
  static NoDestructor<JsonAllocator> allocator;
  return *allocator;
}

namespace {

using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, JsonAllocator>;

template <class Writer>
std::string Serialise(const JsonValue& value) {
  Buffer buffer;
  Writer writer(buffer);
  writer.SetMaxDecimalPlaces(13);
  if (!value.Accept(writer)) return {};
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

std::string JsonToText(const JsonValue& value, JsonTextForm form) {
  using rapidjson::UTF8;
  if (form == JsonTextForm::kFile)
    return Serialise<rapidjson::PrettyWriter<Buffer, UTF8<>, UTF8<>, JsonAllocator>>(value);
  return Serialise<rapidjson::Writer<Buffer, UTF8<>, UTF8<>, JsonAllocator>>(value);
}

bool ParseJson(std::string_view text, JsonValue& value, std::string* error) {
  rapidjson::GenericDocument<rapidjson::UTF8<>, JsonAllocator, JsonAllocator> document;
  document.Parse(text.data(), text.size());
  if (document.HasParseError()) {
    if (error)
      *error = std::string(rapidjson::GetParseError_En(document.GetParseError())) + " at offset " +
               std::to_string(document.GetErrorOffset());
    return false;
  }
  value.Swap(document);
  return true;
}

}  // namespace brelvox
