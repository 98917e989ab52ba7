#include "rds/text/field_registry.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "rds/rds_tables.h"

namespace brelvox {

namespace {

struct Registry {
  std::once_flag once;
  std::atomic<bool> built{false};
  std::unordered_map<int32_t, RtPlusType> rows_by_code;
  std::unordered_map<std::string, int32_t> ids_by_name;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Null until Build has finished.
const Registry* BuiltRegistry() {
  const Registry& registry = TheRegistry();
  return registry.built.load(std::memory_order_acquire) ? &registry : nullptr;
}

std::string Fold(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

const RtPlusType* FindRow(int32_t code) {
  const Registry* registry = BuiltRegistry();
  if (registry == nullptr) return nullptr;
  const auto found = registry->rows_by_code.find(code);
  return found == registry->rows_by_code.end() ? nullptr : &found->second;
}

}  // namespace

bool CMetadataFieldRegistry::Build() {
  Registry& registry = TheRegistry();
  std::call_once(registry.once, [&registry] {
    for (const RtPlusType& row : RtPlusTypeTable()) {
      registry.rows_by_code[row.code] = row;
      char digits[16];
      std::snprintf(digits, sizeof digits, "%02d", static_cast<int>(row.code));
      registry.ids_by_name[digits] = row.code;
      for (std::string_view name : {row.rtplus_name, row.field_name, row.id3_frame})
        if (!name.empty()) registry.ids_by_name[Fold(name)] = row.code;
    }
    registry.built.store(true, std::memory_order_release);
  });
  return true;
}

int32_t CMetadataFieldRegistry::FindId(std::string_view name) {
  const Registry* registry = BuiltRegistry();
  if (registry == nullptr) return -1;
  const auto found = registry->ids_by_name.find(Fold(name));
  return found == registry->ids_by_name.end() ? -1 : found->second;
}

std::string CMetadataFieldRegistry::ClassName(int32_t code) {
  const RtPlusType* row = FindRow(code);
  return row == nullptr ? std::string() : std::string(row->rtplus_name);
}

std::string CMetadataFieldRegistry::Id3Frame(int32_t code) {
  const RtPlusType* row = FindRow(code);
  return row == nullptr ? std::string() : std::string(row->id3_frame);
}

size_t CMetadataFieldRegistry::KeyCount() {
  const Registry* registry = BuiltRegistry();
  return registry == nullptr ? 0 : registry->ids_by_name.size();
}

}  // namespace brelvox
