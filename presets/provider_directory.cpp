#include "presets/provider_directory.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "core/log.h"
#include "core/regular_file.h"

namespace brelvox {

namespace {

constexpr char kTemporaryExtension[] = ".tmp";
// A temporary file this old is left from a writer that stopped mid-way.
constexpr auto kStaleTemporaryAge = std::chrono::minutes(1);

int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

const StorageFileCalls kPosixCalls{RealOpen, ::write, ::fsync, ::close, ::rename, ::unlink};
std::atomic<const StorageFileCalls*> fileCalls{&kPosixCalls};

const StorageFileCalls& Calls() { return *fileCalls.load(std::memory_order_acquire); }

// Writes all of data; false with errno set on failure.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = Calls().write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Syncs the directory entry of a rename; false with errno set on failure.
bool SyncDirectory(const std::filesystem::path& directory) {
  const int fd = Calls().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool synced = Calls().fsync(fd) == 0;
  const int error = errno;
  const bool closed = Calls().close(fd) == 0;
  if (!synced) errno = error;
  return synced && closed;
}

// ".<8 random letters or digits>.tmp". The bytes come from the kernel; should
// it refuse, from the clock, the process and a count (O_EXCL still guards).
std::string TemporarySuffix() {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> count{0};
  unsigned char bytes[8];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    uint64_t mixed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (static_cast<uint64_t>(::getpid()) << 40) ^ (count.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(mixed >> (8 * i));
  }
  std::string suffix = ".";
  for (unsigned char byte : bytes) suffix += kDigits[byte % (sizeof kDigits - 1)];
  return suffix + kTemporaryExtension;
}

// The temporary file of a commit on target: its name followed by
// TemporarySuffix(), the name cut where the whole would be longer than a
// file name can be.
std::filesystem::path TemporaryFor(const std::filesystem::path& target) {
  const std::string suffix = TemporarySuffix();
  std::string name = target.filename().string();
  if (name.size() + suffix.size() > NAME_MAX) name.resize(NAME_MAX - suffix.size());
  return target.parent_path() / (name + suffix);
}

// A temporary file of a commit: a name followed by TemporarySuffix(), or a
// stored file's name followed by the fixed ".tmp" of earlier versions.
bool IsCommitTemporary(const std::string& name) {
  if (!name.ends_with(kTemporaryExtension)) return false;
  const std::string_view stem(name.data(), name.size() - std::strlen(kTemporaryExtension));
  for (const char* stored : {".pst", ".json", ".onair"})
    if (stem.ends_with(stored)) return true;
  constexpr size_t kRandom = 8;
  if (stem.size() < kRandom + 2 || stem[stem.size() - kRandom - 1] != '.') return false;
  for (char c : stem.substr(stem.size() - kRandom))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

bool ExistsAt(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

}  // namespace

const StorageFileCalls& PosixStorageFileCalls() { return kPosixCalls; }

void SetStorageFileCalls(const StorageFileCalls* calls) {
  fileCalls.store(calls ? calls : &kPosixCalls, std::memory_order_release);
}

bool CPreset_Provider_Directory::CheckStateDirectory(const std::filesystem::path& storagePath) {
  directoryFound_ = false;
  root_ = storagePath;
  if (!ExistsAt(root_ / "state.json") && ExistsAt(root_ / "state" / "state.json")) root_ = root_ / "state";
  if (!ExistsAt(root_)) BVX_LOG(kError) << "State directory " << root_.string() << " does not exists, can not start";
  return IsOk();
}

bool CPreset_Provider_Directory::IsReadOnly() { return directoryMissing_ || ReadOnlyFlag(); }

bool CPreset_Provider_Directory::IsOk() {
  if (directoryFound_) return true;
  std::error_code error;
  directoryFound_ = !root_.empty() && std::filesystem::is_directory(root_, error);
  directoryMissing_ = !directoryFound_;
  return directoryFound_;
}

bool CPreset_Provider_Directory::Exists(const std::filesystem::path& name) { return ExistsAt(Full(name)); }

bool CPreset_Provider_Directory::Remove(const std::filesystem::path& name) {
  std::error_code error;
  if (std::filesystem::remove(Full(name), error)) return true;
  if (!error) return true;
  SetLastError(error.value(), error.message());
  return false;
}

bool CPreset_Provider_Directory::Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(Full(from), Full(to), error);
  if (!error) return true;
  BVX_LOG(kError) << "Rename " << Full(from).string() << " to " << Full(to).string() << " failed: " << error.value()
                  << ": " << error.message();
  SetLastError(error.value(), error.message());
  return false;
}

// Opens the file as Stream; null, with LastError set, when it does not open.
template <class Stream>
std::unique_ptr<Stream> CPreset_Provider_Directory::OpenStream(const std::filesystem::path& name,
                                                              std::ios_base::openmode mode) {
  errno = 0;
  auto stream = std::make_unique<Stream>(Full(name), mode);
  if (stream->fail() || stream->bad()) {
    SetLastError(errno != 0 ? errno : ENOENT);
    return nullptr;
  }
  return stream;
}

// The whole file, read at once: only a regular file under the name itself
// (no link, no FIFO that would wait for a writer), of at most
// kMaxStoredFileBytes.
std::unique_ptr<std::istream> CPreset_Provider_Directory::OpenRead(const std::filesystem::path& name,
                                                                   std::ios_base::openmode mode) {
  std::string content;
  OpenedFile opened;
  switch (ReadRegularFile(Full(name).c_str(), FileLinks::kRefuse, kMaxStoredFileBytes, content, opened)) {
    case ReadFileOutcome::kRead:
      return std::make_unique<std::istringstream>(std::move(content), mode | std::ios_base::in);
    case ReadFileOutcome::kTooLarge:
      SetLastError(kFileTooLarge);
      return nullptr;
    case ReadFileOutcome::kFailed:
      break;
  }
  SetLastError(opened.notRegular ? kNotRegularFile : (opened.error != 0 ? opened.error : EIO));
  return nullptr;
}

std::unique_ptr<std::ostream> CPreset_Provider_Directory::OpenWrite(const std::filesystem::path& name,
                                                                    std::ios_base::openmode mode) {
  return OpenStream<std::ofstream>(name, mode | std::ios_base::out);
}

bool CPreset_Provider_Directory::CommitFile(const std::filesystem::path& name, std::string_view text,
                                            FileAccess access) {
  const std::filesystem::path target = Full(name);
  const StorageFileCalls& calls = Calls();
  // A temporary name of this writer alone, so that instances sharing the
  // directory never write into each other's file.
  const mode_t mode = access == FileAccess::kPrivate ? 0600 : 0644;
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = TemporaryFor(target);
    fd = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && (errno != EEXIST || attempt == 100)) {
      SetLastError(errno);
      return false;
    }
  }
  bool written = WriteAll(fd, text) && calls.fsync(fd) == 0;
  int error = written ? 0 : errno;
  if (calls.close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && calls.rename(temporary.c_str(), target.c_str()) != 0) {
    written = false;
    error = errno;
  }
  if (!written) {
    calls.unlink(temporary.c_str());
    SetLastError(error != 0 ? error : EIO);
    return false;
  }
  // The new name is in place; the sync makes it survive a power loss. A
  // directory that cannot be synced (some shares refuse) still holds the
  // new content, so the commit has happened.
  if (!SyncDirectory(target.parent_path())) {
    const int error = errno != 0 ? errno : EIO;
    BVX_LOG(kWarn) << "Syncing directory " << target.parent_path().string() << " failed: " << std::strerror(error);
  }
  return true;
}

std::vector<std::filesystem::path> CPreset_Provider_Directory::List() {
  std::vector<std::filesystem::path> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(root_, std::filesystem::directory_options::skip_permission_denied,
                                              error);
  const auto stale = std::filesystem::file_time_type::clock::now() - kStaleTemporaryAge;
  for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
    std::error_code typeError;
    if (!entries->is_regular_file(typeError)) continue;
    const std::filesystem::path name = entries->path().filename();
    // A commit's temporary file that a stopped writer left behind goes; a
    // recent one may be another writer's, about to be renamed.
    if (IsCommitTemporary(name.string()) && !IsReadOnly() && !entries->is_symlink(typeError)) {
      std::error_code timeError;
      const auto written = entries->last_write_time(timeError);
      if (!timeError && written < stale && std::filesystem::remove(entries->path(), timeError)) continue;
    }
    names.push_back(name);
  }
  return names;
}

std::filesystem::path CPreset_Provider_Directory::Directory() { return IsOk() ? root_ : std::filesystem::path(); }

}  // namespace brelvox
