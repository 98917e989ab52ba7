// A fresh directory for a test, with its files read and written whole.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace brelvox::test {

class TempDirectory {
 public:
  TempDirectory() {
    char pattern[] = "/tmp/brelvox_storage_XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  ~TempDirectory() { std::filesystem::remove_all(root_); }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  void Put(const std::filesystem::path& name, const std::string& text) const {
    std::ofstream(root_ / name, std::ios::binary) << text;
  }
  // The file's bytes, "(none)" when it cannot be read.
  std::string Get(const std::filesystem::path& name) const {
    std::ifstream file(root_ / name, std::ios::binary);
    if (!file) return "(none)";
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path root_;
};

}  // namespace brelvox::test
