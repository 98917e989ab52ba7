// The storage on a directory: files below one directory of the file system.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "presets/preset_provider.h"

namespace brelvox {

class CPreset_Provider_Directory : public CPreset_Provider {
 public:
  CPreset_Provider_Directory() = default;

  // Chooses the directory: the storage path, or its subdirectory "state" when
  // "state.json" is absent from the path and present in that subdirectory.
  // A directory that does not exist logs ERROR "State directory <path> does
  // not exists, can not start". Returns IsOk.
  bool CheckStateDirectory(const std::filesystem::path& storagePath);

  // True until the directory has been found once, or when readOnly is set.
  bool IsReadOnly() override;
  // Whether the directory exists; a found directory is not asked again.
  bool IsOk() override;
  bool Exists(const std::filesystem::path& name) override;
  bool Remove(const std::filesystem::path& name) override;
  // Logs ERROR "Rename <from> to <to> failed: <code>: <text>" on failure.
  bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::unique_ptr<std::istream> OpenRead(const std::filesystem::path& name, std::ios_base::openmode mode) override;
  std::unique_ptr<std::ostream> OpenWrite(const std::filesystem::path& name, std::ios_base::openmode mode) override;
  // The text is written to a new file "<name>.<8 random letters or
  // digits>.tmp" of this call alone (<name> cut to keep it within one file
  // name's 255 bytes; never through a link), synced and
  // closed, renamed onto the name, and the directory synced. Any failure
  // before the rename removes the temporary file and keeps the name; a
  // failed sync of the directory after it only logs WARN "Syncing directory
  // <directory> failed: <text>".
  bool CommitFile(const std::filesystem::path& name, std::string_view text, FileAccess access) override;
  // The regular files of the directory (links followed), in listing order.
  // Temporary files of commits older than a minute (a writer stopped before
  // its rename) are removed instead, unless the storage is read-only.
  std::vector<std::filesystem::path> List() override;
  // The directory when it exists, else empty.
  std::filesystem::path Directory() override;

 private:
  template <class Stream>
  std::unique_ptr<Stream> OpenStream(const std::filesystem::path& name, std::ios_base::openmode mode);
  std::filesystem::path Full(const std::filesystem::path& name) const { return root_ / name; }

  std::filesystem::path root_;
  bool directoryFound_ = false;
  bool directoryMissing_ = true;
};

// The POSIX calls of CommitFile, replaceable by tests to fail each step.
// A call that fails returns -1 with errno set.
struct StorageFileCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
};
// The real calls.
const StorageFileCalls& PosixStorageFileCalls();
// Null restores the real calls.
void SetStorageFileCalls(const StorageFileCalls* calls);

}  // namespace brelvox
