// Preset names and the names of their files.
#pragma once

#include <filesystem>
#include <string_view>

namespace brelvox {

// The extension of preset files.
inline constexpr std::string_view kPresetExtension = ".pst";

// The stored file name of fileName (a preset name followed by ".pst", UTF-8):
// every "/", "\" and ":" replaced by U+2215, U+2216 and U+2236. A name that
// is not one file name (an empty preset name, invalid UTF-8, a NUL byte)
// logs ERROR "Trying to save file with path <path>" and gives an empty path.
std::filesystem::path PresetFileName(std::string_view fileName);
// PresetFileName of presetName + ".pst".
std::filesystem::path PresetFileNameOf(std::string_view presetName);
// Whether presetName is stored as fileStem + ".pst" (PresetFileNameOf gives
// that file), compared in place without building the name.
bool PresetNameHasFileStem(std::string_view presetName, std::string_view fileStem);

}  // namespace brelvox
