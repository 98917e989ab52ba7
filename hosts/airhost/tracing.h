// The program's tracing provider "TEVORA BRELVOXA" and its "Loop" activity.
// AIRHOST_TRACE_FILE=<path> stands for a trace consumer enabled at level 5
// with every keyword: each event becomes one line of that file. Without it
// the provider's level is 0, the activity identifier stays zero and nothing
// is written. Events come from every thread, the audio thread included: a
// writer makes the line in fixed storage and hands it through a lock-free
// ring (a full ring drops it) to a thread of its own that writes the file.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "capi/brelvoxa.h"
#include "core/log_ring.h"

namespace airhost {

class HostTracing {
 public:
  HostTracing() = default;
  HostTracing(const HostTracing&) = delete;
  HostTracing& operator=(const HostTracing&) = delete;
  // Ends a started activity with "ActivityStoppedAutomatically".
  ~HostTracing();

  // Opens the trace file named by AIRHOST_TRACE_FILE, when set; a file that
  // cannot be opened leaves the provider disabled.
  void Register();
  // Marks the activity started; when enabled at level 5, makes a fresh
  // identifier and writes the start event "Loop".
  void StartLoop();
  // Marks it stopped, with the stop event "Loop" when enabled; closes the file.
  void StopLoop();

  const brelvoxa_tracing_provider* Provider() const { return &provider_; }
  const brelvoxa_activity_id& Activity() const { return activity_; }
  bool Enabled() const;

 private:
  static void WriteEvent(void* context, const char* name, int32_t level, uint64_t keyword, int32_t opcode,
                         const brelvoxa_activity_id* activity, const brelvoxa_activity_id* related,
                         const char* instName);
  void EndActivity(const char* name);
  void Unregister();
  // Writes the ring's lines to the file every few milliseconds until stopped,
  // then the rest.
  void RunWriter();
  void WriteLines();

  std::FILE* file_ = nullptr;
  std::unique_ptr<brelvox::log::LogRing> lines_;
  std::atomic<bool> open_{false};
  std::atomic<bool> stop_{false};
  std::thread writer_;
  brelvoxa_tracing_provider provider_{this, &HostTracing::WriteEvent, 0, 0, 0};
  brelvoxa_activity_id activity_{};
  bool started_ = false;
};

}  // namespace airhost
