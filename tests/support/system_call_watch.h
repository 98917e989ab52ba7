// Watches one thread for system calls: Start() installs a seccomp filter on
// the calling thread alone that turns each of its system calls (but the
// return from a signal handler) into a SIGSYS, whose handler counts it until
// Finish() and then makes it through the one instruction the filter lets
// pass, so the thread runs and ends as it would unwatched. The sanitizers'
// runtimes make calls of their own: under them nothing is installed and the
// check says so.
#pragma once

#include <array>
#include <atomic>
#include <string>

namespace brelvox::test {

class SystemCallWatch {
 public:
  // On the watched thread, before the work.
  void Start();
  // On the watched thread, after the work: stops counting.
  void Finish();
  // After the thread is joined: fails the test when it made a system call
  // or the kernel refused the filter.
  void ExpectNoSystemCall() const;

  // Whether Start installed the filter (never under the sanitizers).
  bool Installed() const { return trapped_.load(); }
  // Calls counted since Start, each by its number; readable from another
  // thread while the watched one runs.
  using Counts = std::array<long, 512>;
  Counts Snapshot() const;
  // The calls from `from` to `to`, but those of `ignored`: their total, and
  // their names with counts ("poll 300, sendto 300") for a failure message.
  static long Total(const Counts& from, const Counts& to, long ignored = -1);
  static std::string Describe(const Counts& from, const Counts& to);

 private:
  std::atomic<bool> trapped_{false};
  std::atomic<int> error_{0};
  std::atomic<long> before_{0};
};

}  // namespace brelvox::test
