// The storage in memory, for an instance without a storage directory: texts
// by name, kept until removed or until the storage is destroyed.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "presets/preset_provider.h"

namespace brelvox {

class CPreset_Provider_Memory : public CPreset_Provider {
 public:
  bool IsOk() override { return true; }
  bool Exists(const std::filesystem::path& name) override;
  // False when the name was not stored.
  bool Remove(const std::filesystem::path& name) override;
  // False, changing nothing, when `from` is not stored.
  bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  // A missing name sets LastError 2.
  std::unique_ptr<std::istream> OpenRead(const std::filesystem::path& name, std::ios_base::openmode mode) override;
  // The stream's whole content replaces the stored text when it is destroyed.
  std::unique_ptr<std::ostream> OpenWrite(const std::filesystem::path& name, std::ios_base::openmode mode) override;
  bool CommitFile(const std::filesystem::path& name, std::string_view text, FileAccess access) override;
  // The names in path order.
  std::vector<std::filesystem::path> List() override;
  std::filesystem::path Directory() override { return {}; }

 private:
  std::map<std::filesystem::path, std::string> files_;
};

}  // namespace brelvox
