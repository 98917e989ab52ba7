// The instance's metadata store: named text values that host threads set and
// the chains' metadata modules take out on the update thread. Every set and
// clear wakes the listeners (the update loop's metadata task).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brelvox {

// A task the store schedules after each change. Schedule only queues work
// and must not call back into the store (it runs under the store's lock).
class CMetadataListener {
 public:
  virtual ~CMetadataListener() = default;
  virtual void Schedule() = 0;
};

class CMetadataStore {
 public:
  // Stores or replaces the value; the entry is not consumed and not cleared.
  // Then schedules every listener.
  void Set(const std::string& name, const std::string& value);
  // Empties the value and marks the entry cleared and not consumed, then
  // schedules every listener. False, and nothing scheduled, when absent.
  bool Clear(const std::string& name);
  // A batch: a value sets, no value clears (an absent name is skipped); the
  // listeners are scheduled once at the end, also for an empty batch.
  void CollectValues(const std::unordered_map<std::string, std::optional<std::string>>& batch);
  // The value when present and not cleared. With consume the entry is marked
  // consumed, and a cleared entry is removed.
  std::optional<std::string> Find(const std::string& name, bool consume = true);
  // The names whose entries are not consumed, in name order.
  std::vector<std::string> ListNames() const;

  void AddListener(std::shared_ptr<CMetadataListener> listener);
  // Removes the first element that refers to the same listener.
  void RemoveListener(const std::shared_ptr<CMetadataListener>& listener);

 private:
  struct Entry {
    std::string value;
    bool consumed = false;
    bool cleared = false;
  };
  void SetLocked(const std::string& name, const std::string& value);
  bool ClearLocked(const std::string& name);
  void ScheduleLocked() const;

  mutable std::mutex lock_;
  std::map<std::string, Entry> entries_;
  std::vector<std::shared_ptr<CMetadataListener>> listeners_;
};

}  // namespace brelvox
