// Event tracing of one side of a processing instance (the audio path or the
// update loop) through the host's brelvoxa_tracing_provider: the side's
// current activity identifier, a fixed stack of the identifiers it encloses,
// and the start and stop events of the activities it opens. Nothing here
// allocates, locks or makes a system call after construction, so the audio
// thread can use it on every chunk.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/brelvoxa_types.h"

namespace brelvox {

inline constexpr int32_t kTraceLevelVerbose = 5;
inline constexpr uint64_t kTraceKeywordAudio = 0x1;
inline constexpr uint64_t kTraceKeywordUpdateLoop = 0x2;

// The tracing record of one side (audio or update loop). The identifier
// stack is a fixed array: every push is popped within the same call.
struct TraceActivity {
  static constexpr int kStackDepth = 32;

  // Draws the random prefix.
  TraceActivity();
  TraceActivity(const TraceActivity&) = delete;
  TraceActivity& operator=(const TraceActivity&) = delete;

  const brelvoxa_tracing_provider* provider = nullptr;  // null: tracing off
  brelvoxa_activity_id id{};                            // all zero when unset
  bool nonZero = false;
  brelvoxa_activity_id stack[kStackDepth]{};
  // Saved identifiers; those beyond kStackDepth are counted, not kept.
  int depth = 0;
  // New identifiers: an 8-byte random prefix drawn at construction, then a
  // counter.
  uint8_t prefix[8]{};
  std::atomic<uint64_t> counter{0};
};

// The host's enablement for an event of this level and keyword: its level is
// at least level, its any-mask holds the keyword and its all-mask no other
// bit. The three fields are read with relaxed atomic loads.
bool TraceEnabled(const brelvoxa_tracing_provider& provider, int32_t level, uint64_t keyword);

bool IsZeroActivity(const brelvoxa_activity_id& id);

// The identifier outside any activity of the side (the host's process
// activity for the audio side); only while no activity of the side is open.
void SetTraceActivityId(TraceActivity& activity, const brelvoxa_activity_id& id);

// Without a provider: nothing, false. Otherwise saves the current identifier
// (when it is not all zero), makes a new one current and, when enabled,
// writes the start event (level 5) with the saved identifier as related
// activity; true.
bool BeginTraceActivity(TraceActivity& activity, const char* event, uint64_t keyword, const char* instName);
// Only after a Begin that answered true: when enabled, writes the stop event
// of the current activity (none when it is all zero), then puts the last
// saved identifier back (all zero when none was saved).
void EndTraceActivity(TraceActivity& activity, const char* event, uint64_t keyword, const char* instName);

// Begin in the constructor, End in the destructor: the stop event and the
// restored identifier also on the way out of an exception.
class TraceActivityScope {
 public:
  TraceActivityScope(TraceActivity& activity, const char* event, uint64_t keyword, const char* instName)
      : activity_(activity), event_(event), keyword_(keyword), instName_(instName),
        begun_(BeginTraceActivity(activity, event, keyword, instName)) {}
  ~TraceActivityScope() {
    if (begun_) EndTraceActivity(activity_, event_, keyword_, instName_);
  }
  TraceActivityScope(const TraceActivityScope&) = delete;
  TraceActivityScope& operator=(const TraceActivityScope&) = delete;

 private:
  TraceActivity& activity_;
  const char* event_;
  uint64_t keyword_;
  const char* instName_;
  bool begun_;
};

}  // namespace brelvox
