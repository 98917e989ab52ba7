/*
 * Replaces the global operators new and delete with malloc and free and tallies their calls per
 * thread while a scope object has counting switched on, so work on other threads stays out of the
 * totals.
 */
#include "tests/support/allocation_count.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_count = false;
thread_local int t_allocations = 0;
thread_local int t_frees = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (t_count) ++t_allocations;
  // malloc(0) may return null, which would look like exhausted memory here, so one byte is
  // requested instead.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (t_count && p) ++t_frees;
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace brelvox::test {

AllocationCount::AllocationCount() {
  t_allocations = t_frees = 0;
  t_count = true;
}
AllocationCount::~AllocationCount() { t_count = false; }
int AllocationCount::allocations() const { return t_allocations; }
int AllocationCount::frees() const { return t_frees; }

}  // namespace brelvox::test
