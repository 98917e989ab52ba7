#include "core/memory_trim.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace brelvox {
namespace {

// Each child's first trims start together on eight threads; the parent never
// trims, so every child starts from an allocator no trim has touched.
TEST(ReturnFreeMemory, FirstCallsFromManyThreadsAtOnce) {
  int failed = 0;
  for (int child = 0; child < 40; ++child) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::atomic<bool> go{false};
      std::vector<std::thread> threads;
      for (int i = 0; i < 8; ++i)
        threads.emplace_back([&go] {
          while (!go.load()) {
          }
          ReturnFreeMemory();
        });
      go = true;
      for (auto& thread : threads) thread.join();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace brelvox
