/*
 * Checks container detection from two sides. The first test points the rule function at a scratch
 * directory holding at most one marker. The second starts the program again as a child, since the
 * flag cannot change inside a running process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/container.h"

namespace brelvox {
namespace {

namespace fs = std::filesystem;

TEST(Container, DetectionRules) {
  fs::path root = fs::temp_directory_path() / ("brelvox-container-" + std::to_string(getpid()));
  const struct {
    const char* what;
    bool environment;
    const char* entry;  // created under the root
    bool directory;
    bool expected;
  } cases[] = {
      {"nothing", false, nullptr, false, false},
      {"variable set empty", true, nullptr, false, true},
      {"docker file", false, ".dockerenv", false, true},
      {"docker directory", false, ".dockerenv", true, true},
      {"podman file", false, "run/.containerenv", false, true},
  };
  for (const auto& c : cases) {
    // An empty root keeps one case's marker from deciding the next. The run directory must exist
    // beforehand because ofstream creates no directories.
    fs::remove_all(root);
    fs::create_directories(root / "run");
    if (c.entry) {
      if (c.directory)
        fs::create_directories(root / c.entry);
      else
        std::ofstream(root / c.entry) << "";
    }
    if (c.environment)
      setenv("KUBERNETES_SERVICE_HOST", "", 1);
    else
      unsetenv("KUBERNETES_SERVICE_HOST");
    EXPECT_EQ(DetectRunningInContainer(root.c_str()), c.expected) << c.what;
  }
  unsetenv("KUBERNETES_SERVICE_HOST");
  fs::remove_all(root);
}

TEST(Container, FlagIsDecidedWhenTheLibraryLoads) {
  // The child re-executes this program, so the flag is computed at its load.
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  setenv("KUBERNETES_SERVICE_HOST", "", 1);
  EXPECT_EXIT(std::exit(RunningInContainer() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  unsetenv("KUBERNETES_SERVICE_HOST");
  // Exit code 1 means the flag is false, which can be expected only where the host itself is not
  // detected as a container.
  if (!DetectRunningInContainer()) {
    EXPECT_EXIT(std::exit(RunningInContainer() ? 0 : 1), ::testing::ExitedWithCode(1), "");
  }
}

}  // namespace
}  // namespace brelvox
