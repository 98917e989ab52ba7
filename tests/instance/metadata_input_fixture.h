// A real instance with its update loop on a thread, driven by JSON "set" and
// read by JSON "get", whose RDS the test receives: the test plays the audio
// thread, processing chunks and pulling groups through the chain's group
// callable for the test decoder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chain/stage_chain.h"
#include "core/json.h"
#include "instance/instance_handle.h"
#include "metadata/metadata_module.h"
#include "tests/commands/station_fixture.h"
#include "tests/presets/temp_directory.h"
#include "tests/rds/encoder_fixture.h"
#include "tests/rds/rds_test_decoder.h"
#include "tests/services/loop_fixture.h"

namespace brelvox::test {

inline constexpr char kMustShowRds[] =
    R"({"on":true,"pi":"F201","ps":"Café FM","rt_on":true,"rt":"Radio","rt_dyn_on":true,)"
    R"("rt_dyn":"Now: {artist} - {title}","rtplus_on":true})";

// The text as a JSON string literal.
inline std::string JsonString(const std::string& text) {
  JsonValue value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), JsonAlloc());
  return JsonToText(value, JsonTextForm::kCompact).value();
}

class MetadataInstance {
 public:
  TempDirectory directory;
  RdsTestDecoder decoder;

  explicit MetadataInstance(std::vector<std::pair<std::string, std::string>> options = {})
      : station_(directory.Root(), WithDefaults(std::move(options))) {
    if (!station_.Ready()) return;
    client_ = station_.NewClient();
  }
  ~MetadataInstance() { station_.Stop(); }

  bool Ready() const { return station_.Ready() && client_ != nullptr; }
  Station& StationRef() { return station_; }
  brelvoxa_instance* Handle() const { return station_.Handle(); }
  MetadataModule* Module() const { return station_.Instance().Processing().CurrentChain()->Metadata(); }

  std::string Ask(const std::string& request) { return test::Ask(client_.get(), request); }
  // {"set":{"settings":settings}}, expected to be taken.
  void SetSettings(const std::string& settings) {
    EXPECT_EQ(Ask(R"({"set":{"settings":)" + settings + "}}"), R"({"OK":{"command":"set"}})") << settings;
  }
  // settings of the vu answer: metadata and rds.
  JsonValue Status() {
    JsonValue answer = Parsed(Ask(R"({"get":{"vu":{"settings":{"metadata":null,"rds":null}}}})"));
    JsonValue settings;
    if (answer.IsObject() && answer.HasMember("get")) settings.CopyFrom(answer["get"]["vu"]["settings"], JsonAlloc());
    return settings;
  }
  std::string MetadataText(const char* member) {
    JsonValue s = Status();
    if (!s.IsObject() || !s["metadata"].HasMember(member)) return "(none)";
    const JsonValue& v = s["metadata"][member];
    return v.IsString() ? std::string(v.GetString()) : JsonToText(v, JsonTextForm::kCompact).value();
  }
  std::string RtVu() {
    JsonValue s = Status();
    return s.IsObject() ? std::string(s["rds"]["rt_vu"].GetString()) : "";
  }

  // The audio thread: one chunk, then count groups from the group callable
  // into the decoder.
  void Play(int groups = 64) {
    for (int i = 0; i < groups; ++i) {
      if (i % 8 == 0) brelvoxa_ProcessAudio(Handle(), nullptr, nullptr);
      Receive(decoder, Module()->NextGroup());
    }
  }
  // Plays until the decoder's RadioText reads text, or the time runs out.
  bool WaitRadioText(const std::string& text, int timeoutMs = 10000) {
    return WaitFor(
        [&] {
          Play();
          return decoder.RadioText() == text;
        },
        timeoutMs);
  }
  // The RT+ tags of the last 13A groups: {type, start, length marker}.
  std::set<std::vector<int>> Tags() const {
    return {{decoder.rtPlus.tag1.type, decoder.rtPlus.tag1.start, decoder.rtPlus.tag1.lengthMarker},
            {decoder.rtPlus.tag2.type, decoder.rtPlus.tag2.start, decoder.rtPlus.tag2.lengthMarker}};
  }

 private:
  static std::vector<std::pair<std::string, std::string>> WithDefaults(
      std::vector<std::pair<std::string, std::string>> options) {
    options.emplace_back("Metadata_no_auto_path", "1");
    return options;
  }
  Station station_;
  ClientHandle client_;
};

}  // namespace brelvox::test
