// Checks shared by the account tests.
#pragma once

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands/accounts/auth_store.h"

namespace brelvox::test {

// The permission bits of a file as three octal digits; "(none)" without one.
inline std::string FileMode(const std::filesystem::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "(none)";
  char text[8];
  snprintf(text, sizeof(text), "%03o", static_cast<unsigned>(info.st_mode & 0777));
  return text;
}

// How many 16-character runs of letters and digits in text give the digest
// as the password of user.
inline int PasswordHits(const std::string& text, const std::string& user, const std::string& digest) {
  int hits = 0;
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    run = std::isalnum(static_cast<unsigned char>(text[i])) ? run + 1 : 0;
    if (run >= 16 && AccountDigest(user, kDefaultAuthRealm, text.substr(i - 15, 16)) == digest) ++hits;
  }
  return hits;
}

}  // namespace brelvox::test
