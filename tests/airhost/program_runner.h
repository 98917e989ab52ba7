// Runs the airhost program as a child process with a clean environment, its
// standard streams on files of a private directory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace airhost::test {

struct ProgramResult {
  int status = -1;      // exit status; 128 + n after signal n
  std::string out;      // standard output
  std::string err;      // standard error
};

class ProgramRun {
 public:
  // args without the program; env as NAME=value. stdin_file: null device when empty.
  ProgramRun(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::filesystem::path& stdinFile = {}, const std::filesystem::path& workDir = {});
  ~ProgramRun();
  pid_t Pid() const { return pid_; }
  // Standard error so far.
  std::string Err() const;
  // Waits until standard error contains the text; false after the timeout.
  bool WaitForErr(const std::string& text, std::chrono::milliseconds timeout);
  // Waits for the exit; false (and the child killed) after the timeout.
  bool Wait(std::chrono::milliseconds timeout);
  ProgramResult Result() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs to the end (at most 60 s).
ProgramResult RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                         const std::filesystem::path& stdinFile = {}, const std::filesystem::path& workDir = {});

// A fresh directory under the test's temporary directory.
std::filesystem::path FreshDirectory(const std::string& name);

// A fresh directory that is removed with everything in it at the end of its scope.
class ScopedDirectory : public std::filesystem::path {
 public:
  explicit ScopedDirectory(const std::string& name) : std::filesystem::path(FreshDirectory(name)) {}
  ~ScopedDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(*this, ignored);
  }
  ScopedDirectory(const ScopedDirectory&) = delete;
  ScopedDirectory& operator=(const ScopedDirectory&) = delete;
};
std::string ReadFile(const std::filesystem::path& path);

const char* AirhostPath();

}  // namespace airhost::test
