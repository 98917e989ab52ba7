// The File source and the script directory watch against a recording sink:
// watch mode with its held bursts, deletion and return, poll mode with its
// period and skipped ticks, the share check, path refusals, the size limit,
// late completions after a restart and the script names that count.
#include "metadata/metadata_file_source.h"

#include <event2/event.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/network_path.h"
#include "core/options.h"
#include "services/event_services.h"
#include "services/file_reader.h"
#include "tests/presets/temp_directory.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/file_writers.h"
#include "tests/support/log_capture.h"
#include "tests/support/special_files.h"

namespace brelvox {
namespace {

using Clock = std::chrono::steady_clock;

// A reader whose readings complete only when the test says so.
struct HeldReadings {
  // Completions in the order their readings started. A test ends a reading by calling its entry
  // with a success flag, the content and a further text.
  std::vector<services::FileReadCompletion> pending;
  int started = 0;
};

// ReadAsync only counts the call and stores the completion, so a reading stays open until the test
// ends it. The record belongs to the test and is held by reference: it can be inspected after the
// reader is gone, and it must outlive each ReadAsync call.
class HeldReader : public services::CAsyncFileReader {
 public:
  HeldReader(services::CEventServices& services, HeldReadings& held) : CAsyncFileReader(services), held_(held) {}
  void ReadAsync(const std::string&, services::FileReadCompletion callback) override {
    ++held_.started;
    held_.pending.push_back(std::move(callback));
  }

 private:
  HeldReadings& held_;
};

class TestServices : public services::CEventServices {
 public:
  // The choice falls when the reader is created, so a test sets held before it calls Start. A null
  // held gives the ordinary reader.
  std::unique_ptr<services::CAsyncFileReader> NewFileReader() override {
    if (held) return std::make_unique<HeldReader>(*this, *held);
    return CEventServices::NewFileReader();
  }
  HeldReadings* held = nullptr;
};

// One sequence from connected to closed; the time is taken at the connection, not at the end.
struct Reading {
  std::string name;
  std::string data;
  Clock::time_point at;
};

class RecordingSink : public IMetadataSourceSink {
 public:
  explicit RecordingSink(services::CEventServices& services) : services_(services) {}

  // SourceConnected replaces the open reading, SourceData appends to it and SourceClosed files a
  // copy. Content delivered in several pieces therefore still counts as one reading, and a
  // sequence that never closes is not counted.
  void OnSourceEvent(SourceEvent event, std::string_view data, std::string_view) override {
    if (event == SourceConnected) open_ = Reading{std::string(data), "", Clock::now()};
    if (event == SourceData) open_.data += data;
    if (event == SourceClosed) readings.push_back(open_);
  }
  void SetSourceError(const std::string& text) override { errors.push_back(text); }
  void SetSourceRunning() override {}
  services::CEventServices& Services() override { return services_; }
  const CParameters& Options() const override { return options_; }
  std::weak_ptr<const void> SourceToken() const override { return token_; }
  void RescanScripts(const std::string& directory) override { rescans.push_back(directory); }
  void ScriptDirectoryFailed() override { ++directoryFailures; }

  // The sink holds the sole strong reference and hands out weak ones, so replacing the token
  // expires every copy given out before.
  void RenewToken() { token_ = std::make_shared<int>(0); }

  std::vector<Reading> readings;
  std::vector<std::string> errors;
  std::vector<std::string> rescans;
  int directoryFailures = 0;

 private:
  services::CEventServices& services_;
  CParameters options_;
  std::shared_ptr<const void> token_ = std::make_shared<int>(0);
  Reading open_;
};

// Ignores the path and reports the same type for everything, so a file in the local temporary
// directory is treated as lying on a share without a mount.
bool AllCifs(const char*, uint64_t* type) {
  *type = 0xFF534D42;
  return true;
}

class FileSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureEventLibrary();
    ASSERT_TRUE(services_.Start());
  }
  // The source and the script watch go before the services they run on are stopped. The type query
  // is set through a free function and would otherwise carry over into the next test.
  void TearDown() override {
    source_.reset();
    scripts_.reset();
    SetFileSystemTypeQuery(nullptr);
    services_.Stop();
  }
  // The new source is built before the assignment destroys the old one. Tests that must not have
  // both alive reset source_ first. The poll time is in seconds.
  void Start(const std::string& path, double polltime = 3.0, const std::string& user = "") {
    MetadataSettings settings;
    settings.path = path;
    settings.polltime = polltime;
    settings.user = user;
    settings.password = "pw";
    source_ = StartFileSource(sink_, settings);
  }
  // Null when there is no source as well as when it is of another type, so tests assert it before
  // they rely on it.
  CMetadataFileSource* File() const { return dynamic_cast<CMetadataFileSource*>(source_.get()); }
  // The exit timer is itself a pending event, so the loop keeps running for the whole period even
  // when nothing else is registered. For 1050 ms the timeval is 1 s and 50000 microseconds.
  void RunFor(int ms) {
    const timeval period{ms / 1000, (ms % 1000) * 1000};
    event_base_loopexit(services_.Base(), &period);
    event_base_loop(services_.Base(), 0);
  }
  // Checks the condition between slices of 10 ms and gives up silently after the limit, so the
  // caller has to assert the outcome itself.
  void RunUntil(const std::function<bool()>& done, int ms = 3000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done() && Clock::now() < end) RunFor(10);
  }

  // Members are destroyed in reverse order, which matters here: the sink refers to the services
  // and so has to be declared after them.
  test::TempDirectory directory_;
  TestServices services_;
  RecordingSink sink_{services_};
  std::unique_ptr<IMetadataSource> source_;
  std::shared_ptr<services::CFileWatch> scripts_;
};

TEST_F(FileSourceTest, WatchModeReadsAtStartThenOncePerBurst) {
  const std::string path = (directory_.Root() / "now.xml").string();
  test::WriteByRename(path, "<song>0</song>");
  Start(path);
  ASSERT_NE(File(), nullptr);
  EXPECT_FALSE(File()->PollMode());
  EXPECT_TRUE(File()->Watching());
  RunUntil([&] { return !sink_.readings.empty(); });
  ASSERT_EQ(sink_.readings.size(), 1u);
  EXPECT_EQ(sink_.readings[0].name, path);
  EXPECT_EQ(sink_.readings[0].data, "<song>0</song>");
  // Ten rewrites within 300 ms: one reading of the last content.
  for (int i = 1; i <= 10; ++i) {
    // The loop runs 25 ms between rewrites, so they arrive as separate changes spread over about
    // 250 ms instead of one batch seen at the end.
    test::RewriteInPlace(path, "<song>" + std::to_string(i) + "</song>");
    RunFor(25);
  }
  RunFor(700);
  // One reading from the start and one for the whole burst.
  ASSERT_EQ(sink_.readings.size(), 2u);
  EXPECT_EQ(sink_.readings[1].data, "<song>10</song>");
  // Other files of the directory change nothing.
  test::WriteByRename(directory_.Root() / "other.xml", "<x/>");
  RunFor(400);
  EXPECT_EQ(sink_.readings.size(), 2u);
  EXPECT_TRUE(sink_.errors.empty());
}

TEST_F(FileSourceTest, DeletionIsAnErrorUntilTheFileReturns) {
  const std::string path = (directory_.Root() / "now.xml").string();
  test::WriteByRename(path, "<song>A</song>");
  Start(path);
  RunUntil([&] { return !sink_.readings.empty(); });
  // The file goes but its directory stays, so the watch survives; the last line of the test checks
  // that polling did not take over.
  std::filesystem::remove(path);
  RunUntil([&] { return !sink_.errors.empty(); });
  EXPECT_EQ(sink_.errors, (std::vector<std::string>{"File not present"}));
  // Leaves time for a wrong second reading to show up before the count is checked.
  RunFor(400);
  EXPECT_EQ(sink_.readings.size(), 1u) << "nothing is read while the file is gone";
  test::WriteByRename(path, "<song>B</song>");  // a rename into place
  RunUntil([&] { return sink_.readings.size() > 1; });
  ASSERT_EQ(sink_.readings.size(), 2u);
  EXPECT_EQ(sink_.readings[1].data, "<song>B</song>");
  EXPECT_FALSE(File()->PollMode());
}

TEST_F(FileSourceTest, PathsThatAreRefused) {
  // Each path leaves no source and exactly one error, known as soon as Start returns, without
  // running the loop. Drive letters, relative names and the empty path share a text, as does the
  // long prefix before a drive; the same prefix before UNC is accepted in the next test.
  const struct {
    const char* path;
    const char* error;
  } cases[] = {
      {"C:\\x", "Bad file path"},
      {"x.xml", "Bad file path"},
      {"dir/x.xml", "Bad file path"},
      {"", "Bad file path"},
      {"\\\\?\\C:\\x", "Bad file path"},
      {"smb://server/share/x", "smb:// is not supported: give the share as \\\\server\\share\\file"},
      {"smbs://server/share/x", "smb:// is not supported: give the share as \\\\server\\share\\file"},
  };
  for (const auto& c : cases) {
    sink_.errors.clear();
    Start(c.path);
    EXPECT_EQ(source_, nullptr) << c.path;
    EXPECT_EQ(sink_.errors, (std::vector<std::string>{c.error})) << c.path;
  }
}

TEST_F(FileSourceTest, SharesAndNetworkFileSystemsArePolled) {
  HeldReadings held;
  services_.held = &held;
  const std::string local = (directory_.Root() / "now.xml").string();
  test::WriteByRename(local, "<song/>");
  // The first three cases are recognised by the form of the path alone. The last is an ordinary
  // local path that counts as a share only because of the replaced type query.
  const struct {
    std::string path;
    bool injectCifs;
  } cases[] = {
      {"\\\\127.0.0.1\\meta\\now.xml", false},
      {"//127.0.0.1/meta/now.xml", false},
      {"\\\\?\\UNC\\127.0.0.1\\meta\\now.xml", false},
      {local, true},
  };
  for (const auto& c : cases) {
    // Set before Start, because the expectations below are checked without running the loop.
    SetFileSystemTypeQuery(c.injectCifs ? AllCifs : nullptr);
    test::LogCapture capture(kVerb4);
    held = HeldReadings();
    Start(c.path, 0.5);
    ASSERT_NE(File(), nullptr) << c.path;
    EXPECT_TRUE(File()->PollMode()) << c.path;
    EXPECT_FALSE(File()->Watching()) << c.path;
    EXPECT_EQ(File()->PollPeriodMs(), 500);
    // The loop has not run yet, so this first reading was started by Start itself and did not wait
    // for the 500 ms period.
    EXPECT_EQ(held.started, 1) << "read at once";
    EXPECT_EQ(capture.Count(kVerb, "Metadata file on a network share, poll mode"), 1) << c.path;
    // Start would build the next source while this one still lived, and the record of held
    // readings is overwritten before that.
    source_.reset();
  }
}

TEST_F(FileSourceTest, PollModeReadsEveryPeriodAndSkipsTicksWhileAReadingRuns) {
  SetFileSystemTypeQuery(AllCifs);
  const std::string path = (directory_.Root() / "now.xml").string();
  test::WriteByRename(path, "<song>same</song>");
  Start(path, 0.05);
  ASSERT_NE(File(), nullptr);
  // The requested 0.05 s would be 50 ms; the source raises it to 100 ms.
  EXPECT_EQ(File()->PollPeriodMs(), 100);
  // About ten ticks fit into 1050 ms, plus the reading at the start, so eleven are expected. The
  // bounds of 6 and 12 leave room for a slow machine.
  RunFor(1050);
  // An unchanged file is read again every period.
  ASSERT_GE(sink_.readings.size(), 6u);
  ASSERT_LE(sink_.readings.size(), 12u);
  for (const Reading& reading : sink_.readings) EXPECT_EQ(reading.data, "<song>same</song>");
  // One reading per period on average; a late completion may crowd the next one.
  const auto span = sink_.readings.back().at - sink_.readings.front().at;
  // The readings enclose one period fewer than their number: eleven over 1000 ms give 100 ms each.
  // The lower bound asserted above also keeps the divisor from being zero.
  EXPECT_GE(span / (sink_.readings.size() - 1), std::chrono::milliseconds(80));

  // A reading that does not end holds every later tick back.
  source_.reset();
  HeldReadings held;
  services_.held = &held;
  Start(path, 0.05);
  // Five periods of 100 ms pass while the first reading is still open, and none of them may start
  // another.
  RunFor(550);
  EXPECT_EQ(held.started, 1);
  held.pending[0](true, "<song/>", "");
  // Once the reading has ended, the next tick starts a second one. That one is held as well, so
  // the count stops at two however many ticks follow.
  RunFor(150);
  EXPECT_EQ(held.started, 2);
}

TEST_F(FileSourceTest, LateCompletionsAfterARestartDoNothing) {
  HeldReadings held;
  services_.held = &held;
  const std::string path = (directory_.Root() / "now.xml").string();
  test::WriteByRename(path, "<song/>");
  Start(path);
  ASSERT_EQ(held.pending.size(), 1u);
  sink_.RenewToken();  // the module releases its source
  source_.reset();
  // Both the token and the source are gone by now, so the completion has to notice this by itself
  // and reach neither of them.
  held.pending[0](true, "<song>late</song>", "");
  // Destroying the stored callback releases whatever it captured, which must also work after the
  // source has gone.
  held.pending[0] = nullptr;
  EXPECT_TRUE(sink_.readings.empty());
  EXPECT_TRUE(sink_.errors.empty());
}

TEST_F(FileSourceTest, UnwatchableFilesArePolledWithTheReaderText) {
  // The parent directory does not exist, so there is nothing a watch could be placed on.
  const std::string path = (directory_.Root() / "missing" / "now.xml").string();
  test::LogCapture capture(kVerb4);
  Start(path, 0.2);
  ASSERT_NE(File(), nullptr);
  EXPECT_TRUE(File()->PollMode());
  EXPECT_EQ(capture.Count(kWarn, "Can not check for file changes in " + path + ":No such file or directory"), 1);
  // With a period of 200 ms, readings fall at the start and at about 200 and 400 ms; two errors
  // are enough to show that polling goes on after a failure.
  RunFor(450);
  ASSERT_GE(sink_.errors.size(), 2u) << "every tick reads again";
  for (const std::string& error : sink_.errors) EXPECT_EQ(error, "No such file or directory");
  // The file appears: the next tick reads it.
  std::filesystem::create_directory(directory_.Root() / "missing");
  test::WriteByRename(path, "<song/>");
  RunUntil([&] { return !sink_.readings.empty(); });
  // RunUntil stops within about 10 ms of the first reading, well before the next tick at 200 ms,
  // so exactly one is expected.
  ASSERT_EQ(sink_.readings.size(), 1u);
  EXPECT_EQ(sink_.readings[0].data, "<song/>");
}

TEST_F(FileSourceTest, AFailedWatchOrAShareFoundLaterSwitchesToPolling) {
  const auto watched = directory_.Root() / "dir";
  std::filesystem::create_directory(watched);
  const std::string path = (watched / "now.xml").string();
  test::WriteByRename(path, "<song/>");
  {
    test::LogCapture capture(kVerb4);
    Start(path, 0.1);
    RunUntil([&] { return !sink_.readings.empty(); });
    // The file is removed before its directory, so the source first reports the missing file and
    // then loses the watch. Contrast the deletion test above, where the directory stays and so
    // does the watch.
    std::filesystem::remove_all(watched);
    RunUntil([&] { return File()->PollMode(); });
    EXPECT_TRUE(File()->PollMode());
    EXPECT_EQ(capture.Count(kVerb, "Failed to watch file " + path + " trying poll mode"), 1);
    EXPECT_EQ(sink_.errors.front(), "File not present");
  }
  source_.reset();
  std::filesystem::create_directory(watched);
  test::WriteByRename(path, "<song/>");
  test::LogCapture capture(kVerb4);
  Start(path, 0.1);
  ASSERT_TRUE(File()->Watching());
  // More than two periods of 0.1 s pass, so a check repeated at that pace would have had its
  // chance to switch wrongly.
  RunFor(250);
  EXPECT_FALSE(File()->PollMode()) << "a local file stays watched";
  SetFileSystemTypeQuery(AllCifs);  // a mount appears
  // Nobody touches the file here, so the switch has to come from the source asking for the file
  // system type again while it is watching.
  RunUntil([&] { return File()->PollMode(); }, 1000);
  EXPECT_TRUE(File()->PollMode());
  EXPECT_FALSE(File()->Watching());
  EXPECT_EQ(capture.Count(kInfo, "Metadata file now on a network share, poll mode"), 1);
}

TEST_F(FileSourceTest, FilesBeyondSixteenMebibytesAreASourceError) {
  const std::string path = (directory_.Root() / "big.xml").string();
  test::WriteByRename(path, "");
  // Extends the empty file to 20971520 bytes, above the limit of 16777216, without writing any
  // content.
  ASSERT_EQ(truncate(path.c_str(), 20 << 20), 0);
  Start(path);
  RunUntil([&] { return !sink_.errors.empty(); });
  EXPECT_EQ(sink_.errors, (std::vector<std::string>{"Metadata file larger than 16777216 bytes"}));
  EXPECT_TRUE(sink_.readings.empty());
  test::WriteByRename(path, std::string(16777216, 'x'));  // the limit itself is read
  // The same source recovers once the oversized file is replaced. The longer limit allows for
  // writing and reading 16 MiB.
  RunUntil([&] { return !sink_.readings.empty(); }, 10000);
  ASSERT_EQ(sink_.readings.size(), 1u);
  EXPECT_EQ(sink_.readings[0].data, std::string(16777216, 'x'));
}

// A metadata path naming a FIFO (no writer), a socket, a device or a
// directory is a source error at once; the update thread goes on.
TEST_F(FileSourceTest, SpecialFilesAreASourceError) {
  const std::filesystem::path root = directory_.Root();
  // Opening a FIFO for reading normally blocks until a writer comes, so a source that simply
  // opened the path would hang here.
  ASSERT_EQ(::mkfifo((root / "fifo.xml").c_str(), 0600), 0);
  ASSERT_TRUE(test::MakeSocketFile(root / "socket.xml"));
  std::filesystem::create_directory(root / "directory.xml");
  for (const std::string& path : {(root / "fifo.xml").string(), (root / "socket.xml").string(),
                                  std::string("/dev/null"), (root / "directory.xml").string()}) {
    SCOPED_TRACE(path);
    sink_.errors.clear();
    Start(path);
    // Unlike a refused path, a special file does leave a source behind; only its reading fails.
    ASSERT_NE(source_, nullptr);
    RunUntil([&] { return !sink_.errors.empty(); });
    ASSERT_FALSE(sink_.errors.empty());
    EXPECT_EQ(sink_.errors.front(), "Not a regular file");
    EXPECT_TRUE(sink_.readings.empty());
    // Dropped before the next case clears the errors, so that a late error of this source cannot
    // be counted there.
    source_.reset();
  }
}

TEST_F(FileSourceTest, ScriptDirectoryWatchKnowsOnlyLuaNames) {
  const auto scripts = directory_.Root() / "scripts";
  std::filesystem::create_directory(scripts);
  test::LogCapture capture(kVerb4);
  scripts_ = WatchMetadataScripts(sink_, scripts.string());
  ASSERT_NE(scripts_, nullptr);
  // The rescan count is cumulative. Creating or deleting a script asks for a rescan, while
  // modifying one is only logged, so the count stays at 1 in that step. The extension is matched
  // by case, which leaves a.LUA out.
  const struct {
    std::function<void()> change;
    const char* logged;  // null: nothing
    size_t rescans;      // after the change
  } steps[] = {
      {[&] { test::WriteByRename(scripts / "a.txt", "x"); }, nullptr, 0},
      {[&] { test::WriteByRename(scripts / "a.LUA", "x"); }, nullptr, 0},
      {[&] { test::WriteByRename(scripts / "a.lua", "UseLineParser()"); }, "New metadata script a", 1},
      {[&] { test::RewriteInPlace(scripts / "a.lua", "UseXmlParser()"); }, "Modified metadata script a", 1},
      {[&] { std::filesystem::remove(scripts / "a.lua"); }, "Deleted metadata script a", 2},
      {[&] { std::filesystem::remove(scripts / "a.txt"); }, nullptr, 2},
  };
  for (const auto& step : steps) {
    capture.Clear();
    step.change();
    RunFor(450);
    // Counts every message that mentions a metadata script, so an unexpected second line fails the
    // step as well as a missing one.
    int scriptLines = 0;
    for (const std::string& message : capture.Messages())
      if (message.find("metadata script") != std::string::npos) ++scriptLines;
    EXPECT_EQ(scriptLines, step.logged ? 1 : 0) << (step.logged ? step.logged : "nothing");
    if (step.logged) {
      EXPECT_EQ(capture.Count(kVerb3, step.logged), 1);
    }
    EXPECT_EQ(sink_.rescans.size(), step.rescans) << (step.logged ? step.logged : "nothing");
  }
  for (const std::string& directory : sink_.rescans) EXPECT_EQ(directory, scripts.string());
  // The directory goes: one warning, no scripts.
  capture.Clear();
  // Only a.LUA is left in the directory, so its removal adds no script line beside the failure of
  // the directory itself.
  std::filesystem::remove_all(scripts);
  RunFor(100);
  EXPECT_EQ(sink_.directoryFailures, 1);
  EXPECT_EQ(capture.Count(kWarn, "Can not parse metadata script directory " + scripts.string()), 1);
}

}  // namespace
}  // namespace brelvox
