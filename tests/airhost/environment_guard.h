// Clears airhost's environment variables for a test and restores them after.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace airhost::test {

// Saves and unsets a fixed list of variables, then applies the test's own pairs; the destructor
// puts the saved state back. It changes the environment of the whole process, so it must outlive
// the code that reads it.
class EnvironmentGuard {
 public:
  EnvironmentGuard(std::initializer_list<std::pair<std::string, std::string>> values = {}) {
    static const char* const kNames[] = {
        "RTP_SRC_IP",   "RTP_BIND_IP", "RTP_OUT_BIND_IP", "RTP_SRC_PORT", "RTP_DEST_IP",  "RTP_DEST_PORT",
        "RTP_PAYLOAD",  "RTP_BYTES_PER_WORD", "RTP_SAMPLE_FORMAT", "RTP_FRAMES", "RTP_CHANNELS", "PROC_PORT",
        "PROC_BIND_IP", "HTTP_PORT",   "HTTPS_PORT",      "PROC_VERB",    "STATE_DIR",    "TESTING_SECONDS",
        "PWD"};
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // Copied into a string before unsetenv, as getenv's pointer may not survive it; nullopt
      // marks an absent variable, which is not the same as an empty one.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }
  ~EnvironmentGuard() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace airhost::test
