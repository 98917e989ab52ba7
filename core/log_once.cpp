#include "core/log_once.h"

#include <mutex>
#include <unordered_set>

#include "core/no_destructor.h"

namespace brelvox {

namespace {

constexpr size_t kRememberedTexts = 4096;

struct SeenTexts {
  std::mutex mutex;
  std::unordered_set<std::string> texts;
};

}  // namespace

bool FirstTimeSeen(const std::string& text) {
  static NoDestructor<SeenTexts> seen;
  std::lock_guard<std::mutex> lock(seen->mutex);
  if (seen->texts.size() >= kRememberedTexts) return false;
  return seen->texts.insert(text).second;
}

void LogOnce(LogSeverity severity, const std::string& text) {
  if (FirstTimeSeen(text)) BVX_LOG(severity) << text;
}

}  // namespace brelvox
