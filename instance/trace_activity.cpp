#include "instance/trace_activity.h"

#include <cstring>
#include <random>

namespace brelvox {
namespace {

void Write(const TraceActivity& activity, const char* event, uint64_t keyword, int32_t opcode,
           const brelvoxa_activity_id* related, const char* instName) {
  const brelvoxa_tracing_provider& provider = *activity.provider;
  if (!provider.write_event || !TraceEnabled(provider, kTraceLevelVerbose, keyword)) return;
  provider.write_event(provider.context, event, kTraceLevelVerbose, keyword, opcode,
                       activity.nonZero ? &activity.id : nullptr, related, instName ? instName : "");
}

}  // namespace

TraceActivity::TraceActivity() {
  std::random_device device;
  const uint64_t bits = (uint64_t{device()} << 32) | device();
  std::memcpy(prefix, &bits, sizeof prefix);
}

bool TraceEnabled(const brelvoxa_tracing_provider& provider, int32_t level, uint64_t keyword) {
  const int32_t listened = __atomic_load_n(&provider.level, __ATOMIC_RELAXED);
  const uint64_t any = __atomic_load_n(&provider.keyword_any, __ATOMIC_RELAXED);
  const uint64_t all = __atomic_load_n(&provider.keyword_all, __ATOMIC_RELAXED);
  return listened >= level && (any & keyword) != 0 && (all & ~keyword) == 0;
}

bool IsZeroActivity(const brelvoxa_activity_id& id) {
  for (uint8_t byte : id.bytes)
    if (byte != 0) return false;
  return true;
}

void SetTraceActivityId(TraceActivity& activity, const brelvoxa_activity_id& id) {
  activity.id = id;
  activity.nonZero = !IsZeroActivity(id);
}

bool BeginTraceActivity(TraceActivity& activity, const char* event, uint64_t keyword, const char* instName) {
  if (!activity.provider) return false;
  const brelvoxa_activity_id* related = nullptr;
  if (activity.nonZero) {
    if (activity.depth < TraceActivity::kStackDepth) {
      activity.stack[activity.depth] = activity.id;
      related = &activity.stack[activity.depth];
    }
    ++activity.depth;
  }
  // The counter starts at 1, so no new identifier is all zero.
  const uint64_t sequence = activity.counter.fetch_add(1, std::memory_order_relaxed) + 1;
  std::memcpy(activity.id.bytes, activity.prefix, 8);
  std::memcpy(activity.id.bytes + 8, &sequence, 8);
  activity.nonZero = true;
  Write(activity, event, keyword, BRELVOXA_TRACE_START, related, instName);
  return true;
}

void EndTraceActivity(TraceActivity& activity, const char* event, uint64_t keyword, const char* instName) {
  Write(activity, event, keyword, BRELVOXA_TRACE_STOP, nullptr, instName);
  if (activity.depth == 0) {
    SetTraceActivityId(activity, brelvoxa_activity_id{});
    return;
  }
  --activity.depth;
  SetTraceActivityId(activity, activity.depth < TraceActivity::kStackDepth ? activity.stack[activity.depth]
                                                                            : brelvoxa_activity_id{});
}

}  // namespace brelvox
