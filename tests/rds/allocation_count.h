// Counts operator new and delete on one thread, for the real-time tests.
// A program that links allocation_count.cpp gets its replaced operators.
#pragma once

namespace brelvox::test {

struct AllocationCounts {
  int allocations = 0;
  int frees = 0;
};

// Starts counting on the calling thread, from zero.
void StartCountingAllocations();
// Stops counting on the calling thread and gives what was counted.
AllocationCounts StopCountingAllocations();

}  // namespace brelvox::test
