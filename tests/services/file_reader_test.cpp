// Whole-file reads: block boundaries, buffered and unbuffered mode, errors,
// the size limits, share paths and credentials on local paths.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "services/file_reader.h"
#include "tests/support/log_capture.h"
#include "tests/support/special_files.h"
#include "tests/support/thread_shortage.h"
#include "tests/services/loop_fixture.h"
#include "tests/services/read_outcome.h"

// While above 0, each pread of the test program gives at most that many
// bytes, as a FUSE or /proc file answers.
static std::atomic<size_t> gReadPart{0};

// Defined in the program with C linkage and default visibility, this takes the place of the C
// library's pread for calls that resolve the symbol dynamically. With a part of 1000, a request
// for 4096 bytes gets at most 1000; with 0 the size passes through unchanged.
extern "C" __attribute__((visibility("default"))) ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  using Read = ssize_t (*)(int, void*, size_t, off_t);
  // RTLD_NEXT looks past this definition to the next one. Calling pread by name here would recurse
  // without end.
  static const Read next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "pread"));
  // Loaded once, so the test for 0 and the minimum use the same value even if the test thread
  // changes it in between.
  const size_t part = gReadPart.load();
  return next(fd, buffer, part > 0 ? std::min(size, part) : size, offset);
}

namespace brelvox::services {
namespace {

using test::LoopThread;
using Outcome = test::ReadOutcome;

// Runs the services on an update thread of their own. The test thread starts reads through OnLoop
// and then waits on the outcome, which the callback fills in.
class FileReads : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = std::make_unique<LoopThread>(handle_);
    ASSERT_TRUE(loop_->Started());
    services_ = handle_.GetServicesShared();
    // Kept so that tests can check that callbacks arrive on the update thread and not on the
    // reader's worker.
    loop_->OnLoop([&] { loopThread_ = std::this_thread::get_id(); });
  }
  // TakeDownJoinsTheWorker has already called Stop when this runs, so Stop has to accept a second
  // call.
  void TearDown() override { loop_->Stop(); }

  // Starts the read on the update thread and waits for its callback.
  void Read(const std::string& path, Outcome& outcome, bool unbuffered = false, uint64_t limit = 0) {
    loop_->OnLoop([&] {
      // The reader is destroyed at the end of this lambda, which may be before the file has been
      // read. A started read must not depend on its reader object.
      std::unique_ptr<CAsyncFileReader> reader = services_->NewFileReader();
      reader->SetUnbuffered(unbuffered);
      // A limit of 0 leaves the reader's own limit in force.
      if (limit) reader->SetSizeLimit(limit, "Too large here");
      reader->ReadAsync(path, outcome.Recorder());
    });
    // A failure returns from this helper only; the calling test goes on with its checks.
    ASSERT_TRUE(outcome.Arrived());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // no second callback
  }

  static std::string Write(const std::string& directory, size_t size) {
    // Size and process id in the name keep files of different sizes, and test programs running
    // side by side, apart.
    std::string path = directory + "/read_" + std::to_string(size) + "_" + std::to_string(getpid());
    const std::string bytes = test::PatternBytes(size);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a read can start.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return path;
  }

  // Members are destroyed in reverse order, so the handle outlives the services and the loop that
  // was built on it.
  CServicesHandle handle_;
  std::unique_ptr<LoopThread> loop_;
  std::shared_ptr<CEventServices> services_;
  std::thread::id loopThread_;
};

TEST_F(FileReads, WholeFilesOnTheUpdateThread) {
  // /dev/shm is normally a tmpfs, which may refuse direct I/O; an unbuffered read has to give the
  // whole file there as well.
  std::string directories[] = {std::filesystem::temp_directory_path().string(), "/dev/shm"};
  for (const std::string& directory : directories) {
    if (!std::filesystem::is_directory(directory)) continue;
    // An empty file, an exact multiple of 16384, one byte less than 16384, and 40000 = 2 * 16384 +
    // 7232. Neither 16383 nor 40000 is a multiple of 512, so an unbuffered read has to cope with
    // an unaligned end.
    for (size_t size : {size_t{0}, size_t{40000}, size_t{32768}, size_t{16383}}) {
      std::string path = Write(directory, size);
      std::ifstream in(path, std::ios::binary);
      std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (bool unbuffered : {false, true}) {
        Outcome outcome;
        Read(path, outcome, unbuffered);
        SCOPED_TRACE(directory + " " + std::to_string(size) + (unbuffered ? " unbuffered" : " buffered"));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.content.size(), size);
        // Compared inside EXPECT_TRUE, so a mismatch does not print tens of thousands of bytes.
        EXPECT_TRUE(outcome.content == expected);
        EXPECT_EQ(outcome.thread, loopThread_);
      }
      std::remove(path.c_str());
    }
  }
}

// A direct read is cut only at aligned counts, as a page-sized part is.
TEST_F(FileReads, ReadsAnsweredInPartsGiveTheWholeFile) {
  const std::string path = Write(std::filesystem::temp_directory_path().string(), 40000);
  // Parts of 1000 bytes need at least 40 calls for the file. Parts of 4096 give nine full ones and
  // a last one of 3136. A reader that took a short answer for the end of the file would stop after
  // the first.
  for (const auto& [unbuffered, part] : {std::pair{false, size_t{1000}}, std::pair{true, size_t{4096}}}) {
    SCOPED_TRACE(unbuffered ? "unbuffered" : "buffered");
    Outcome outcome;
    gReadPart = part;
    Read(path, outcome, unbuffered);
    // Read returns after the callback, so the reset cannot reach a read that is still running, and
    // later tests get full answers again.
    gReadPart = 0;
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.content.size(), 40000u);
    EXPECT_TRUE(outcome.content == test::PatternBytes(40000));
  }
  std::remove(path.c_str());
}

TEST_F(FileReads, ErrorsGiveTheSystemTextOnce) {
  Outcome missing;
  Read("/nonexistent/brelvox/file", missing);
  EXPECT_EQ(missing.calls, 1);
  EXPECT_FALSE(missing.ok);
  // The system's text for ENOENT, handed on without the path.
  EXPECT_EQ(missing.error, "No such file or directory");
  EXPECT_EQ(missing.thread, loopThread_);
}

// A FIFO (no writer), a socket, a device and a directory are refused at the
// open, without holding the update thread; a link to a regular file is read.
TEST_F(FileReads, OnlyRegularFilesAreRead) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                     ("brelvox_special_" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  // Opening a FIFO for reading normally blocks until a writer appears, and this one never gets a
  // writer.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(test::MakeSocketFile(root / "socket"));
  std::filesystem::create_directory(root / "directory");
  std::filesystem::create_symlink(root / "fifo", root / "fifo_link");
  std::ofstream(root / "regular") << "text";
  std::filesystem::create_symlink(root / "regular", root / "regular_link");
  for (bool unbuffered : {false, true}) {
    // /dev/null would otherwise pass as an empty file that was read without error. The link to the
    // FIFO shows that the type checked is that of the target, not of the link.
    for (const std::string& path : {(root / "fifo").string(), (root / "socket").string(), std::string("/dev/null"),
                                   (root / "directory").string(), (root / "fifo_link").string()}) {
      SCOPED_TRACE(path + (unbuffered ? " unbuffered" : " buffered"));
      Outcome outcome;
      Read(path, outcome, unbuffered);
      EXPECT_EQ(outcome.calls, 1);
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.error, "Not a regular file");
      EXPECT_TRUE(outcome.content.empty());
      EXPECT_EQ(outcome.thread, loopThread_);
    }
    Outcome linked;
    Read((root / "regular_link").string(), linked, unbuffered);
    EXPECT_TRUE(linked.ok) << linked.error;
    EXPECT_EQ(linked.content, "text");
  }
  std::filesystem::remove_all(root);
}

TEST_F(FileReads, FilesBeyondTheContentLimitFail) {
  std::string path = std::filesystem::temp_directory_path().string() + "/read_huge_" + std::to_string(getpid());
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // The off_t keeps the shift out of int, where 4 << 30 does not fit. The file takes almost no
  // disk space, yet its size of 4294967296 is above the limit.
  ASSERT_EQ(ftruncate(fd, off_t{4} << 30), 0);  // sparse 4 GiB
  close(fd);
  Outcome outcome;
  Read(path, outcome);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "File is larger than 2147483646 bytes");
  std::remove(path.c_str());
}

TEST_F(FileReads, ASetLimitFailsWithItsTextAndKeepsSmallerFiles) {
  const std::string directory = std::filesystem::temp_directory_path().string();
  // The limit is inclusive: 40000 bytes pass and 40001 fail. 16384 * 3 = 49152 is further above
  // it.
  const struct {
    size_t size;
    bool ok;
  } cases[] = {{40000, true}, {40001, false}, {16384 * 3, false}, {100, true}};
  for (const auto& c : cases) {
    std::string path = Write(directory, c.size);
    Outcome outcome;
    Read(path, outcome, false, 40000);
    // The callback writes the outcome on the update thread, so its fields are read under its lock.
    std::lock_guard<std::mutex> hold(outcome.lock);
    EXPECT_EQ(outcome.ok, c.ok) << c.size;
    EXPECT_EQ(outcome.error, c.ok ? "" : "Too large here") << c.size;
    // A refused file delivers no partial content.
    EXPECT_EQ(outcome.content.size(), c.ok ? c.size : 0u) << c.size;
    std::remove(path.c_str());
  }
}

TEST_F(FileReads, CredentialsOnALocalPathWarnOncePerReaderAndReadPlainly) {
  std::string path = Write(std::filesystem::temp_directory_path().string(), 100);
  test::LogCapture capture(kVerb4);
  Outcome first, second;
  loop_->OnLoop([&] {
    auto reader = services_->NewFileReader();
    reader->SetCredentials("DOMAIN\\operator", "secret-word");
    // Two reads from one reader: the warning below must still be counted once, so it belongs to
    // the reader and not to the read.
    for (Outcome* outcome : {&first, &second}) reader->ReadAsync(path, outcome->Recorder());
  });
  ASSERT_TRUE(first.Arrived());
  ASSERT_TRUE(second.Arrived());
  EXPECT_TRUE(first.ok);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(first.content.size(), 100u);
  EXPECT_EQ(capture.Count(kWarn, "Share credentials are not used for " + path + ": only \\\\server\\share paths log on"),
            1);
  // The password must not appear in any captured message, whatever its level.
  for (const std::string& message : capture.Messages()) EXPECT_EQ(message.find("secret-word"), std::string::npos);
  std::remove(path.c_str());
}

TEST(ShareUrl, SharePathsMapToPercentEncodedUrls) {
  const struct {
    const char* path;
    const char* url;  // null: not a share path
  } cases[] = {
      {"\\\\server\\share\\dir\\now.xml", "smb://server/share/dir/now.xml"},
      {"//server/share/now.xml", "smb://server/share/now.xml"},
      {"\\\\?\\UNC\\server\\share\\now.xml", "smb://server/share/now.xml"},
      {"//server//share/a b%#?.xml", "smb://server/share/a%20b%25%23%3F.xml"},
      {"//h/s/Caf\xC3\xA9.xml", "smb://h/s/Caf%C3%A9.xml"},
      {"//127.0.0.1/meta/", "smb://127.0.0.1/meta"},
      {"//server", nullptr},  // no share
      {"//server/", nullptr},
      {"\\\\?\\C:\\now.xml", nullptr},
      {"\\\\.\\pipe\\x", nullptr},
      {"/server/share/now.xml", nullptr},
      {"smb://server/share/now.xml", nullptr},
  };
  for (const auto& c : cases) {
    // Filled beforehand to show that a refused path leaves the caller's string untouched.
    std::string url = "unchanged";
    EXPECT_EQ(ShareUrl(c.path, url), c.url != nullptr) << c.path;
    EXPECT_EQ(url, c.url ? c.url : "unchanged") << c.path;
  }
}

TEST(ShareCredentials, ImpersonationOnlyCountsAndCloseIsIdempotent) {
  CShareCredentials record;
  // Without a log-on nothing is held: every call answers true and counts nothing.
  EXPECT_TRUE(record.Impersonate(true));
  EXPECT_EQ(record.Depth(), 0);
  EXPECT_TRUE(record.Impersonate(false));
  ASSERT_TRUE(record.Logon("operator@EXAMPLE", "secret")) << record.Error();
  ASSERT_NE(record.Context(), nullptr);
  // Entries nest, so two need two exits. The fifth step leaves at depth 0: it still answers true,
  // and the depth does not go negative.
  const struct {
    bool enter;
    int depth;
  } steps[] = {{true, 1}, {true, 2}, {false, 1}, {false, 0}, {false, 0}, {true, 1}};
  for (const auto& step : steps) {
    EXPECT_TRUE(record.Impersonate(step.enter));
    EXPECT_EQ(record.Depth(), step.depth);
  }
  // The last step left the depth at 1, so Close has to end an open impersonation as well. The
  // second Close finds nothing to release and still answers true.
  EXPECT_TRUE(record.Close());
  EXPECT_EQ(record.Context(), nullptr);
  EXPECT_EQ(record.Depth(), 0);
  EXPECT_TRUE(record.Close());
}

// A read whose worker thread cannot start fails at once instead of never
// answering; the next read starts the worker.
TEST_F(FileReads, AReadWithoutAWorkerThreadFailsAndTheNextStartsIt) {
  const std::string path = Write(std::filesystem::temp_directory_path().string(), 100);
  Outcome refused, read;
  {
    // The block ends the shortage before the second read, which has to start the worker that could
    // not start here.
    test::ThreadShortage shortage;
    // Tells a system on which the shortage has no effect from a reader that handles it wrongly.
    ASSERT_TRUE(shortage.Refusing());
    Read(path, refused);
  }
  Read(path, read);
  std::remove(path.c_str());
  EXPECT_EQ(refused.calls, 1);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("Cannot start the file reader"), std::string::npos) << refused.error;
  EXPECT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.content.size(), 100u);
}

// Reads still in flight when the services go away end without a callback.
TEST_F(FileReads, TakeDownJoinsTheWorker) {
  // Four reads of 1 MiB each make it likely that some are unfinished when the loop stops.
  std::string path = Write(std::filesystem::temp_directory_path().string(), 1 << 20);
  std::atomic<int> calls{0};
  loop_->OnLoop([&] {
    auto reader = services_->NewFileReader();
    // The callbacks refer to a local counter, so one that ran after the test had returned would
    // write to a dead variable.
    for (int i = 0; i < 4; ++i) reader->ReadAsync(path, [&](bool, const std::string&, const std::string&) { ++calls; });
  });
  loop_->Stop();
  // How many reads finish before the stop depends on timing, so the count itself is not checked,
  // only that it no longer changes.
  int atStop = calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls, atStop);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace brelvox::services
