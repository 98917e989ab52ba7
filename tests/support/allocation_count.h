// Counts the allocations and frees of the global operators new and delete on
// the calling thread while a scope is open. A test program that links this
// replaces the global operators.
#pragma once

namespace brelvox::test {

class AllocationCount {
 public:
  AllocationCount();  // starts counting on this thread from zero
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  int allocations() const;
  int frees() const;
};

}  // namespace brelvox::test
