// One storage directory under stress: special files where the storage's own
// files belong, two instances saving the same preset while a third party
// reads it, and the bounds on what is stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "tests/commands/station_fixture.h"
#include "tests/presets/temp_directory.h"
#include "tests/support/sanitizer_build.h"
#include "tests/support/special_files.h"

namespace brelvox {
namespace {

using test::Ask;

// A FIFO, a directory or a socket named "state.json" or "auth.json" neither
// holds the start nor the commands; the instance runs on its defaults.
TEST(SharedStorage, SpecialFilesUnderTheStorageNamesDoNotHoldTheStart) {
  for (const char* name : {"state.json", "auth.json"}) {
    for (const char* kind : {"fifo", "directory", "socket"}) {
      SCOPED_TRACE(std::string(name) + " as " + kind);
      test::TempDirectory directory;
      const std::filesystem::path at = directory.Root() / name;
      const std::string made = kind;
      const bool ready = made == "fifo"        ? ::mkfifo(at.c_str(), 0600) == 0
                         : made == "directory" ? std::filesystem::create_directory(at)
                                               : test::MakeSocketFile(at);
      ASSERT_TRUE(ready);
      test::Station station(directory.Root());
      ASSERT_TRUE(station.Ready());
      test::ClientHandle client = station.NewClient();
      EXPECT_EQ(Ask(client.get(), R"({"get":{"status":{"preset_changed":null}}})"),
                R"({"get":{"status":{"preset_changed":false}}})");
    }
  }
}

// The file's text, empty when it cannot be opened.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Two instances on one directory (state files of their own) save one preset
// over and over while a reader parses it: every save succeeds or fails with
// a text, and every read of the file parses.
TEST(SharedStorage, TwoInstancesSaveOnePresetWhileAReaderParsesIt) {
  const auto duration = std::chrono::seconds(test::kSanitizerBuild ? 3 : 30);
  test::TempDirectory directory;
  test::Station first(directory.Root(), {{"STATE_FILENAME", "state1.json"}});
  test::Station second(directory.Root(), {{"STATE_FILENAME", "state2.json"}});
  ASSERT_TRUE(first.Ready());
  ASSERT_TRUE(second.Ready());
  const std::filesystem::path preset = directory.Root() / "Shared.pst";
  {
    test::ClientHandle client = first.NewClient();
    ASSERT_EQ(Ask(client.get(), R"({"save":"Shared"})"), R"({"OK":{"command":"save"}})");
  }
  std::atomic<bool> stop{false};
  struct Counts {
    int saved = 0;
    int failed = 0;
    std::vector<std::string> bad;  // answers that are neither
  };
  auto saver = [&](test::Station& station, double gain, Counts& counts) {
    test::ClientHandle client = station.NewClient();
    for (int i = 0; !stop.load(); ++i) {
      Ask(client.get(), R"({"set":{"preset":{"agcwide":{"drive":)" + std::to_string(gain + (i % 10) * 0.1) + "}}}}");
      const std::string answer = Ask(client.get(), R"({"save":"Shared"})");
      if (answer == R"({"OK":{"command":"save"}})")
        ++counts.saved;
      else if (answer.rfind(R"({"ERROR":{"command":"save","message":"Failed to save preset Shared ()", 0) == 0)
        ++counts.failed;
      else if (counts.bad.size() < 5)
        counts.bad.push_back(answer);
    }
  };
  Counts firstCounts, secondCounts;
  int reads = 0, unparsed = 0;
  std::string unparsedText;
  std::thread a(saver, std::ref(first), 1.0, std::ref(firstCounts));
  std::thread b(saver, std::ref(second), -1.0, std::ref(secondCounts));
  std::thread reader([&] {
    while (!stop.load()) {
      const std::string text = ReadText(preset);
      JsonValue document;
      ++reads;
      if (!ParseJson(text, document) || !document.IsObject() || !document.HasMember("presetinfo")) {
        if (++unparsed == 1) unparsedText = text.substr(0, 200);
      }
    }
  });
  std::this_thread::sleep_for(duration);
  stop = true;
  a.join();
  b.join();
  reader.join();
  EXPECT_TRUE(firstCounts.bad.empty()) << ::testing::PrintToString(firstCounts.bad);
  EXPECT_TRUE(secondCounts.bad.empty()) << ::testing::PrintToString(secondCounts.bad);
  EXPECT_EQ(firstCounts.failed, 0);
  EXPECT_EQ(secondCounts.failed, 0);
  EXPECT_GT(firstCounts.saved, 0);
  EXPECT_GT(secondCounts.saved, 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(unparsed, 0) << unparsedText;
  RecordProperty("saves", firstCounts.saved + secondCounts.saved);
  RecordProperty("reads", reads);
  // Both state files stay private.
  for (const char* name : {"state1.json", "state2.json"}) {
    ASSERT_EQ(brelvoxa_SaveState(name[5] == '1' ? first.Handle() : second.Handle()), 0);
    struct stat info {};
    ASSERT_EQ(::stat((directory.Root() / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  // No temporary file is left behind once the update threads, which save the
  // state files in the background, have stopped.
  first.Stop();
  second.Stop();
  for (const auto& entry : std::filesystem::directory_iterator(directory.Root()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

}  // namespace
}  // namespace brelvox
