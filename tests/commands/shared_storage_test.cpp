// One storage directory under stress: special files where the storage's own
// files belong.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/commands/station_fixture.h"
#include "tests/presets/temp_directory.h"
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

}  // namespace
}  // namespace brelvox
