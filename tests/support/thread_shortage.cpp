/*
 * Replaces pthread_create for the whole program and makes it refuse while a count is above zero.
 * The constructor raises the count and tries one thread; a failed start marks the refusal as in
 * place, and End then lowers the count just once.
 */
#include "tests/support/thread_shortage.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

namespace {
std::atomic<int> gShortages{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                                      void* (*start)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // RTLD_NEXT finds the definition after this one, so the call does not come back here.
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (gShortages.load(std::memory_order_acquire) > 0) return EAGAIN;
  return next(thread, attr, start, argument);
}

namespace brelvox::test {

ThreadShortage::ThreadShortage() {
  gShortages.fetch_add(1, std::memory_order_acq_rel);
  try {
    std::thread([] {}).join();
  } catch (const std::system_error&) {
    refusing_ = true;
  }
}

void ThreadShortage::End() {
  if (refusing_) gShortages.fetch_sub(1, std::memory_order_acq_rel);
  refusing_ = false;
}

}  // namespace brelvox::test
