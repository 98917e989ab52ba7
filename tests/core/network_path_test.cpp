#include "core/network_path.h"

#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace brelvox {
namespace {

constexpr uint64_t kCifs = 0xFF534D42;
constexpr uint64_t kNfs = 0x6969;
constexpr uint64_t kTmpfs = 0x01021994;

// Injected type: every path is on CIFS.
bool AllCifs(const char*, uint64_t* type) {
  *type = kCifs;
  return true;
}

// Injected type: /mnt/nfs exists on NFS, /mnt exists on tmpfs, nothing else exists.
bool NfsMount(const char* path, uint64_t* type) {
  if (std::strcmp(path, "/mnt/nfs") == 0) {
    *type = kNfs;
    return true;
  }
  if (std::strcmp(path, "/mnt") == 0 || std::strcmp(path, "/") == 0) {
    *type = kTmpfs;
    return true;
  }
  errno = ENOENT;
  return false;
}

class NetworkPathTest : public ::testing::Test {
 protected:
  void TearDown() override { SetFileSystemTypeQuery(nullptr); }
};

TEST_F(NetworkPathTest, PathTexts) {
  // Every file system looks remote, so a false comes from the text alone.
  SetFileSystemTypeQuery(AllCifs);
  const struct {
    const char* path;
    bool network;
  } cases[] = {
      {"\\\\server\\share\\file", true},
      {"//server/share/file", true},
      {"\\\\?\\UNC\\server\\share\\file", true},
      {"\\\\?\\unc\\server\\share\\file", false},  // long-path prefix, not the long UNC one
      {"\\\\?\\C:\\dir\\file", false},
      {"\\\\.\\pipe\\name", false},
      {"C:\\dir\\file", false},  // no drive letters here
      {"C:file", false},
      {"dir\\file", false},
      {"dir/file", false},
      {"\\dir\\file", false},
      {"\\", false},
      {"", false},
      {"/any/local/file", true},  // absolute: decided by the file system
  };
  for (const auto& c : cases) EXPECT_EQ(IsNetworkPath(c.path), c.network) << c.path;
}

TEST_F(NetworkPathTest, FileSystemOfPathOrNearestExistingParent) {
  SetFileSystemTypeQuery(NfsMount);
  const struct {
    const char* path;
    bool network;
  } cases[] = {
      {"/mnt/nfs", true},
      {"/mnt/nfs/missing.xml", true},
      {"/mnt/nfs/missing/dir/now.xml", true},
      {"/mnt/other.xml", false},
      {"/elsewhere/now.xml", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNetworkPath(c.path), c.network) << c.path;
}

TEST_F(NetworkPathTest, RealFileSystemTypes) {
  struct statfs info;
  ASSERT_EQ(statfs("/dev/shm", &info), 0);
  if (static_cast<uint32_t>(info.f_type) != kTmpfs) GTEST_SKIP() << "/dev/shm is not tmpfs here";
  const std::string file = "/dev/shm/brelvox_network_path_test.xml";
  std::ofstream(file) << "<song/>";
  EXPECT_FALSE(IsNetworkPath(file));
  EXPECT_FALSE(IsNetworkPath("/dev/shm/missing/now.xml"));
  std::remove(file.c_str());

  const struct {
    uint64_t type;
    bool network;
  } types[] = {
      {0x6969, true},     {0x517B, true},     {0xFF534D42, true}, {0xFE534D42, true}, {0x00C36400, true},
      {0x5346414F, true}, {0x01021997, true}, {0x65735546, true}, {kTmpfs, false},    {0xEF53, false},
  };
  for (const auto& t : types) EXPECT_EQ(IsNetworkFileSystemType(t.type), t.network) << std::hex << t.type;
}

}  // namespace
}  // namespace brelvox
