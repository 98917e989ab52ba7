// The file name of a preset: its name with the three characters a file name
// cannot hold replaced by look-alikes.
#include "presets/preset_file_name.h"

#include <string>

#include "core/log.h"
#include "core/text.h"

namespace brelvox {

namespace {

// "/", "\" and ":" and what stands for them.
constexpr struct {
  char from;
  std::string_view to;
} kLookAlikes[] = {
    {'/', "\xE2\x88\x95"},   // U+2215 DIVISION SLASH
    {'\\', "\xE2\x88\x96"},  // U+2216 SET MINUS
    {':', "\xE2\x88\xB6"},   // U+2236 RATIO
};

// What the character c of a name (a reference into it) is stored as.
std::string_view StoredForm(const char& c) {
  for (const auto& lookAlike : kLookAlikes)
    if (c == lookAlike.from) return lookAlike.to;
  return {&c, 1};
}

}  // namespace

std::filesystem::path PresetFileName(std::string_view fileName) {
  std::string stored;
  stored.reserve(fileName.size());
  for (const char& c : fileName) stored.append(StoredForm(c));
  std::filesystem::path path(stored);
  // A name the file system cannot hold as one file, and the empty preset
  // name (".pst" alone is never listed), name no preset file.
  const bool usable = !stored.empty() && stored != kPresetExtension && stored != "." && stored != ".." &&
                      stored.find('\0') == std::string::npos && IsWellFormedUtf8(stored) &&
                      !path.has_root_path() && !path.has_parent_path() && path.has_filename();
  if (!usable) {
    BVX_LOG(kError) << "Trying to save file with path " << SanitizeUtf8(stored);
    return {};
  }
  return path.filename();
}

std::filesystem::path PresetFileNameOf(std::string_view presetName) {
  std::string fileName(presetName);
  fileName.append(kPresetExtension);
  return PresetFileName(fileName);
}

bool PresetNameHasFileStem(std::string_view presetName, std::string_view fileStem) {
  for (const char& c : presetName) {
    const std::string_view expected = StoredForm(c);
    if (!fileStem.starts_with(expected)) return false;
    fileStem.remove_prefix(expected.size());
  }
  return fileStem.empty();
}

}  // namespace brelvox
