/*
 * Keeps every text in one ordered map, so reads, writes and listings all work on that map alone.
 * Reading gives a snapshot, while a write stream changes the stored text only when it hands its
 * content over.
 */
#include "presets/provider_memory.h"

#include <cerrno>
#include <sstream>

#include "presets/hand_over_stream.h"

namespace brelvox {

bool CPreset_Provider_Memory::Exists(const std::filesystem::path& name) { return files_.count(name) != 0; }

bool CPreset_Provider_Memory::Remove(const std::filesystem::path& name) { return files_.erase(name) != 0; }

bool CPreset_Provider_Memory::Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!Exists(from)) return false;
  if (from == to) return true;
  // Equal names have returned already; otherwise the Remove below would erase the only entry. A
  // text already stored under the new name is replaced.
  files_[to] = files_[from];
  Remove(from);
  return true;
}

std::unique_ptr<std::istream> CPreset_Provider_Memory::OpenRead(const std::filesystem::path& name,
                                                                std::ios_base::openmode mode) {
  auto found = files_.find(name);
  if (found == files_.end()) {
    SetLastError(ENOENT);
    return nullptr;
  }
  return std::make_unique<std::istringstream>(found->second, mode | std::ios_base::in);
}

std::unique_ptr<std::ostream> CPreset_Provider_Memory::OpenWrite(const std::filesystem::path& name,
                                                                 std::ios_base::openmode mode) {
  // The name exists from the moment of opening, empty if new; an earlier text stays readable until
  // the hand-over. The stream writes into this provider's map, so the provider must outlive it.
  files_.try_emplace(name);
  return std::make_unique<HandOverStream>(mode, [this, name](std::string&& text) { files_[name] = std::move(text); });
}

bool CPreset_Provider_Memory::CommitFile(const std::filesystem::path& name, std::string_view text,
                                         FileAccess /*access*/) {
  files_[name].assign(text);
  return true;
}

std::vector<std::filesystem::path> CPreset_Provider_Memory::List() {
  std::vector<std::filesystem::path> names;
  names.reserve(files_.size());
  for (const auto& [name, text] : files_) names.push_back(name);
  return names;
}

}  // namespace brelvox
