/*
 * Keeps payloads in a map under random tokens and gives each one out at most once. A single mutex
 * guards the map; add and take both purge expired entries under it before they do their own work.
 */
#include "web/server/api/export_store.h"

#include <uuid/uuid.h>

#include <algorithm>

namespace brelvox::web::api {

std::string NewExportToken() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}

ExportStore::ExportStore(Clock clock) : clock_(std::move(clock)) {}

std::string ExportStore::add(JsonValue payload) {
  std::string token = NewExportToken();
  std::lock_guard lock(mx_);
  const auto now = clock_();
  purgeLocked(now);
  // At 64 entries the one with the smallest creation time goes before the insert, so the map never
  // grows past the limit.
  while (items_.size() >= kMaxEntries) {
    items_.erase(std::min_element(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
      return a.second.created < b.second.created;
    }));
  }
  items_.insert_or_assign(token, Entry{std::move(payload), now});
  return token;
}

std::optional<JsonValue> ExportStore::take(const std::string& token) {
  std::lock_guard lock(mx_);
  purgeLocked(clock_());
  auto found = items_.find(token);
  if (found == items_.end()) return std::nullopt;
  // Moved out first, because the erase destroys the entry.
  std::optional<JsonValue> data(std::move(found->second.data));
  items_.erase(found);
  return data;
}

size_t ExportStore::Size() const {
  std::lock_guard lock(mx_);
  return items_.size();
}

void ExportStore::purgeLocked(std::chrono::steady_clock::time_point now) {
  std::erase_if(items_, [now](const auto& item) { return now - item.second.created > kLifetime; });
}

}  // namespace brelvox::web::api
