/*
 * Moves log records from the ring to the console on a background thread. SetUpHostLog starts that
 * thread, whose loop calls DrainHostLog, and other threads may call the same function directly.
 * g_drainLock guards the drain and its drop count, while g_threadLock guards the stop flag and the
 * thread handle.
 */
#include "hosts/airhost/host_log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/log_ring.h"

namespace airhost {
namespace {

using namespace brelvox;

constexpr auto kDrainPeriod = std::chrono::milliseconds(10);

std::mutex g_drainLock;  // one drain at a time keeps the ring's order on the console
uint64_t g_reportedDrops = 0;

std::mutex g_threadLock;
std::condition_variable g_wake;
bool g_stopThread = false;
std::thread g_logThread;

void LogThreadBody() {
  std::unique_lock<std::mutex> lock(g_threadLock);
  while (!g_stopThread) {
    g_wake.wait_for(lock, kDrainPeriod, [] { return g_stopThread; });
    // Released while draining, so StopHostLogThread can set the flag without waiting for console
    // output.
    lock.unlock();
    DrainHostLog();
    lock.lock();
  }
}

}  // namespace

void SetUpHostLog() {
  log::SetLoggerAppender(log::kDefaultLogger, kWarn, &log::ColorConsoleAppenderInstance());
  log::SetUpLogRing();
  {
    std::lock_guard<std::mutex> guard(g_threadLock);
    // A repeated call leaves a running thread alone; after a stop the handle is empty and a new
    // thread starts.
    if (g_logThread.joinable()) return;
    g_stopThread = false;
    g_logThread = std::thread(LogThreadBody);
  }
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit([] {
      StopHostLogThread();
      DrainHostLog();
    });
  }
}

void SetHostLogLevel(int32_t level) {
  if (log::Logger* logger = log::GetLogger(log::kDefaultLogger)) logger->SetLevel(level);
  if (log::Logger* ring = log::GetLogger(log::kRingLogger)) ring->SetLevel(level);
}

int32_t HostLogLevel() {
  log::Logger* logger = log::GetLogger(log::kDefaultLogger);
  return logger ? logger->Level() : 0;
}

void DrainHostLog() {
  std::lock_guard<std::mutex> guard(g_drainLock);
  log::CLogCallbackRing::Flush();
  log::LogRing* ring = log::CLogCallbackRing::Ring();
  if (!ring) return;
  uint64_t dropped = ring->Dropped();
  // Dropped() is a running total: 7 with 5 already reported logs 2.
  if (dropped != g_reportedDrops) {
    BVX_LOG(kWarn) << "(" << (dropped - g_reportedDrops) << " log records dropped)";
    g_reportedDrops = dropped;
  }
}

void StopHostLogThread() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> guard(g_threadLock);
    g_stopThread = true;
    // Taking the handle leaves nothing for a second caller to join. The join waits until the lock
    // is released, because the thread needs it to leave its wait.
    thread = std::move(g_logThread);
  }
  g_wake.notify_all();
  if (thread.joinable()) thread.join();
}

}  // namespace airhost
