/*
 * Replaces the program's global operator new and delete with malloc and free, tallying calls in
 * thread-local counters while the calling thread has counting switched on.
 */
#include "tests/rds/allocation_count.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_count = false;
thread_local brelvox::test::AllocationCounts t_counts;
}  // namespace

void* operator new(std::size_t size) {
  if (t_count) ++t_counts.allocations;
  // malloc(0) may return null, which would throw here, so a zero-size request takes one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (t_count && p) ++t_counts.frees;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace brelvox::test {

void StartCountingAllocations() {
  t_counts = {};
  t_count = true;
}

AllocationCounts StopCountingAllocations() {
  t_count = false;
  return t_counts;
}

}  // namespace brelvox::test
