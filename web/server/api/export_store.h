// The short-lived store of preset export payloads: the websocket bridge adds
// a payload and hands the browser a one-time token; the download route takes
// it back once.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"

namespace brelvox::web::api {

// A random (version 4) UUID in its 36-character lower-case form.
std::string NewExportToken();

class ExportStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Entries strictly older than this are removed at the next add or take.
  static constexpr std::chrono::seconds kLifetime{600};
  // Payloads held at once: an add beyond it drops the oldest, so a client
  // that keeps exporting without downloading holds a bounded memory.
  static constexpr size_t kMaxEntries = 64;

  explicit ExportStore(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Stores the payload under a new token.
  std::string add(JsonValue payload);
  // The payload of a live token, which then no longer works.
  std::optional<JsonValue> take(const std::string& token);

  size_t Size() const;

 private:
  struct Entry {
    JsonValue data;
    std::chrono::steady_clock::time_point created;
  };
  void purgeLocked(std::chrono::steady_clock::time_point now);

  Clock clock_;
  mutable std::mutex mx_;
  std::map<std::string, Entry> items_;
};

}  // namespace brelvox::web::api
