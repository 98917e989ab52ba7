#include "core/network_path.h"

#include <sys/vfs.h>

#include <atomic>
#include <string>

namespace brelvox {
namespace {

bool StatfsType(const char* path, uint64_t* type) {
  struct statfs info;
  if (statfs(path, &info) != 0) return false;
  *type = static_cast<uint64_t>(static_cast<uint32_t>(info.f_type));
  return true;
}

std::atomic<FileSystemTypeQuery> query{nullptr};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool IsNetworkFileSystemType(uint64_t type) {
  switch (type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x01021997:  // 9P
    case 0x65735546:  // FUSE
      return true;
    default:
      return false;
  }
}

void SetFileSystemTypeQuery(FileSystemTypeQuery replacement) { query.store(replacement); }

bool IsSharePath(const std::string& s) {
  if (s.size() < 2 || !IsSeparator(s[0]) || !IsSeparator(s[1])) return false;
  if (s.starts_with("\\\\?\\UNC\\")) return true;
  // A long-path or device prefix leaves a three-character root name.
  return !s.starts_with("\\\\?\\") && !s.starts_with("\\\\.\\");
}

bool IsNetworkPath(const std::filesystem::path& path) {
  const std::string& s = path.native();
  if (s.size() >= 2 && IsSeparator(s[0]) && IsSeparator(s[1])) return IsSharePath(s);
  if (s.empty() || s[0] != '/') return false;
  FileSystemTypeQuery typeOf = query.load();
  if (!typeOf) typeOf = StatfsType;
  for (std::filesystem::path at = path;; at = at.parent_path()) {
    uint64_t type = 0;
    if (typeOf(at.c_str(), &type)) return IsNetworkFileSystemType(type);
    if (at == at.parent_path()) return false;
  }
}

}  // namespace brelvox
