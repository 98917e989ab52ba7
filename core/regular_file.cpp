#include "core/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

}  // namespace brelvox
