// Parser scripts that run long inside one library call, or hand over huge
// values, on a real instance with its JSON port: the port keeps answering a
// normal client while each runs, and the metadata status reports the limit.
// The settings go in through the library's own client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/commands/station_fixture.h"
#include "tests/instance/metadata_input_fixture.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/file_writers.h"
#include "tests/support/free_port.h"
#include "tests/support/sanitizer_build.h"
#include "tests/presets/temp_directory.h"

namespace brelvox {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One line of JSON; ScriptError walks the same path under get in the answer.
constexpr char kStatusRequest[] = R"({"get":{"vu":{"settings":{"metadata":null}}}})";

// Builds a single set command that turns on RDS and the file input together. JsonString quotes the
// path and the script, since the scripts contain double quotes that would otherwise end the JSON
// string. The four closing braces end metadata, settings, set and the outer object.
std::string Settings(const fs::path& file, const std::string& script) {
  return std::string(R"x({"set":{"settings":{"rds":{"on":true},"metadata":{"on":true,"metamode":"File","polltime":0.1,"path":)x") +
         test::JsonString(file.string()) + R"x(,"script":)x" + test::JsonString(script) + "}}}}";
}

// Returns the script error, or an empty string when the answer does not parse or carries no such
// text. Empty contains none of the expected errors, so the caller simply keeps polling.
std::string ScriptError(const std::string& answer) {
  JsonValue value;
  if (!ParseJson(answer, value) || !value.IsObject() || !value.HasMember("get")) return {};
  const auto& metadata = value["get"]["vu"]["settings"]["metadata"];
  if (!metadata.IsObject() || !metadata.HasMember("script_error") || !metadata["script_error"].IsString()) return {};
  return metadata["script_error"].GetString();
}

TEST(ScriptIsolation, LongLibraryCallsAndHugeValuesLeaveTheJsonPortAnswering) {
  struct Case {
    const char* name;
    std::string script;
    std::string input;
    std::string error;
  };
  const std::string kTimeLimit = "Last data not handled: script run time limit exceeded (2000 ms)";
  // The XPath case nests three counts over these 2000 elements. Evaluated without reuse that is
  // about 2000^3, or 8 billion, visits.
  std::string elements = "<r>";
  for (int i = 0; i < 2000; ++i) elements += "<a/>";
  elements += "</r>";
  // The first pattern has 28 optional items, so up to 2^28 combinations are tried before the
  // missing b is certain; 56 + 28 + 1 gives its 85 characters. The last script makes values of 20
  // << 20 = 20971520 bytes, which the size limit has to refuse, so its error differs from the
  // others.
  const Case cases[] = {
      {"backtracking find, 85 characters",
       R"x(UseLineParser() function OnLineReceived(l) string.find(("a"):rep(28), ("a?"):rep(28)..("a"):rep(28).."b") end)x",
       "x\n", kTimeLimit},
      {"lazy items over 400 characters",
       R"x(UseLineParser() function OnLineReceived(l) local s = (("a"):rep(400)):find(".-.-.-b") end)x", "x\n",
       kTimeLimit},
      {"nested XPath counts over 2000 elements",
       R"x(UseXmlParser() function OnXMLParsed() XPath("count(//a[count(//a[count(//a)>0])>0])") end)x", elements,
       kTimeLimit},
      {"50 rounds of 20 MB values",
       R"x(UseLineParser() function OnLineReceived(l) local v = ("x"):rep(20 << 20) )x"
       R"x(for i = 1, 50 do meta:Set("title", v) SendMetaNow() end end)x",
       "x\n", "value of 20971520 bytes above 65536"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDirectory directory;
    const uint16_t port = test::FreePort();
    // Each case gets its own directory, port and station, so an error reported for one script
    // cannot satisfy the next.
    test::Station station(directory.Root(), {{"Metadata_no_auto_path", "1"}}, port);
    ASSERT_TRUE(station.Ready());
    test::Client client(port);
    ASSERT_TRUE(client.Connected());
    // A failed send and a missing answer both give an empty string, which the ASSERT in the loop
    // turns into the end of the test.
    auto ask = [&](const std::string& request) {
      if (!client.Send(request + "\n")) return std::string();
      const std::vector<std::string> lines = client.ReadLines(1, 10000);
      return lines.empty() ? std::string() : lines[0];
    };
    const fs::path file = directory.Root() / "input.txt";
    // Written before the settings go in, so the input is already there when the script is switched
    // on.
    test::WriteByRename(file, c.input);
    test::ClientHandle control = station.NewClient();
    ASSERT_EQ(test::Ask(control.get(), Settings(file, c.script)), R"({"OK":{"command":"set"}})");

    std::vector<double> answerMs;
    std::string error, answer;
    // Leaves ample room above the 2000 ms script limit, and ends the polling if the error never
    // shows.
    const Clock::time_point end = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < end) {
      const Clock::time_point asked = Clock::now();
      answer = ask(kStatusRequest);
      answerMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      ASSERT_FALSE(answer.empty()) << "the port answers";
      error = ScriptError(answer);
      if (error.find(c.error) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop also ends at its deadline, so the text is searched again to tell the two exits
    // apart.
    EXPECT_NE(error.find(c.error), std::string::npos) << answer;
    std::sort(answerMs.begin(), answerMs.end());
    // The list is sorted, so the last entry is the slowest answer; for an even count the median is
    // the upper of the two middle ones.
    const double median = answerMs[answerMs.size() / 2], longest = answerMs.back();
    std::printf("%s: %zu answers, median %.2f ms, max %.2f ms\n", c.name, answerMs.size(), median, longest);
    // The optimised build runs alone (scripts/test.sh) and holds 100 ms; the
    // sanitizer build runs among the other tests and shows only that no
    // script run stalls the loop for its limit.
    EXPECT_LT(longest, test::kSanitizerBuild ? 1000.0 : 100.0) << "the loop never stalls";
  }
}

}  // namespace
}  // namespace brelvox
