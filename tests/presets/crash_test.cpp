// A process that saves its state in a loop is killed at random moments: the
// state file is always one whole version, and a new instance starts from it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "instance/processing.h"
#include "presets/provider_directory.h"
#include "tests/presets/crash_state.h"
#include "tests/presets/temp_directory.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

// Few kills under a sanitizer: each saver start is slow there.
constexpr int kKills = static_cast<int>(test::FullOrSanitized(200, 8));

// Starts the saver and returns once it has saved once.
pid_t StartSaver(const std::filesystem::path& directory, long first) {
  int pipe[2];
  EXPECT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe[1], 1);
    ::close(pipe[0]);
    const std::string version = std::to_string(first);
    ::execl(BRELVOX_CRASH_SAVER, BRELVOX_CRASH_SAVER, directory.c_str(), version.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(pipe[1]);
  char byte = 0;
  EXPECT_EQ(::read(pipe[0], &byte, 1), 1) << "the saver ended before its first save";
  ::close(pipe[0]);
  return child;
}

long VersionOf(const CProcessorState& state) {
  constexpr std::string_view prefix = "version ";
  if (state.processorname.rfind(prefix, 0) != 0) return -1;
  return std::stol(state.processorname.substr(prefix.size()));
}

// The commits' temporary files in directory.
std::vector<std::filesystem::path> Temporaries(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.path().extension() == ".tmp") files.push_back(entry.path());
  return files;
}

TEST(CrashSafety, AKilledSaveLeavesOneWholeVersion) {
  test::TempDirectory temporary;
  const std::filesystem::path& directory = temporary.Root();
  std::mt19937 random(12345);
  long next = 1;
  int staleSeen = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const pid_t child = StartSaver(directory, next);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself: " << status;

    // A new instance on that directory starts from a version written.
    CCloudProcessing processing(false, CParameters());
    auto storage = std::make_shared<CPreset_Provider_Directory>();
    ASSERT_TRUE(storage->CheckStateDirectory(directory));
    processing.SetStorage(storage);
    EXPECT_TRUE(processing.LoadStoredState());
    const CProcessorState& state = processing.State();
    const long version = VersionOf(state);
    ASSERT_GE(version, next) << state.processorname;
    ASSERT_EQ(state.presetfilters.library.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(state.presetfilters.library[i], test::CrashLibraryEntry(version, i));

    next = version + 1;
    // A temporary file the kill left behind goes at the listing once it is
    // older than a minute; the next save does not need it gone.
    if (std::vector<std::filesystem::path> left = Temporaries(directory); !left.empty()) {
      ++staleSeen;
      test::SetCrashStateVersion(processing.State(), next);
      EXPECT_TRUE(processing.SaveStateIfChanged());
      ++next;
      for (const std::filesystem::path& file : left)
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2));
      storage->List();
      EXPECT_TRUE(Temporaries(directory).empty());
    }
  }
  RecordProperty("stale_temporary_files", staleSeen);
}

}  // namespace
}  // namespace brelvox
