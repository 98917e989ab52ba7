#include "hosts/airhost/tracing.h"

#include <sys/random.h>

#include <cstdlib>
#include <string>

namespace airhost {
namespace {

constexpr int32_t kLoopLevel = 5;

std::string Hex(const brelvoxa_activity_id* id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  if (!id) return "-";
  for (uint8_t byte : id->bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace

HostTracing::~HostTracing() {
  if (started_) EndActivity("ActivityStoppedAutomatically");
  Unregister();
}

bool HostTracing::Enabled() const {
  return __atomic_load_n(&provider_.level, __ATOMIC_RELAXED) >= kLoopLevel;
}

void HostTracing::Register() {
  const char* path = std::getenv("AIRHOST_TRACE_FILE");
  if (!path || !*path) return;
  std::FILE* file = std::fopen(path, "w");
  if (!file) return;
  std::lock_guard<std::mutex> guard(lock_);
  file_ = file;
  __atomic_store_n(&provider_.keyword_any, ~uint64_t{0}, __ATOMIC_RELAXED);
  __atomic_store_n(&provider_.keyword_all, uint64_t{0}, __ATOMIC_RELAXED);
  __atomic_store_n(&provider_.level, kLoopLevel, __ATOMIC_RELAXED);
}

void HostTracing::StartLoop() {
  started_ = true;
  if (!Enabled()) return;
  if (getrandom(activity_.bytes, sizeof activity_.bytes, 0) != static_cast<ssize_t>(sizeof activity_.bytes)) {
    // A fixed non-zero identifier still tells the activity apart from "none".
    for (size_t i = 0; i < sizeof activity_.bytes; ++i) activity_.bytes[i] = static_cast<uint8_t>(i + 1);
  }
  WriteEvent(this, "Loop", kLoopLevel, 0, BRELVOXA_TRACE_START, &activity_, nullptr, nullptr);
}

void HostTracing::StopLoop() {
  if (started_) EndActivity("Loop");
  Unregister();
}

void HostTracing::EndActivity(const char* name) {
  started_ = false;
  if (Enabled()) WriteEvent(this, name, kLoopLevel, 0, BRELVOXA_TRACE_STOP, &activity_, nullptr, nullptr);
}

void HostTracing::Unregister() {
  std::lock_guard<std::mutex> guard(lock_);
  __atomic_store_n(&provider_.level, 0, __ATOMIC_RELAXED);
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

void HostTracing::WriteEvent(void* context, const char* name, int32_t level, uint64_t keyword, int32_t opcode,
                             const brelvoxa_activity_id* activity, const brelvoxa_activity_id* related,
                             const char* instName) {
  auto* self = static_cast<HostTracing*>(context);
  std::lock_guard<std::mutex> guard(self->lock_);
  if (!self->file_) return;
  const char* op = opcode == BRELVOXA_TRACE_START ? "start" : opcode == BRELVOXA_TRACE_STOP ? "stop" : "info";
  std::fprintf(self->file_, "%s %s level=%d keyword=0x%llx activity=%s related=%s inst_name=%s\n", name ? name : "",
               op, level, static_cast<unsigned long long>(keyword), Hex(activity).c_str(), Hex(related).c_str(),
               instName ? instName : "");
  std::fflush(self->file_);
}

}  // namespace airhost
