// The storage of an instance's JSON files (state, on-air, presets, accounts),
// held by name, with the last error of its operations. Kinds: a directory
// (CPreset_Provider_Directory), memory (CPreset_Provider_Memory) and the
// host's callbacks. Every stored JSON file is read and written through the
// operations of this base, never by the callers themselves.
//
// Names are bare file names ("state.json", "Rock.pst"). A provider has no
// lock: its owner calls it from one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/json_result.h"

namespace brelvox {

// Codes of LastError besides the POSIX error numbers.
inline constexpr int kJsonSyntaxError = -10;    // neither empty, nor cut short, nor stopped
inline constexpr int kJsonFileEmpty = -11;      // nothing but white space
inline constexpr int kJsonParseStopped = -12;   // parse terminated or unspecific
inline constexpr int kJsonCutShort = -13;       // the document looks truncated
inline constexpr int kNotRegularFile = -14;     // a FIFO, socket, device, directory or link
inline constexpr int kFileTooLarge = -15;       // longer than kMaxStoredFileBytes

// The longest stored JSON file that is read (presets, state, accounts).
inline constexpr uint64_t kMaxStoredFileBytes = 4 * 1024 * 1024;

// Who may read a committed file: kPrivate (0600) for files that hold a
// credential (the state file, "auth.json"), kShared (0644 under the umask)
// for the others.
enum class FileAccess { kShared, kPrivate };

class CPreset_Provider {
 public:
  CPreset_Provider() = default;
  CPreset_Provider(const CPreset_Provider&) = delete;
  CPreset_Provider& operator=(const CPreset_Provider&) = delete;
  virtual ~CPreset_Provider();

  // True when nothing may be written: readOnly is set, or a reason of the
  // storage's own.
  virtual bool IsReadOnly();
  // True when the storage can be used at all.
  virtual bool IsOk() = 0;
  virtual bool Exists(const std::filesystem::path& name) = 0;
  // Removes the stored file; a name that is not stored is no failure.
  // False on failure, with LastError set when the storage knows a code.
  virtual bool Remove(const std::filesystem::path& name) = 0;
  // Gives the file `from` the name `to`, replacing a file stored as `to`.
  virtual bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // None on failure, with LastError set when the storage knows a code.
  virtual std::unique_ptr<std::istream> OpenRead(const std::filesystem::path& name,
                                                 std::ios_base::openmode mode) = 0;
  // What is written is stored under the name by the time the stream is
  // destroyed. None on failure, with LastError set when the storage knows a code.
  virtual std::unique_ptr<std::ostream> OpenWrite(const std::filesystem::path& name,
                                                  std::ios_base::openmode mode) = 0;
  // Replaces the file `name` by text in one step: afterwards the name holds
  // either its old content or the whole text, also after a crash. False on
  // failure, with LastError set to the error number; the old content stays.
  virtual bool CommitFile(const std::filesystem::path& name, std::string_view text, FileAccess access) = 0;
  // Every stored file name, in the storage's order.
  virtual std::vector<std::filesystem::path> List() = 0;
  // The storage's directory; empty for storages without one.
  virtual std::filesystem::path Directory() = 0;

  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  int LastError() const { return lastError_; }
  // "File is empty" for -11; the parse message (or "JSON Parsing error") for
  // -10, -12, -13; "Not a regular file" for -14; "File is larger than
  // 4194304 bytes" for -15; the system's text for every other code, 0
  // included.
  std::string LastErrorText() const;

  // Reads and parses the whole stored file into document. Clears the error
  // first; on failure the document keeps its value and LastError says why.
  // A file longer than kMaxStoredFileBytes fails with -15 unparsed.
  bool ParseJsonFile(JsonValue& document, const std::filesystem::path& name);
  // ParseJsonFile with retries of transient failures (at most 75 ms in all).
  bool LoadJsonFileWithRetry(JsonValue& document, const std::filesystem::path& name);
  // Writes value as an indented text through CommitFile. True when the name
  // now holds the new content. Fails with 30 on a read-only storage and 22
  // for an empty name (no log line, no file), 5 when the value has no text
  // form, -15 for a text longer than kMaxStoredFileBytes; a failed commit
  // logs ERROR "Failed to save  <name>.tmp:<error>".
  bool SaveJsonFileAtomic(const JsonValue& value, const std::filesystem::path& name,
                          FileAccess access = FileAccess::kShared);

 protected:
  // Records a failure of the storage's own.
  void SetLastError(int code, std::string message = {}) {
    lastError_ = code;
    lastErrorMessage_ = std::move(message);
  }
  void ClearLastError() { SetLastError(0); }
  bool ReadOnlyFlag() const { return readOnly_; }

 private:
  bool readOnly_ = false;
  int lastError_ = 0;
  std::string lastErrorMessage_;
};

// One WARN line per detail of result: label + ": ignored " + its text.
void LogIgnoredEntries(std::string_view label, const CJsonResult& result);

// Test seams of LoadJsonFileWithRetry: the container flag and the sleep.
// Null members keep the real ones; null restores both.
struct StorageRetryHooks {
  std::function<bool()> runningInContainer;
  std::function<void(int milliseconds)> sleep;
};
void SetStorageRetryHooks(const StorageRetryHooks* hooks);

}  // namespace brelvox
