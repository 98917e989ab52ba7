// Whether a path names a place on a network share, where change
// notifications miss the changes other hosts make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace brelvox {

// True for share texts (\\server\share\f, //server/share/f, \\?\UNC\...) and
// for an absolute path whose file system, or that of its nearest existing
// parent, is a network one (NFS, SMB, CIFS, SMB2, Ceph, AFS, 9P, FUSE).
// Long-path and device prefixes (\\?\, \\.\), drive letters, relative paths
// and the empty path give false.
bool IsNetworkPath(const std::filesystem::path& path);

// True for the share texts alone: two leading separators, without a
// long-path or device prefix other than the long UNC one.
bool IsSharePath(const std::string& path);

// True when the file-system type number is one of a network file system.
bool IsNetworkFileSystemType(uint64_t type);

// The file-system type of path: true with type set, or false with errno set.
using FileSystemTypeQuery = bool (*)(const char* path, uint64_t* type);

// Replaces the query behind IsNetworkPath (null restores statfs); for tests.
void SetFileSystemTypeQuery(FileSystemTypeQuery query);

}  // namespace brelvox
