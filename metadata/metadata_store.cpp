#include "metadata/metadata_store.h"

#include <algorithm>

namespace brelvox {

void CMetadataStore::SetLocked(const std::string& name, const std::string& value) {
  Entry& entry = entries_[name];
  entry.value = value;
  entry.consumed = false;
  entry.cleared = false;
}

bool CMetadataStore::ClearLocked(const std::string& name) {
  auto found = entries_.find(name);
  if (found == entries_.end()) return false;
  found->second.value.clear();
  found->second.consumed = false;
  found->second.cleared = true;
  return true;
}

void CMetadataStore::ScheduleLocked() const {
  for (const auto& listener : listeners_) listener->Schedule();
}

void CMetadataStore::Set(const std::string& name, const std::string& value) {
  std::lock_guard lock(lock_);
  SetLocked(name, value);
  ScheduleLocked();
}

bool CMetadataStore::Clear(const std::string& name) {
  std::lock_guard lock(lock_);
  if (!ClearLocked(name)) return false;
  ScheduleLocked();
  return true;
}

void CMetadataStore::CollectValues(const std::unordered_map<std::string, std::optional<std::string>>& batch) {
  std::lock_guard lock(lock_);
  for (const auto& [name, value] : batch) {
    if (value)
      SetLocked(name, *value);
    else
      ClearLocked(name);
  }
  ScheduleLocked();
}

std::optional<std::string> CMetadataStore::Find(const std::string& name, bool consume) {
  std::lock_guard lock(lock_);
  auto found = entries_.find(name);
  if (found == entries_.end()) return std::nullopt;
  if (found->second.cleared) {
    if (consume) entries_.erase(found);
    return std::nullopt;
  }
  if (consume) found->second.consumed = true;
  return found->second.value;
}

std::vector<std::string> CMetadataStore::ListNames() const {
  std::lock_guard lock(lock_);
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries_)
    if (!entry.consumed) names.push_back(name);
  return names;
}

void CMetadataStore::AddListener(std::shared_ptr<CMetadataListener> listener) {
  std::lock_guard lock(lock_);
  listeners_.push_back(std::move(listener));
}

void CMetadataStore::RemoveListener(const std::shared_ptr<CMetadataListener>& listener) {
  std::lock_guard lock(lock_);
  auto found = std::find(listeners_.begin(), listeners_.end(), listener);
  if (found != listeners_.end()) listeners_.erase(found);
}

}  // namespace brelvox
