/*
 * Answers are joined as plain strings, not through a JSON document, and stay valid because command
 * names, messages and warnings pass through QuoteJsonString first; ResultAnswer chooses between
 * the success and failure forms.
 */
#include "commands/answer_text.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

namespace brelvox {

std::string QuoteJsonString(std::string_view text) {
  // Without a zero byte find gives npos and min keeps the full size; "ab", a zero byte and "c" are
  // cut to "ab".
  text = text.substr(0, std::min(text.size(), text.find('\0')));
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string SuccessAnswer(std::string_view command, const std::vector<std::string>& warnings) {
  std::string answer = R"({"OK":{"command":)" + QuoteJsonString(command);
  if (!warnings.empty()) {
    answer += R"(,"warnings":[)";
    for (size_t i = 0; i < warnings.size(); ++i) {
      // Warnings a and b give ["a","b"], with no comma before the first.
      if (i != 0) answer += ',';
      answer += QuoteJsonString(warnings[i]);
    }
    answer += ']';
  }
  return answer + "}}";
}

std::string FailureAnswer(std::string_view command, std::string_view message) {
  return R"({"ERROR":{"command":)" + QuoteJsonString(command) + R"(,"message":)" + QuoteJsonString(message) + "}}";
}

std::string ResultAnswer(std::string_view command, const CJsonResult& result) {
  if (!result.ok) return FailureAnswer(command, result.ToString());
  std::vector<std::string> warnings;
  warnings.reserve(result.details.size());
  for (const CJsonResult& detail : result.details) warnings.push_back(detail.ToString());
  return SuccessAnswer(command, warnings);
}

}  // namespace brelvox
