#include "core/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace brelvox {

std::string OpenedFile::ErrorText() const {
  if (notRegular) return kNotRegularFileText;
  return std::strerror(error != 0 ? error : EIO);
}

OpenedFile OpenRegularFile(const char* path, FileLinks links, int extraFlags) {
  OpenedFile opened;
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags;
  if (links == FileLinks::kRefuse) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    opened.error = errno;
    // A socket cannot be opened (ENXIO), a refused link gives ELOOP; both
    // are names of something other than a regular file.
    struct stat info;
    if ((opened.error == ENXIO || opened.error == ELOOP) && lstat(path, &info) == 0 && !S_ISREG(info.st_mode))
      opened.notRegular = true;
    return opened;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    opened.error = errno;
    ::close(fd);
    return opened;
  }
  if (!S_ISREG(info.st_mode)) {
    opened.notRegular = true;
    ::close(fd);
    return opened;
  }
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  opened.fd = fd;
  opened.size = static_cast<uint64_t>(info.st_size);
  return opened;
}

ReadFileOutcome ReadRegularFile(const char* path, FileLinks links, uint64_t maxBytes, std::string& content,
                                OpenedFile& opened) {
  content.clear();
  opened = OpenRegularFile(path, links);
  if (!opened.ok()) return ReadFileOutcome::kFailed;
  const int fd = opened.fd;
  opened.fd = -1;
  if (opened.size > maxBytes) {
    ::close(fd);
    return ReadFileOutcome::kTooLarge;
  }
  // The file may grow after fstat: never more than maxBytes + 1 are read.
  content.resize(static_cast<size_t>(opened.size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == content.size()) {
      if (got > maxBytes) break;
      content.resize(std::min<uint64_t>(maxBytes + 1, got * 2 + 4096));
    }
    const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      opened.error = errno;
      ::close(fd);
      content.clear();
      return ReadFileOutcome::kFailed;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  content.resize(got);
  if (got > maxBytes) {
    content.clear();
    return ReadFileOutcome::kTooLarge;
  }
  return ReadFileOutcome::kRead;
}

namespace {

// A new file of that name holding content; false with the error.
bool WriteNewFile(const std::string& name, std::string_view content, int& error) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = errno;
    return false;
  }
  error = 0;
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t put = write(fd, content.data() + written, content.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = put < 0 ? errno : EIO;
      break;
    }
    written += static_cast<size_t>(put);
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  close(fd);
  return error == 0;
}

}  // namespace

bool CreateWholeFile(const std::filesystem::path& file, std::string_view content, int& error) {
  static std::atomic<unsigned> writes{0};
  const std::string temporary =
      file.string() + ".new." + std::to_string(getpid()) + "." + std::to_string(writes.fetch_add(1));
  unlink(temporary.c_str());  // left by a process of the same id
  if (!WriteNewFile(temporary, content, error)) {
    unlink(temporary.c_str());
    return false;
  }
  const int linked = link(temporary.c_str(), file.c_str()) == 0 ? 0 : errno;
  unlink(temporary.c_str());
  if (linked == 0) return true;
  if (linked != EPERM && linked != EOPNOTSUPP && linked != ENOSYS) {
    error = linked;
    return false;
  }
  if (WriteNewFile(file.string(), content, error)) return true;
  if (error != EEXIST) unlink(file.c_str());
  return false;
}

}  // namespace brelvox
