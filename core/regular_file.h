// Opening a file the program was told of for reading, without waiting on a
// FIFO or a device and without reading anything but a regular file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace brelvox {

// The text of the refusal of anything that is not a regular file.
inline constexpr const char kNotRegularFileText[] = "Not a regular file";

enum class FileLinks : bool {
  kFollow,  // a symbolic link is followed to its file
  kRefuse,  // a symbolic link is refused (a name of the program's own files)
};

struct OpenedFile {
  int fd = -1;              // open for reading (blocking), or -1
  int error = 0;            // the errno of a failed open, 0 otherwise
  bool notRegular = false;  // refused: not a regular file (or a refused link)
  uint64_t size = 0;        // bytes, when open

  bool ok() const { return fd >= 0; }
  // kNotRegularFileText, or the system's text of error.
  std::string ErrorText() const;
};

// Opens path read-only with O_CLOEXEC and extraFlags, with O_NONBLOCK so
// that a FIFO or a device cannot hold the call, and keeps the descriptor
// only for a regular file (O_NONBLOCK then cleared). A socket, a directory,
// a FIFO, a device and, with FileLinks::kRefuse, a symbolic link are refused
// with notRegular set.
OpenedFile OpenRegularFile(const char* path, FileLinks links, int extraFlags = 0);

// The whole content of a regular file (OpenRegularFile) of at most maxBytes.
enum class ReadFileOutcome { kRead, kFailed, kTooLarge };
ReadFileOutcome ReadRegularFile(const char* path, FileLinks links, uint64_t maxBytes, std::string& content,
                                OpenedFile& opened);

// Makes file (mode 0600) with content, written and synced under a name of
// this writer, then linked in place: a reader never meets the file before
// its content is complete, a writer stopped at any moment leaves no file of
// that name, and a file that another writer put there meanwhile is kept
// (error EEXIST). A file system without hard links gets the file written in
// place, without those guarantees. False with the errno in error.
bool CreateWholeFile(const std::filesystem::path& file, std::string_view content, int& error);

}  // namespace brelvox
