/*
 * Forks the airhost binary and executes it with an argument list and environment built beforehand,
 * sending its output to files rather than pipes, so a child that writes a lot does not block on a
 * test that is not reading. The constructor starts the child, Wait collects its exit, and Result
 * turns the exit status and the two files into a value. A negative status_ means that the child
 * has not been collected yet, which tells the destructor whether to kill it.
 */
#include "tests/airhost/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace airhost::test {

const char* AirhostPath() { return AIRHOST_PROGRAM; }

// The process id separates test processes running side by side, and the counter separates calls
// with the same name in one process. A directory left by an earlier process with the same id is
// emptied first.
std::filesystem::path FreshDirectory(const std::string& name) {
  static std::atomic<int> counter{0};
  const char* base = std::getenv("TMPDIR");
  std::filesystem::path dir = std::filesystem::path(base ? base : "/tmp") /
                              ("airhost_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ProgramRun::ProgramRun(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::filesystem::path& stdinFile, const std::filesystem::path& workDir)
    : dir_(FreshDirectory("run")) {
  std::vector<std::string> argStore{AirhostPath()};
  argStore.insert(argStore.end(), args.begin(), args.end());
  // The child gets no other variables than these, so settings in the tester's shell cannot change
  // a result.
  std::vector<std::string> envStore{"PATH=/usr/bin:/bin"};
  if (const char* tmp = std::getenv("TMPDIR")) envStore.push_back(std::string("TMPDIR=") + tmp);
  envStore.insert(envStore.end(), env.begin(), env.end());
  // The pointers refer to the strings' own storage, so both stores must be complete before they
  // are taken.
  std::vector<char*> argv, envp;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string in = stdinFile.empty() ? std::string("/dev/null") : stdinFile.string();
  std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
  std::string cwd = workDir.empty() ? dir_.string() : workDir.string();
  pid_ = fork();
  if (pid_ == 0) {
    int fdIn = open(in.c_str(), O_RDONLY);
    int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Status 120 marks a failed setup and 121 a failed execve.
    if (fdIn < 0 || fdOut < 0 || fdErr < 0 || chdir(cwd.c_str()) != 0) _exit(120);
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(121);
  }
}

ProgramRun::~ProgramRun() {
  // Once collected, the process id may belong to another process and must not be signalled.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string ProgramRun::Err() const { return ReadFile(dir_ / "stderr"); }

bool ProgramRun::WaitForErr(const std::string& text, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (Err().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool ProgramRun::Wait(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // A child ended by SIGTERM (15) gives 143.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &raw, 0);
      status_ = 128 + SIGKILL;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ProgramResult ProgramRun::Result() const {
  return {status_, ReadFile(dir_ / "stdout"), ReadFile(dir_ / "stderr")};
}

ProgramResult RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::filesystem::path& stdinFile, const std::filesystem::path& workDir) {
  ProgramRun run(args, env, stdinFile, workDir);
  // A timeout shows up as status 137 (128 + 9) in the result.
  run.Wait(std::chrono::seconds(60));
  return run.Result();
}

}  // namespace airhost::test
