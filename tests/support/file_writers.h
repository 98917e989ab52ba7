// Writers that change a file the way another process would: one writes a
// temporary file next to it and renames it over the name, the other opens
// the file itself, truncates it and writes it again.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace brelvox::test {

inline void WriteWhole(const std::filesystem::path& path, const std::string& text, int flags) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | flags, 0644);
  ASSERT_GE(descriptor, 0) << path;
  ASSERT_EQ(write(descriptor, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(descriptor);
}

// Temporary file "<name>.new~" in the same directory, then rename.
inline void WriteByRename(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path temporary = path.string() + ".new~";
  WriteWhole(temporary, text, O_TRUNC);
  ASSERT_EQ(std::rename(temporary.c_str(), path.c_str()), 0) << path;
}

inline void RewriteInPlace(const std::filesystem::path& path, const std::string& text) {
  WriteWhole(path, text, O_TRUNC);
}

}  // namespace brelvox::test
