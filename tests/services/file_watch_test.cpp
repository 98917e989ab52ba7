#include "services/file_watch.h"

#include <event2/event.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/presets/temp_directory.h"
#include "services/event_services.h"
#include "tests/support/file_writers.h"
#include "tests/support/log_capture.h"
#include "tests/services/loop_fixture.h"

namespace brelvox {
namespace {

using services::CEventServices;
using services::CFileWatch;
using services::FileEvent;
using Clock = std::chrono::steady_clock;

struct Delivered {
  FileEvent kind;
  std::string name;
  Clock::time_point at;
};

class FileWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureEventLibrary();
    ASSERT_TRUE(services_.Start());
  }
  void TearDown() override { services_.Stop(); }

  std::unique_ptr<CFileWatch> Watch(const std::filesystem::path& path, bool recursive = false) {
    return services_.NewFileWatch(path.string(), recursive, [this](FileEvent kind, const std::string& name) {
      events_.push_back({kind, name, Clock::now()});
    });
  }
  // Runs the loop on this thread for ms milliseconds.
  void RunFor(int ms) {
    const timeval period{ms / 1000, (ms % 1000) * 1000};
    event_base_loopexit(services_.Base(), &period);
    event_base_loop(services_.Base(), 0);
  }
  // The events other than those of the writers' temporary files.
  std::vector<std::pair<FileEvent, std::string>> Seen() const {
    std::vector<std::pair<FileEvent, std::string>> seen;
    for (const Delivered& event : events_)
      if (!event.name.ends_with(".new~")) seen.emplace_back(event.kind, event.name);
    return seen;
  }

  test::TempDirectory directory_;
  CEventServices services_;
  std::vector<Delivered> events_;
};

using Events = std::vector<std::pair<FileEvent, std::string>>;

TEST_F(FileWatchTest, BurstOfWritesGivesOneModifiedHeldAfterTheLast) {
  const auto file = directory_.Root() / "a.txt";
  test::RewriteInPlace(file, "0");
  auto watch = Watch(directory_.Root());
  ASSERT_NE(watch, nullptr);
  Clock::time_point lastWrite;
  std::thread writer([&] {
    for (int i = 0; i < 10; ++i) {
      test::RewriteInPlace(file, std::to_string(i));
      lastWrite = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(9));
    }
  });
  RunFor(250);
  writer.join();
  EXPECT_TRUE(events_.empty()) << "delivered during the hold";
  RunFor(500);
  ASSERT_EQ(Seen(), (Events{{FileEvent::Modified, "a.txt"}}));
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(events_[0].at - lastWrite).count();
  EXPECT_GE(after, 295);
  EXPECT_LT(after, 600);
}

TEST_F(FileWatchTest, HeldModifiedArrivesBeforeALaterEventOfTheSameName) {
  test::RewriteInPlace(directory_.Root() / "a.txt", "0");
  test::RewriteInPlace(directory_.Root() / "b.txt", "0");
  auto watch = Watch(directory_.Root());
  ASSERT_NE(watch, nullptr);
  test::RewriteInPlace(directory_.Root() / "a.txt", "1");
  test::RewriteInPlace(directory_.Root() / "b.txt", "1");
  RunFor(50);
  std::filesystem::remove(directory_.Root() / "a.txt");
  RunFor(50);
  // b's change is still held; a's was delivered before its deletion.
  EXPECT_EQ(Seen(), (Events{{FileEvent::Modified, "a.txt"}, {FileEvent::Deleted, "a.txt"}}));
  RunFor(400);
  EXPECT_EQ(Seen(), (Events{{FileEvent::Modified, "a.txt"}, {FileEvent::Deleted, "a.txt"}, {FileEvent::Modified, "b.txt"}}));
}

TEST_F(FileWatchTest, RecordsMapToKinds) {
  const auto root = directory_.Root();
  test::RewriteInPlace(root / "old.txt", "x");
  auto watch = Watch(root);
  ASSERT_NE(watch, nullptr);
  test::WriteByRename(root / "new.txt", "x");                // moved to its name
  std::filesystem::rename(root / "old.txt", root / "gone.txt");  // old name away, new name in
  std::filesystem::create_directory(root / "sub");           // directories are not reported
  test::RewriteInPlace(root / "sub" / "inner.txt", "x");     // nor anything below them
  std::filesystem::remove(root / "gone.txt");
  RunFor(100);
  EXPECT_EQ(Seen(), (Events{{FileEvent::Created, "new.txt"},
                          {FileEvent::Deleted, "old.txt"},
                          {FileEvent::Created, "gone.txt"},
                          {FileEvent::Deleted, "gone.txt"}}));
}

TEST_F(FileWatchTest, SubtreeWatchNamesFilesBelowWithTheirDirectory) {
  const auto root = directory_.Root();
  std::filesystem::create_directory(root / "old");
  auto watch = Watch(root, true);
  ASSERT_NE(watch, nullptr);
  test::WriteByRename(root / "old" / "a.pst", "x");
  std::filesystem::create_directories(root / "new" / "deeper");
  RunFor(50);
  test::WriteByRename(root / "new" / "deeper" / "b.pst", "x");
  std::filesystem::rename(root / "old", root / "moved");
  RunFor(50);
  test::WriteByRename(root / "moved" / "c.pst", "x");
  RunFor(50);
  EXPECT_EQ(Seen(), (Events{{FileEvent::Created, "old/a.pst"},
                          {FileEvent::Created, "new/deeper/b.pst"},
                          {FileEvent::Created, "moved/a.pst"},
                          {FileEvent::Created, "moved/c.pst"}}));
}

TEST_F(FileWatchTest, SingleFileWatchReportsOnlyItsName) {
  const auto root = directory_.Root();
  auto watch = Watch(root / "state.json");
  ASSERT_NE(watch, nullptr);
  auto* notify = dynamic_cast<services::EvNotifyWatch*>(watch.get());
  ASSERT_NE(notify, nullptr);
  EXPECT_TRUE(notify->SingleFile());
  EXPECT_EQ(notify->Directory(), root.string());
  test::WriteByRename(root / "other.json", "x");
  test::WriteByRename(root / "state.json", "x");
  test::RewriteInPlace(root / "state.json.bak", "x");
  std::filesystem::remove(root / "state.json");
  RunFor(50);
  EXPECT_EQ(Seen(), (Events{{FileEvent::Created, "state.json"}, {FileEvent::Deleted, "state.json"}}));
}

TEST_F(FileWatchTest, RemovingTheWatchedDirectoryGivesOneErrorThenSilence) {
  const auto watched = directory_.Root() / "store";
  std::filesystem::create_directory(watched);
  test::RewriteInPlace(watched / "a.txt", "0");
  auto watch = Watch(watched);
  ASSERT_NE(watch, nullptr);
  test::RewriteInPlace(watched / "a.txt", "1");
  RunFor(30);
  std::filesystem::remove_all(watched);
  RunFor(50);
  // The held change comes first, then the deletion seen inside, then the error.
  EXPECT_EQ(Seen(), (Events{{FileEvent::Modified, "a.txt"}, {FileEvent::Deleted, "a.txt"}, {FileEvent::Error, ""}}));
  std::filesystem::create_directory(watched);
  test::RewriteInPlace(watched / "b.txt", "0");
  RunFor(400);
  EXPECT_EQ(Seen().size(), 3u);
}

TEST_F(FileWatchTest, WatchTheSystemRefusesGivesOneWarningAndNoWatch) {
  const auto root = directory_.Root();
  test::WriteByRename(root / "plain", "x");
  const struct {
    std::filesystem::path path;
    int error;
  } cases[] = {
      {root / "missing" / "file.txt", ENOENT},
      {root / "plain" / "file.txt", ENOTDIR},  // the parent is a file
  };
  for (const auto& c : cases) {
    try {
      Watch(c.path);
      ADD_FAILURE() << c.path << ": no exception";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), c.error) << c.path;
    }
    test::LogCapture capture(kVerb4);
    int calls = 0;
    auto watch = services_.WatchFile(c.path.string(), false, [&](int, const std::string&) { ++calls; });
    EXPECT_EQ(watch, nullptr) << c.path;
    const std::string text = "Can not check for file changes in " + c.path.string() + ":" + std::strerror(c.error);
    EXPECT_EQ(capture.Count(kWarn, text), 1) << text;
    EXPECT_EQ(capture.Count(kWarn, "Can not"), 1) << "one warning only";
    RunFor(20);
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(FileWatchTest, WatchWithoutRunningEngineReportsOneErrorOnTheLoop) {
  auto engine = std::make_shared<services::EvNotifyEngine>();  // never started
  services::EvNotifyWatch watch(engine, services_.Base(), directory_.Root().string(), false,
                                [this](FileEvent kind, const std::string& name) {
                                  events_.push_back({kind, name, Clock::now()});
                                });
  EXPECT_TRUE(events_.empty()) << "never from within the constructor";
  RunFor(20);
  EXPECT_EQ(Seen(), (Events{{FileEvent::Error, ""}}));
}

TEST_F(FileWatchTest, StoppingOneOfTwoWatchesOfADirectoryKeepsTheOther) {
  const auto root = directory_.Root();
  auto first = Watch(root);
  std::vector<std::string> second;
  auto other = services_.NewFileWatch(root.string(), false,
                                      [&](FileEvent, const std::string& name) { second.push_back(name); });
  ASSERT_NE(other, nullptr);
  test::WriteByRename(root / "a.txt", "x");
  RunFor(30);
  first.reset();
  test::WriteByRename(root / "b.txt", "x");
  RunFor(30);
  EXPECT_EQ(Seen(), (Events{{FileEvent::Created, "a.txt"}}));
  EXPECT_EQ(second, (std::vector<std::string>{"a.txt.new~", "a.txt.new~", "a.txt.new~", "a.txt", "b.txt.new~",
                                              "b.txt.new~", "b.txt.new~", "b.txt"}));
}

TEST_F(FileWatchTest, StoppingDropsHeldChangesAndReleasesEverything) {
  const auto root = directory_.Root();
  test::RewriteInPlace(root / "a.txt", "0");
  auto watch = Watch(root);
  test::RewriteInPlace(root / "a.txt", "1");
  RunFor(30);
  ASSERT_EQ(dynamic_cast<services::EvNotifyWatch&>(*watch).PendingModifyCount(), 1u);
  watch.reset();
  RunFor(400);
  EXPECT_TRUE(events_.empty());
  // A watch that outlives the services falls silent and is destroyed safely.
  auto late = Watch(root);
  test::RewriteInPlace(root / "a.txt", "2");
  RunFor(30);
  services_.Stop();
  late.reset();
  EXPECT_TRUE(events_.empty());
}

// Fills the watch queue past the system's limit with records of two files
// written in turn (equal neighbours would merge); false when the limit is too
// large to reach.
bool OverflowQueue(const std::filesystem::path& root) {
  int limit = 16384;
  if (FILE* file = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(file, "%d", &limit) != 1) limit = 16384;
    std::fclose(file);
  }
  if (limit > 1000000) return false;
  const int first = open((root / "a.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  const int second = open((root / "b.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  EXPECT_GE(first, 0);
  EXPECT_GE(second, 0);
  for (int i = 0; i <= limit / 2 + 8; ++i) {
    EXPECT_EQ(write(first, "x", 1), 1);
    EXPECT_EQ(write(second, "x", 1), 1);
  }
  close(first);
  close(second);
  return true;
}

TEST_F(FileWatchTest, QueueOverflowWarnsAndTheWatchGoesOn) {
  test::LogCapture capture(kWarn);
  const auto root = directory_.Root();
  auto watch = Watch(root);
  if (!OverflowQueue(root)) GTEST_SKIP() << "queue limit too large";
  RunFor(30);
  EXPECT_EQ(capture.Count(kWarn, "Directory watch queue overflow"), 1);
  RunFor(400);
  events_.clear();
  test::WriteByRename(root / "after.txt", "x");
  RunFor(400);
  EXPECT_EQ(Seen(), (Events{{FileEvent::Created, "after.txt"}}));
}

TEST_F(FileWatchTest, SubtreeMadeWhileTheQueueOverflowedIsWatchedAfterwards) {
  const auto root = directory_.Root();
  std::filesystem::create_directory(root / "old");
  std::filesystem::create_directory(root / "again");
  auto watch = Watch(root, true);
  ASSERT_NE(watch, nullptr);
  if (!OverflowQueue(root)) GTEST_SKIP() << "queue limit too large";
  // Their records are lost with the rest of the batch.
  std::filesystem::create_directories(root / "new" / "deeper");
  std::filesystem::create_directory(root / "old" / "inner");
  std::filesystem::remove(root / "again");
  std::filesystem::create_directory(root / "again");
  RunFor(400);
  events_.clear();
  test::WriteByRename(root / "new" / "deeper" / "b.pst", "x");
  test::WriteByRename(root / "old" / "inner" / "c.pst", "x");
  test::WriteByRename(root / "old" / "d.pst", "x");
  test::WriteByRename(root / "again" / "e.pst", "x");
  RunFor(100);
  EXPECT_EQ(Seen(), (Events{{FileEvent::Created, "new/deeper/b.pst"},
                          {FileEvent::Created, "old/inner/c.pst"},
                          {FileEvent::Created, "old/d.pst"},
                          {FileEvent::Created, "again/e.pst"}}));
}

// The system drops the end of a watched directory with the rest of an
// overflowed batch: the watch still reports its Error.
TEST_F(FileWatchTest, WatchedDirectoryGoneWhileTheQueueOverflowedGivesTheError) {
  for (const bool recreate : {false, true}) {
    SCOPED_TRACE(recreate ? "re-created" : "removed");
    events_.clear();
    const auto watched = directory_.Root() / "store";
    std::filesystem::create_directory(watched);
    auto watch = Watch(watched);
    ASSERT_NE(watch, nullptr);
    if (!OverflowQueue(watched)) GTEST_SKIP() << "queue limit too large";
    std::filesystem::remove_all(watched);
    if (recreate) std::filesystem::create_directory(watched);
    RunFor(400);
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back().kind, FileEvent::Error);
    EXPECT_EQ(events_.back().name, "");
    watch.reset();
    std::filesystem::remove_all(watched);
  }
}

}  // namespace
}  // namespace brelvox
