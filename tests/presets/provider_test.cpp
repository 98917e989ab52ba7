// The storages: memory and directory, their reads, commits and errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "presets/provider_directory.h"
#include "presets/provider_memory.h"
#include "tests/presets/temp_directory.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/special_files.h"

namespace brelvox {
namespace {

// An empty file yields "" and a missing one "(none)", so a test can tell the two apart.
std::string ReadAll(CPreset_Provider& provider, const std::filesystem::path& name) {
  std::unique_ptr<std::istream> stream = provider.OpenRead(name, std::ios_base::in);
  if (!stream) return "(none)";
  std::ostringstream text;
  text << stream->rdbuf();
  return text.str();
}

TEST(MemoryProvider, WriteIsStoredWhenTheStreamIsDestroyed) {
  CPreset_Provider_Memory provider;
  EXPECT_TRUE(provider.List().empty());
  {
    std::unique_ptr<std::ostream> stream = provider.OpenWrite("a", std::ios_base::out);
    *stream << "abcdef";
  }
  {
    // A second write under the same name stays invisible until its stream is destroyed: a reader
    // still gets "abcdef" while "abc" is pending. Afterwards the content is "abc" alone, because
    // the new text replaces the old one instead of being laid over its start.
    std::unique_ptr<std::ostream> stream = provider.OpenWrite("a", std::ios_base::out);
    *stream << "abc";
    EXPECT_EQ(ReadAll(provider, "a"), "abcdef");
  }
  EXPECT_EQ(ReadAll(provider, "a"), "abc");
}

TEST(MemoryProvider, RenameRemoveAndMissingNames) {
  CPreset_Provider_Memory provider;
  ASSERT_TRUE(provider.CommitFile("a", "A", FileAccess::kShared));
  ASSERT_TRUE(provider.CommitFile("b", "B", FileAccess::kShared));
  // Renaming onto a name in use succeeds and replaces its content, so "b" now holds "A" and is the
  // only name left.
  EXPECT_TRUE(provider.Rename("a", "b"));
  EXPECT_FALSE(provider.Exists("a"));
  EXPECT_EQ(ReadAll(provider, "b"), "A");
  EXPECT_FALSE(provider.Rename("a", "c"));
  EXPECT_EQ(provider.List(), std::vector<std::filesystem::path>{"b"});
  EXPECT_EQ(ReadAll(provider, "missing"), "(none)");
  // The code for a name that is not there is 2, ENOENT, the same number the directory storage
  // reports.
  EXPECT_EQ(provider.LastError(), 2);
  EXPECT_TRUE(provider.Remove("b"));
  // Removing a missing name is a failure here, while the directory storage returns true for it.
  // Callers that work with both must not read the result as "it existed".
  EXPECT_FALSE(provider.Remove("b"));
  EXPECT_TRUE(provider.IsOk());
  EXPECT_TRUE(provider.Directory().empty());
}

// A storage on a fresh directory.
class StorageDirectory : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a storage without
  // a directory.
  void SetUp() override {
    root_ = directory_.Root();
    ASSERT_TRUE(provider_.CheckStateDirectory(root_));
  }
  // The two hooks are set through free functions and would outlive the test. TearDown also runs
  // after an ASSERT has left the body early, so neither hook leaks into the next test.
  void TearDown() override {
    SetStorageFileCalls(nullptr);
    SetStorageRetryHooks(nullptr);
  }
  void Put(const std::filesystem::path& name, const std::string& text) { directory_.Put(name, text); }
  std::string Get(const std::filesystem::path& name) { return directory_.Get(name); }
  // Gives only the permission bits. A file that cannot be examined gives 0, which differs from
  // every mode the tests expect.
  unsigned Mode(const std::filesystem::path& name) {
    struct stat info {};
    return ::stat((root_ / name).c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
  }
  static JsonValue Parse(std::string_view text) { return test::Json(text); }
  // The names List gives, sorted.
  std::vector<std::string> Listed() {
    std::vector<std::string> names;
    // List is more than a read: on a writable storage it also removes stale temporary files, so
    // calling Listed can change the directory.
    for (const std::filesystem::path& name : provider_.List()) names.push_back(name.string());
    // The order in which a directory gives its entries is unspecified, so names are sorted before
    // they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, so provider_ goes before the directory it works on.
  test::TempDirectory directory_;
  std::filesystem::path root_;
  CPreset_Provider_Directory provider_;
};

TEST_F(StorageDirectory, FilesOfTheDirectoryOnly) {
  Put("a.pst", "{}");
  std::filesystem::create_directory(root_ / "sub");
  Put("sub/b.pst", "{}");
  // A link to a regular file is listed, while the link to a directory below is not. Being listed
  // does not mean being loadable: LoadJsonFileWithRetry refuses links.
  std::filesystem::create_symlink(root_ / "a.pst", root_ / "link.pst");
  std::filesystem::create_symlink(root_ / "sub", root_ / "dirlink");
  std::vector<std::filesystem::path> names = provider_.List();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::filesystem::path>{"a.pst", "link.pst"}));
  EXPECT_EQ(provider_.Directory(), root_);
  EXPECT_TRUE(provider_.Exists("a.pst"));
  // b.pst exists only below sub, and subdirectories are not searched.
  EXPECT_FALSE(provider_.Exists("b.pst"));
}

TEST_F(StorageDirectory, RenameReplacesAndReportsAMissingSource) {
  Put("a", "A");
  Put("b", "B");
  EXPECT_TRUE(provider_.Rename("a", "b"));
  EXPECT_EQ(Get("b"), "A");
  test::LogCapture capture;
  // The first rename moved "a" away, so its source is now missing. The log line carries both full
  // paths and the number 2, which is ENOENT.
  EXPECT_FALSE(provider_.Rename("a", "c"));
  EXPECT_EQ(provider_.LastError(), ENOENT);
  EXPECT_EQ(capture.Count(kError, "Rename " + (root_ / "a").string() + " to " + (root_ / "c").string() +
                                      " failed: 2: "),
            1);
  // A name that is already gone counts as removed, and the call leaves the last error as it was.
  EXPECT_TRUE(provider_.Remove("missing"));
  EXPECT_EQ(provider_.LastError(), ENOENT);  // unchanged since the rename
  EXPECT_EQ(ReadAll(provider_, "missing"), "(none)");
  EXPECT_EQ(provider_.LastError(), ENOENT);
}

TEST(DirectoryProvider, ChoosesTheStateSubdirectoryAndWaitsForAMissingOne) {
  test::TempDirectory directory;
  const std::filesystem::path& root = directory.Root();
  std::filesystem::create_directory(root / "state");
  // Only the subdirectory holds a state.json at this point, so the provider settles on root/state.
  directory.Put("state/state.json", "{}");
  {
    CPreset_Provider_Directory provider;
    ASSERT_TRUE(provider.CheckStateDirectory(root));
    EXPECT_EQ(provider.Directory(), root / "state");
  }
  // With a state.json in both places, the given directory wins over its state subdirectory.
  directory.Put("state.json", "{}");
  {
    CPreset_Provider_Directory provider;
    ASSERT_TRUE(provider.CheckStateDirectory(root));
    EXPECT_EQ(provider.Directory(), root);
  }
  const std::filesystem::path missing = root / "later";
  CPreset_Provider_Directory provider;
  {
    test::LogCapture capture;
    // A missing directory leaves the object usable but read-only: Directory() is empty and a save
    // fails with EROFS until the directory exists.
    EXPECT_FALSE(provider.CheckStateDirectory(missing));
    EXPECT_EQ(capture.Count(kError, "State directory " + missing.string() + " does not exists, can not start"), 1);
  }
  EXPECT_TRUE(provider.IsReadOnly());
  EXPECT_TRUE(provider.Directory().empty());
  EXPECT_FALSE(provider.SaveJsonFileAtomic(JsonValue(rapidjson::kObjectType), "x.json"));
  EXPECT_EQ(provider.LastError(), EROFS);
  std::filesystem::create_directory(missing);
  // Once the directory has been created, the same object becomes writable without a second call of
  // CheckStateDirectory.
  EXPECT_TRUE(provider.IsOk());
  EXPECT_FALSE(provider.IsReadOnly());
  EXPECT_TRUE(provider.SaveJsonFileAtomic(JsonValue(rapidjson::kObjectType), "x.json"));
}

TEST_F(StorageDirectory, SavedFilesAreIndentedWithThirteenDecimalsAndPrivateWhereAsked) {
  // The mode of a shared file depends on the umask, so the umask is fixed while the files are
  // saved. It belongs to the whole process. The steps up to its restoration use EXPECT and not
  // ASSERT, so a failed check cannot skip the restoration.
  const mode_t previous = ::umask(022);
  Put("state.json", "old");
  ::chmod((root_ / "state.json").c_str(), 0644);
  // The three numbers probe the limit of thirteen decimals: the first loses its last three digits,
  // 1e-14 is still written in exponent form, and 1e-15 becomes 0.0.
  JsonValue value = Parse(R"({"a":[0.1234567890123456,1e-14,1e-15]})");
  test::LogCapture capture;
  // state.json existed with mode 0644 and ends up with 0600: a private save does not inherit the
  // mode of the file it replaces. auth.json shows the same for a new file.
  EXPECT_TRUE(provider_.SaveJsonFileAtomic(value, "state.json", FileAccess::kPrivate));
  EXPECT_TRUE(provider_.SaveJsonFileAtomic(value, "auth.json", FileAccess::kPrivate));
  // Without an access argument the file is shared, which gives 0644 under the umask set above.
  EXPECT_TRUE(provider_.SaveJsonFileAtomic(value, "Rock.pst"));
  ::umask(previous);
  EXPECT_EQ(provider_.LastError(), 0);
  EXPECT_EQ(Get("state.json"), "{\n    \"a\": [\n        0.1234567890123,\n        1e-14,\n        0.0\n    ]\n}");
  EXPECT_EQ(Mode("state.json"), 0600u);
  EXPECT_EQ(Mode("auth.json"), 0600u);
  EXPECT_EQ(Mode("Rock.pst"), 0644u);
  // No temporary file is left beside the three targets after successful saves.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Rock.pst", "auth.json", "state.json"}));
  EXPECT_TRUE(capture.Messages().empty());
}

TEST_F(StorageDirectory, RefusedSavesWriteNothingAndLogNothing) {
  test::LogCapture capture;
  EXPECT_FALSE(provider_.SaveJsonFileAtomic(JsonValue(rapidjson::kObjectType), ""));
  // An empty name is refused with EINVAL and a read-only storage with EROFS, both without a log
  // message.
  EXPECT_EQ(provider_.LastError(), EINVAL);
  provider_.SetReadOnly(true);
  EXPECT_FALSE(provider_.SaveJsonFileAtomic(JsonValue(rapidjson::kObjectType), "state.json"));
  EXPECT_EQ(provider_.LastError(), EROFS);
  provider_.SetReadOnly(false);
  JsonValue notANumber(rapidjson::kArrayType);
  // JSON has no form for NaN, so the value cannot be turned into text. The save fails with EIO
  // before the target is touched.
  notANumber.PushBack(std::nan(""), JsonAlloc());
  Put("state.json", "old");
  EXPECT_FALSE(provider_.SaveJsonFileAtomic(notANumber, "state.json"));
  EXPECT_EQ(provider_.LastError(), EIO);
  // The message names the temporary file simply as state.json.tmp, although the real temporary
  // name has eight more characters in it. The single message of this test comes from the NaN save.
  EXPECT_EQ(capture.Count(kError, "Failed to save  state.json.tmp"), 1);
  EXPECT_EQ(capture.Messages().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(root_ / "state.json"));
  EXPECT_EQ(Get("state.json"), "old");
  EXPECT_EQ(provider_.List(), std::vector<std::filesystem::path>{"state.json"});
}

// Every commit writes a temporary name of its own; a temporary file that a
// stopped writer left is removed by the listing once it is a minute old,
// and a recent one (another writer's, about to be renamed) is left alone.
TEST_F(StorageDirectory, TemporaryNamesAreTheWritersOwnAndStaleOnesGo) {
  // A lambda can become a plain function pointer only if it captures nothing, so the recorded
  // names live in a static. The static keeps its content when the test is repeated in one process,
  // hence the clear.
  static std::vector<std::string> opened;
  opened.clear();
  // Only open is wrapped, and it passes each call on to the real one, so the commits really happen
  // while their names are recorded.
  const StorageFileCalls recording{[](const char* path, int flags, mode_t mode) {
                                     opened.push_back(std::filesystem::path(path).filename().string());
                                     return PosixStorageFileCalls().open(path, flags, mode);
                                   },
                                   ::write, ::fsync, ::close, ::rename, ::unlink};
  SetStorageFileCalls(&recording);
  EXPECT_TRUE(provider_.SaveJsonFileAtomic(Parse("[1]"), "state.json"));
  EXPECT_TRUE(provider_.SaveJsonFileAtomic(Parse("[2]"), "state.json"));
  SetStorageFileCalls(nullptr);
  ASSERT_EQ(opened.size(), 4u);  // each commit: its file, then the directory
  // Entries 0 and 2 are the temporary files, 1 and 3 the directory. The eight middle characters
  // vary, so only the length and the start of the name are checked.
  for (size_t i : {0u, 2u}) {
    EXPECT_EQ(opened[i].size(), std::string("state.json.12345678.tmp").size()) << opened[i];
    EXPECT_EQ(opened[i].rfind("state.json.", 0), 0u) << opened[i];
  }
  EXPECT_NE(opened[0], opened[2]);
  EXPECT_EQ(Get("state.json"), "[\n    2\n]");

  // Two minutes lies beyond the age of one minute at which a temporary file counts as abandoned.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
  // Both recognised shapes: a stored name followed by .tmp, and a stored name, a dot, eight
  // characters and .tmp.
  const char* stale[] = {"state.json.tmp", "p.pst.tmp", "p.pst.Ab3dE6gH.tmp", "auth.json.zzzzzzzz.tmp"};
  // These are just as old but have no such shape: notes.tmp has no stored name before .tmp,
  // "short" has five characters instead of eight, and x.pst is no temporary file. Age alone must
  // never remove a file.
  const char* kept[] = {"notes.tmp", "p.pst.short.tmp", "x.pst"};
  for (const char* name : stale) Put(name, "half");
  for (const char* name : kept) Put(name, "mine");
  // This one has the right shape but was written just now, so the listing keeps it and returns it
  // too.
  Put("fresh.pst.Zy9xW8vU.tmp", "another writer's");
  for (const char* name : stale) std::filesystem::last_write_time(root_ / name, old);
  for (const char* name : kept) std::filesystem::last_write_time(root_ / name, old);
  // A link with a temporary name whose target does not exist is neither listed nor removed.
  std::filesystem::create_symlink("/nonexistent/target", root_ / "q.pst.tmp");
  EXPECT_EQ(Listed(), (std::vector<std::string>{"fresh.pst.Zy9xW8vU.tmp", "notes.tmp", "p.pst.short.tmp",
                                                "state.json", "x.pst"}));
  for (const char* name : stale) EXPECT_FALSE(std::filesystem::exists(root_ / name)) << name;
  EXPECT_TRUE(std::filesystem::is_symlink(root_ / "q.pst.tmp"));
  // A read-only storage removes nothing.
  Put("r.pst.tmp", "half");
  std::filesystem::last_write_time(root_ / "r.pst.tmp", old);
  provider_.SetReadOnly(true);
  // The five names from before plus r.pst.tmp make six. Once the storage is writable again, the
  // next listing removes the stale file and five remain.
  EXPECT_EQ(Listed().size(), 6u);
  provider_.SetReadOnly(false);
  EXPECT_EQ(Listed().size(), 5u);
}

// Another writer that took the same temporary name a moment before keeps
// its file: the commit takes a name of its own.
TEST_F(StorageDirectory, ATemporaryNameAnotherWriterHoldsIsLeftToIt) {
  static std::filesystem::path taken;
  taken.clear();
  const StorageFileCalls racing{[](const char* path, int flags, mode_t mode) {
                                  // Only the first creating open is raced. The rival file appears
                                  // at exactly the path the commit has chosen, just before the
                                  // real open, so an open that accepted an existing file would
                                  // overwrite it.
                                  if (taken.empty() && (flags & O_CREAT) != 0) {
                                    taken = path;
                                    // The unnamed stream is destroyed at the end of this
                                    // statement, so the rival's text is in the file before the
                                    // real open runs.
                                    std::ofstream(taken) << "another writer's";
                                  }
                                  return PosixStorageFileCalls().open(path, flags, mode);
                                },
                                ::write, ::fsync, ::close, ::rename, ::unlink};
  SetStorageFileCalls(&racing);
  EXPECT_TRUE(provider_.SaveJsonFileAtomic(Parse("[1]"), "state.json"));
  SetStorageFileCalls(nullptr);
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(Get(taken.filename()), "another writer's");
  EXPECT_EQ(Get("state.json"), "[\n    1\n]");
}

// A name the file system can hold is saved however long it is: the
// temporary name of its commit is cut to fit, and a stale one still goes.
TEST_F(StorageDirectory, TheLongestNamesAreSavedToo) {
  // A full temporary suffix takes 13 characters: a dot, eight characters and .tmp. With names
  // limited to 255 bytes, 200 + 13 fits, 243 + 13 = 256 is one too many, 251 leaves room for .tmp
  // alone, and 255 leaves none.
  for (const size_t length : {size_t{200}, size_t{243}, size_t{251}, size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".pst";
    EXPECT_TRUE(provider_.SaveJsonFileAtomic(Parse("[1]"), name)) << provider_.LastErrorText();
    EXPECT_EQ(Get(name), "[\n    1\n]");
    EXPECT_EQ(Listed(), std::vector<std::string>{name});
    std::filesystem::remove(root_ / name);
  }
  static std::string temporary;
  const StorageFileCalls recording{[](const char* path, int flags, mode_t mode) {
                                     // The commit also opens the directory to sync it. Skipping
                                     // that open keeps the name of the temporary file from being
                                     // overwritten by the directory's.
                                     if ((flags & O_DIRECTORY) == 0) temporary = std::filesystem::path(path).filename();
                                     return PosixStorageFileCalls().open(path, flags, mode);
                                   },
                                   ::write, ::fsync, ::close, ::rename, ::unlink};
  SetStorageFileCalls(&recording);
  EXPECT_TRUE(provider_.SaveJsonFileAtomic(Parse("[2]"), std::string(251, 'n') + ".pst"));
  SetStorageFileCalls(nullptr);
  // For the longest target the temporary name uses the full 255 bytes.
  EXPECT_EQ(temporary.size(), 255u);
  // The shortened name is put back as an abandoned file. The listing must still recognise it after
  // the cut, or leftovers of long names would stay forever.
  Put(temporary, "half");
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
  std::filesystem::last_write_time(root_ / temporary, old);
  EXPECT_EQ(Listed(), std::vector<std::string>{std::string(251, 'n') + ".pst"});
}

// One failing POSIX step of a commit per row.
struct SeamCase {
  const char* step;
  int error;
  int failAtCall;  // the n-th call of that step fails
};

// The functions in the call table are plain pointers without state of their own, so the active row
// and its counter are globals.
SeamCase g_seam;
int g_calls = 0;
// The counter moves only when the step matches, because && stops at a different name. The
// comparison is for equality, so a step fails once and then works again: with {"write", ENOSPC, 2}
// the first write passes, the second fails and the third passes.
bool Fails(const char* step) { return std::strcmp(g_seam.step, step) == 0 && ++g_calls == g_seam.failAtCall; }
int SeamOpen(const char* path, int flags, mode_t mode) {
  if (Fails("open")) return errno = g_seam.error, -1;
  return PosixStorageFileCalls().open(path, flags, mode);
}
ssize_t SeamWrite(int fd, const void* data, size_t size) {
  if (Fails("write")) return errno = g_seam.error, -1;
  // Short writes: the commit must go on with the rest.
  return PosixStorageFileCalls().write(fd, data, std::min<size_t>(size, 4096));
}
int SeamFsync(int fd) {
  if (Fails("fsync")) return errno = g_seam.error, -1;
  return PosixStorageFileCalls().fsync(fd);
}
int SeamClose(int fd) {
  // The descriptor is really closed even when a failure is reported, so the test leaks none. errno
  // is set after the real close, which could otherwise change it.
  const int closed = PosixStorageFileCalls().close(fd);
  if (Fails("close")) return errno = g_seam.error, -1;
  return closed;
}
int SeamRename(const char* from, const char* to) {
  if (Fails("rename")) return errno = g_seam.error, -1;
  return PosixStorageFileCalls().rename(from, to);
}
// unlink stays the real one, so the commit can remove its temporary file after a failed step.
const StorageFileCalls kSeamCalls{SeamOpen, SeamWrite, SeamFsync, SeamClose, SeamRename,
                                  PosixStorageFileCalls().unlink};

TEST_F(StorageDirectory, AFailedStepKeepsTheTargetAndTheNextSaveWritesIt) {
  // Each row fails before the target is replaced. The first fsync is that of the temporary file,
  // so its failure must stop the save, unlike a failing sync of the directory.
  const SeamCase cases[] = {
      {"open", EACCES, 1}, {"write", ENOSPC, 2}, {"fsync", EIO, 1}, {"close", EIO, 1}, {"rename", EXDEV, 1},
  };
  std::string big(20000, 'x');
  JsonValue value(rapidjson::kObjectType);
  value.AddMember("text", JsonValue(big.c_str(), JsonAlloc()), JsonAlloc());
  const std::string written = *JsonToText(value, JsonTextForm::kFile);
  for (const SeamCase& row : cases) {
    SCOPED_TRACE(row.step);
    Put("state.json", "old");
    g_seam = row;
    // A count left over from the row before could already be past failAtCall, and the step would
    // then never fail.
    g_calls = 0;
    SetStorageFileCalls(&kSeamCalls);
    test::LogCapture capture;
    EXPECT_FALSE(provider_.SaveJsonFileAtomic(value, "state.json", FileAccess::kPrivate));
    EXPECT_EQ(provider_.LastError(), row.error);
    EXPECT_EQ(Get("state.json"), "old");
    // The failed commit has removed its own temporary file. A fresh one would otherwise show up
    // here, since the listing removes only those a minute old.
    EXPECT_EQ(Listed(), std::vector<std::string>{"state.json"});
    EXPECT_EQ(capture.Messages(),
              std::vector<std::string>{"Failed to save  state.json.tmp:" + std::string(std::strerror(row.error))});
    // The seam is still installed, but its one failure is used up, so the same save now goes
    // through.
    EXPECT_TRUE(provider_.SaveJsonFileAtomic(value, "state.json", FileAccess::kPrivate));
    EXPECT_EQ(Get("state.json"), written);
    SetStorageFileCalls(nullptr);
  }
}

// The sync of the directory comes after the rename: when it fails the name
// already holds the new content, so the save has happened (and a caller that
// wrote a new name before removing an old one must not think otherwise).
TEST_F(StorageDirectory, AFailedDirectorySyncAfterTheRenameIsWarnedNotAFailure) {
  const JsonValue value = Parse(R"({"new":1})");
  const std::string written = *JsonToText(value, JsonTextForm::kFile);
  // EINVAL is what fsync gives for a descriptor that does not support syncing. It is handled like
  // a real I/O error: a warning and a successful save.
  for (const int error : {EIO, EINVAL}) {
    SCOPED_TRACE(error);
    Put("state.json", "old");
    g_seam = {"fsync", error, 2};  // the first sync is the file's, the second the directory's
    g_calls = 0;
    SetStorageFileCalls(&kSeamCalls);
    test::LogCapture capture;
    EXPECT_TRUE(provider_.SaveJsonFileAtomic(value, "state.json"));
    SetStorageFileCalls(nullptr);
    // Exactly two syncs show that the failing one was the directory's and that it was not tried
    // again.
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(Get("state.json"), written);
    EXPECT_EQ(Listed(), std::vector<std::string>{"state.json"});
    EXPECT_EQ(capture.Count(kWarn, "Syncing directory " + root_.string() + " failed: " + std::strerror(error)), 1);
    EXPECT_EQ(capture.Count(kError, "Failed to save"), 0);
  }
}

// Reads: the retry plan, the codes and their texts.
class StorageReads : public StorageDirectory {
 protected:
  void Hooks(bool container) {
    // The flag is captured by value because the hook is called after Hooks has returned.
    hooks_.runningInContainer = [container] { return container; };
    // The waits are recorded instead of slept, so the retry plan can be checked without spending
    // the time.
    hooks_.sleep = [this](int ms) { sleeps_.push_back(ms); };
    SetStorageRetryHooks(&hooks_);
  }
  // The storage is given a pointer to this object, so it has to be a member. TearDown clears the
  // pointer before the members are destroyed.
  StorageRetryHooks hooks_;
  std::vector<int> sleeps_;
};

TEST_F(StorageReads, AMissingFileIsRetriedOnlyInAContainer) {
  // The document starts with content of its own to show that a failed load leaves it untouched.
  JsonValue document = Parse("[\"kept\"]");
  for (bool container : {false, true}) {
    SCOPED_TRACE(container);
    sleeps_.clear();
    Hooks(container);
    test::LogCapture capture;
    EXPECT_FALSE(provider_.LoadJsonFileWithRetry(document, "state.json"));
    EXPECT_EQ(provider_.LastError(), ENOENT);
    EXPECT_EQ(document, Parse("[\"kept\"]"));
    if (!container) {
      EXPECT_TRUE(capture.Messages().empty());
      EXPECT_TRUE(sleeps_.empty());
      continue;
    }
    // Four retries with doubling waits, 75 ms in all. Each is announced before its wait, and the
    // final failure adds no message.
    EXPECT_EQ(sleeps_, (std::vector<int>{5, 10, 20, 40}));
    std::vector<std::string> expected;
    for (int ms : {5, 10, 20, 40})
      expected.push_back("Loading state.json: failed to read file (No such file or directory), retrying in " +
                         std::to_string(ms) + " ms");
    EXPECT_EQ(capture.Messages(), expected);
  }
}

TEST_F(StorageReads, CodesAndTextsOfBadDocuments) {
  struct Row {
    const char* text;
    int code;
    const char* message;  // LastErrorText, "" for none to compare
    size_t retries;       // outside a container
  };
  // The brackets are balanced, so depth is the only fault. Offset 256 is the 257th opening
  // bracket, the first beyond the limit.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // Empty and cut-short files are retried even outside a container, since a writer may still be
  // finishing them. A missing comma counts as cut short even in the middle, as in the third row.
  // Offsets count bytes from the start of the file, so the three-byte mark before {"a":1 moves the
  // error from 6 to 9.
  const Row rows[] = {
      {"", kJsonFileEmpty, "File is empty", 4},
      {"   ", kJsonFileEmpty, "File is empty", 4},
      {"{\"a\":1 \"b\":2}", kJsonCutShort, "JSON Parsing error 6:", 4},
      {"{\"a\":1", kJsonCutShort, "JSON Parsing error 6:Missing a comma or '}' after an object member. @offset=6 "
                                  "[truncated?]",
       4},
      {"\xEF\xBB\xBF", kJsonFileEmpty, "File is empty", 4},
      {"\xEF\xBB\xBF{\"a\":1", kJsonCutShort,
       "JSON Parsing error 6:Missing a comma or '}' after an object member. @offset=9 [truncated?]", 4},
      {"{} {}", kJsonSyntaxError, "JSON Parsing error 2:The document root must not be followed by other values. "
                                  "@offset=3",
       0},
      {deep.c_str(), kJsonSyntaxError, "JSON Parsing error 16:Nesting deeper than 256 levels @offset=256", 0},
      {"[\"\xff\"]", kJsonSyntaxError, "JSON Parsing error 12:", 0},
  };
  Hooks(false);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    sleeps_.clear();
    Put("f.json", row.text);
    JsonValue document;
    test::LogCapture capture;
    EXPECT_FALSE(provider_.LoadJsonFileWithRetry(document, "f.json"));
    EXPECT_EQ(provider_.LastError(), row.code);
    // Only the beginning is compared, so a row may give just the part of the text it cares about,
    // and "" matches anything.
    EXPECT_EQ(provider_.LastErrorText().rfind(row.message, 0), 0u) << provider_.LastErrorText();
    EXPECT_EQ(sleeps_.size(), row.retries);
    EXPECT_EQ(capture.Messages().size(), row.retries);
  }
  // A syntax error in the middle is not retried inside a container either.
  Hooks(true);
  sleeps_.clear();
  Put("f.json", "{} {}");
  JsonValue document;
  EXPECT_FALSE(provider_.LoadJsonFileWithRetry(document, "f.json"));
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(StorageReads, AFileThatAppearsDuringTheRetriesIsRead) {
  Put("f.json", "{\"a\":");
  hooks_.runningInContainer = [] { return false; };
  // The sleep hook plays the other writer: it completes the file during the second wait. The reads
  // before and after the 5 ms wait fail, and the one after the 10 ms wait succeeds and resets the
  // last error to 0.
  hooks_.sleep = [this](int ms) {
    sleeps_.push_back(ms);
    if (sleeps_.size() == 2) Put("f.json", "{\"a\":1}");
  };
  SetStorageRetryHooks(&hooks_);
  JsonValue document;
  EXPECT_TRUE(provider_.LoadJsonFileWithRetry(document, "f.json"));
  EXPECT_EQ(document, Parse("{\"a\":1}"));
  EXPECT_EQ(sleeps_, (std::vector<int>{5, 10}));
  EXPECT_EQ(provider_.LastError(), 0);
}

// A stored name that is a FIFO, a socket, a device, a directory or a link is
// refused at once, without waiting for a writer and without retries.
TEST_F(StorageReads, OnlyRegularFilesAreRead) {
  // Inside a container even a missing file is retried, so the empty list of sleeps shows that
  // these kinds are refused without any retry.
  Hooks(true);
  Put("target.json", "{}");
  using Make = bool (*)(const std::filesystem::path&, const std::filesystem::path&);
  // Each maker gets the path to create and the root, which only the link needs. The lambdas
  // capture nothing and so convert to the function pointer type.
  const std::pair<const char*, Make> kinds[] = {
      {"fifo", [](const std::filesystem::path& at, const std::filesystem::path&) { return ::mkfifo(at.c_str(), 0600) == 0; }},
      {"directory", [](const std::filesystem::path& at, const std::filesystem::path&) {
         return std::filesystem::create_directory(at);
       }},
      {"socket", [](const std::filesystem::path& at, const std::filesystem::path&) { return test::MakeSocketFile(at); }},
      {"device", [](const std::filesystem::path& at, const std::filesystem::path&) {
         return ::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
       }},
      {"link", [](const std::filesystem::path& at, const std::filesystem::path& root) {
         // The target is a regular file with valid JSON, so the refusal can only be due to the
         // link itself.
         std::filesystem::create_symlink(root / "target.json", at);
         return true;
       }},
  };
  for (const char* name : {"state.json", "auth.json", "Rock.pst", "onair.onair"}) {
    for (const auto& [kind, make] : kinds) {
      SCOPED_TRACE(std::string(name) + " as " + kind);
      const std::filesystem::path at = root_ / name;
      // remove_all deletes a link and not what it points to, so target.json survives for the next
      // name.
      std::filesystem::remove_all(at);
      if (!make(at, root_)) {
        // Creating a device node usually needs a privilege the test run may lack, so that kind
        // alone may be skipped. A failure to make another kind ends the test.
        ASSERT_STREQ(kind, "device") << std::strerror(errno);  // mknod may be refused here
        continue;
      }
      sleeps_.clear();
      JsonValue document;
      EXPECT_FALSE(provider_.LoadJsonFileWithRetry(document, name));
      EXPECT_EQ(provider_.LastError(), kNotRegularFile);
      EXPECT_EQ(provider_.LastErrorText(), "Not a regular file");
      EXPECT_TRUE(sleeps_.empty());
      std::filesystem::remove_all(at);
    }
  }
}

// Stored files are read and written up to 4 MiB; a longer file is refused
// unread and a longer text is not written.
TEST_F(StorageReads, FilesBeyondFourMebibytesAreRefused) {
  Hooks(true);
  // An array holding only spaces is valid JSON of exactly kMaxStoredFileBytes, 4194304 bytes. One
  // more space after it keeps it valid, so the second load can fail only because of its size.
  const std::string limit = "[" + std::string(kMaxStoredFileBytes - 2, ' ') + "]";
  Put("Big.pst", limit);
  JsonValue document;
  EXPECT_TRUE(provider_.LoadJsonFileWithRetry(document, "Big.pst"));
  Put("Big.pst", limit + " ");
  test::LogCapture capture;
  EXPECT_FALSE(provider_.LoadJsonFileWithRetry(document, "Big.pst"));
  EXPECT_EQ(provider_.LastError(), kFileTooLarge);
  EXPECT_EQ(provider_.LastErrorText(), "File is larger than 4194304 bytes");
  EXPECT_TRUE(sleeps_.empty());

  // The same limit through a storage that is no directory.
  CPreset_Provider_Memory memory;
  // The memory storage accepts the oversized text in CommitFile; the limit is applied when the
  // file is loaded.
  ASSERT_TRUE(memory.CommitFile("state.json", limit + " ", FileAccess::kPrivate));
  EXPECT_FALSE(memory.LoadJsonFileWithRetry(document, "state.json"));
  EXPECT_EQ(memory.LastError(), kFileTooLarge);

  JsonValue large(rapidjson::kArrayType);
  // The string alone fills the limit, so its quotes and the brackets push the written text over
  // it. The save is refused and the old file stays.
  large.PushBack(JsonValue(std::string(kMaxStoredFileBytes, 'x').c_str(), JsonAlloc()), JsonAlloc());
  Put("state.json", "old");
  EXPECT_FALSE(provider_.SaveJsonFileAtomic(large, "state.json", FileAccess::kPrivate));
  EXPECT_EQ(provider_.LastError(), kFileTooLarge);
  EXPECT_EQ(Get("state.json"), "old");
  EXPECT_EQ(capture.Count(kError, "Failed to save  state.json.tmp:File is larger than 4194304 bytes"), 1);
}

TEST(ProviderErrors, TextOfCodeZeroAndOthers) {
  CPreset_Provider_Memory provider;
  // Before anything has failed the code is 0, and its text is whatever the system gives for 0.
  EXPECT_EQ(provider.LastErrorText(), std::strerror(0));
  JsonValue document;
  EXPECT_FALSE(provider.ParseJsonFile(document, "x"));
  EXPECT_EQ(provider.LastErrorText(), std::strerror(ENOENT));
}

TEST(ProviderErrors, IgnoredEntriesAreWarnedOneByOne) {
  // Each entry in details becomes one message. The " in gain" part appears only for the entry that
  // has a path.
  CJsonResult result;
  CJsonResult first(false);
  first.message << "out of range";
  first.AddPath("gain");
  result.details.push_back(first);
  CJsonResult second(false);
  second.message << "unknown member";
  result.details.push_back(second);
  test::LogCapture capture;
  LogIgnoredEntries("Loading preset A", result);
  EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"Loading preset A: ignored out of range in gain",
                                                          "Loading preset A: ignored unknown member"}));
}

}  // namespace
}  // namespace brelvox
