// The storage kept by the host through the callbacks of
// brelvoxa_SetPresetManager: every operation is one or two callbacks, each
// given the name as the host's UTF-16 text and the host's context.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/brelvoxa_types.h"
#include "presets/preset_provider.h"

namespace brelvox {

struct HostPresetCallbacks {
  brelvoxa_preset_read_file readFile = nullptr;
  brelvoxa_preset_release_text releaseFileText = nullptr;  // may be null
  brelvoxa_preset_write_file writeFile = nullptr;
  brelvoxa_preset_file_exists fileExists = nullptr;
  brelvoxa_preset_list_files listFiles = nullptr;
  brelvoxa_preset_release_list releaseFileList = nullptr;
  brelvoxa_preset_remove_file removeFile = nullptr;
  brelvoxa_preset_rename_file renameFile = nullptr;

  // Every callback but releaseFileText is given.
  bool Complete() const;
};

// A name as the host sees it: the path's text with "\" between its parts.
std::u16string HostFileName(const std::filesystem::path& name);
// The path of a host's name ("\" and "/" both separate parts); none for a
// text that is not well-formed UTF-16. Null and "" give the empty path.
std::optional<std::filesystem::path> PathOfHostName(const char16_t* name);

class CPreset_Provider_Custom : public CPreset_Provider {
 public:
  // callbacks must be Complete.
  CPreset_Provider_Custom(const HostPresetCallbacks& callbacks, bool hostReadOnly, void* context);
  // Logs WARN "deleting CPreset_Provider_Custom".
  ~CPreset_Provider_Custom() override;

  // The host's read-only flag or the instance's.
  bool IsReadOnly() override { return hostReadOnly_ || ReadOnlyFlag(); }
  bool IsOk() override { return true; }
  bool Exists(const std::filesystem::path& name) override;
  bool Remove(const std::filesystem::path& name) override;
  bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  // A copy of the host's text; none when readFile gives null.
  std::unique_ptr<std::istream> OpenRead(const std::filesystem::path& name, std::ios_base::openmode mode) override;
  // The text reaches writeFile when the stream is destroyed; its result is
  // not seen. Never none.
  std::unique_ptr<std::ostream> OpenWrite(const std::filesystem::path& name, std::ios_base::openmode mode) override;
  // writeFile("<name>.tmp", text), then renameFile("<name>.tmp", name). A
  // non-zero answer of either fails with EIO; a failed write renames nothing.
  bool CommitFile(const std::filesystem::path& name, std::string_view text, FileAccess access) override;
  // The listed names in the host's order; a null list is empty. Names that
  // are not well-formed UTF-16 are left out.
  std::vector<std::filesystem::path> List() override;
  std::filesystem::path Directory() override { return {}; }

  // What the host gave, handed on to plugins.
  const HostPresetCallbacks& Callbacks() const { return callbacks_; }
  bool HostReadOnly() const { return hostReadOnly_; }
  void* Context() const { return context_; }

 private:
  HostPresetCallbacks callbacks_;
  bool hostReadOnly_;
  void* context_;
};

}  // namespace brelvox
