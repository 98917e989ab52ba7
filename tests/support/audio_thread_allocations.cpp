/*
 * Routes the global allocation functions and pthread_mutex_lock through replacements that add to
 * shared totals whenever the calling thread carries the audio mark. The mark is per thread while
 * the totals are process-wide atomics, so a test can mark one thread and read the results from
 * another. Array, sized and aligned forms forward to a few base operators, which keeps each call
 * counted once.
 */
#include "tests/support/audio_thread_allocations.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements allocate with malloc and free with free; GCC's pairing
// check cannot see that through the inlined operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool tAudioThread = false;
std::atomic<long> gAllocations{0};
std::atomic<long> gFrees{0};
std::atomic<long> gLocks{0};
void CountAllocation() {
  if (tAudioThread) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
void CountFree(void* p) {
  if (p && tAudioThread) gFrees.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

namespace brelvox::test {
void MarkAudioThread(bool on) { tAudioThread = on; }
long AudioThreadAllocations() { return gAllocations.load(); }
long AudioThreadFrees() { return gFrees.load(); }
long AudioThreadLocks() { return gLocks.load(); }
// Clears the totals only; thread marks stay as they are. The three stores are separate, so a
// marked thread still running can add counts between them.
void ResetAudioThreadCounts() {
  gAllocations.store(0);
  gFrees.store(0);
  gLocks.store(0);
}
}  // namespace brelvox::test

// The libraries' own locks (libevent's, std::mutex) come through here.
extern "C" __attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Lock = int (*)(pthread_mutex_t*);
  // RTLD_NEXT finds the next definition after this one in the library search order; calling
  // pthread_mutex_lock by name would recurse into this function.
  static const Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (tAudioThread) gLocks.fetch_add(1, std::memory_order_relaxed);
  return next(mutex);
}

void* operator new(std::size_t size) {
  // Counted before malloc runs, so a failed attempt is included as well.
  CountAllocation();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  CountAllocation();
  const std::size_t a = static_cast<std::size_t>(align);
  // The size is rounded up to a multiple of the alignment, as aligned_alloc traditionally
  // requires: 20 bytes at alignment 16 become (20 + 15) / 16 * 16 = 32.
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  CountAllocation();
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return ::operator new(size, std::nothrow); }
void operator delete(void* p) noexcept {
  CountFree(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
// Memory from aligned_alloc is released with plain free, so the alignment can be dropped here.
void operator delete(void* p, std::align_val_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { ::operator delete(p); }
