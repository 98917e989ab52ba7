#include "hosts/airhost/tracing.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace airhost {
namespace {

constexpr int32_t kLoopLevel = 5;
constexpr auto kWriterPeriod = std::chrono::milliseconds(10);
constexpr size_t kHexBytes = 2 * sizeof(brelvoxa_activity_id{}.bytes) + 1;

// The identifier in hex digits, or "-" without one.
void Hex(const brelvoxa_activity_id* id, char (&text)[kHexBytes]) {
  static const char kDigits[] = "0123456789abcdef";
  if (!id) {
    std::strcpy(text, "-");
    return;
  }
  char* out = text;
  for (uint8_t byte : id->bytes) {
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 15];
  }
  *out = '\0';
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
  file_ = file;
  lines_ = std::make_unique<brelvox::log::LogRing>();
  stop_.store(false, std::memory_order_relaxed);
  writer_ = std::thread(&HostTracing::RunWriter, this);
  open_.store(true, std::memory_order_release);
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
  __atomic_store_n(&provider_.level, 0, __ATOMIC_RELAXED);
  if (!file_) return;
  open_.store(false, std::memory_order_release);
  stop_.store(true, std::memory_order_release);
  writer_.join();
  std::fclose(file_);
  file_ = nullptr;
}

void HostTracing::RunWriter() {
  while (!stop_.load(std::memory_order_acquire)) {
    WriteLines();
    std::this_thread::sleep_for(kWriterPeriod);
  }
  WriteLines();
}

void HostTracing::WriteLines() {
  brelvox::log::LogRing::Entry line;
  bool wrote = false;
  while (lines_->Pop(line)) {
    std::fwrite(line.message, 1, line.messageSize, file_);
    std::fputc('\n', file_);
    wrote = true;
  }
  if (wrote) std::fflush(file_);
}

// On the calling thread, the audio thread included: no lock, allocation
// or system call.
void HostTracing::WriteEvent(void* context, const char* name, int32_t level, uint64_t keyword, int32_t opcode,
                             const brelvoxa_activity_id* activity, const brelvoxa_activity_id* related,
                             const char* instName) {
  auto* self = static_cast<HostTracing*>(context);
  if (!self->open_.load(std::memory_order_acquire)) return;
  const char* op = opcode == BRELVOXA_TRACE_START ? "start" : opcode == BRELVOXA_TRACE_STOP ? "stop" : "info";
  char activityHex[kHexBytes], relatedHex[kHexBytes];
  Hex(activity, activityHex);
  Hex(related, relatedHex);
  char text[brelvox::log::LogRing::kMessageBytes + 1];
  const int size = std::snprintf(text, sizeof text, "%s %s level=%d keyword=0x%llx activity=%s related=%s inst_name=%s",
                                 name ? name : "", op, level, static_cast<unsigned long long>(keyword), activityHex,
                                 relatedHex, instName ? instName : "");
  if (size < 0) return;
  brelvox::log::LogRecord record;
  record.message = std::string_view(text, std::min<size_t>(size_t(size), sizeof text - 1));
  record.tag = "";
  self->lines_->Push(record);
}

}  // namespace airhost
