// A stretch of time in which no new thread of the process starts: the test
// program's pthread_create, which every library's thread start reaches,
// fails with EAGAIN as it does when the process is out of threads or
// address space.
#pragma once

namespace brelvox::test {

class ThreadShortage {
 public:
  ThreadShortage();
  ~ThreadShortage() { End(); }
  ThreadShortage(const ThreadShortage&) = delete;
  ThreadShortage& operator=(const ThreadShortage&) = delete;

  // Whether a thread start was seen to fail (the refusal is in place).
  bool Refusing() const { return refusing_; }
  // Threads can start again.
  void End();

 private:
  bool refusing_ = false;
};

}  // namespace brelvox::test
