// A parser engine driven as its owner drives it, with the songs it hands over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "metadata/parser_engine.h"
#include "metadata/text_decoding.h"
#include "tests/support/log_capture.h"

namespace brelvox::test {

class ParserHarness {
 public:
  ParserHarness() {
    parser.SetCallbacks([this](CMetadataParser&, const std::string& song) { songs.push_back(song); }, {},
                        LogScriptPrint, nullptr, nullptr);
    parser.SetRdsMode(true);
  }
  // Chooses the script text and loads it for a connection.
  bool Run(const std::string& script, std::string_view connection = "test") {
    parser.SetScriptText(script);
    return parser.Load(connection);
  }
  // Messages logged at the severity since the last Clear.
  std::vector<std::string> Logged(int32_t severity) const {
    std::vector<std::string> out;
    for (const CapturedRecord& record : capture.Records())
      if (record.severity == severity) out.push_back(record.message);
    return out;
  }

  LogCapture capture{kVerb5};
  CMetadataParser parser;
  std::vector<std::string> songs;
};

}  // namespace brelvox::test
