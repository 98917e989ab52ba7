// Watches one thread for system calls: Start() installs a seccomp filter on
// the calling thread alone that turns each of its system calls (but the
// return from a signal handler) into a SIGSYS, whose handler counts it until
// Finish() and then makes it through the one instruction the filter lets
// pass, so the thread runs and ends as it would unwatched. The sanitizers'
// runtimes make calls of their own: under them nothing is installed and the
// check says so.
#pragma once

#include <atomic>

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

 private:
  std::atomic<bool> trapped_{false};
  std::atomic<int> error_{0};
  std::atomic<long> before_{0};
};

}  // namespace brelvox::test
