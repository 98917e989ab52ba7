// The download routes of preset exports: a stored export payload becomes one
// preset file or a zip archive of several.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "web/server/api/export_store.h"
#include "web/server/router.h"

namespace brelvox::web::api {

// What the processing side said about its presets.
struct PresetSettings {
  bool use_presets = true;
  std::string preset_extension;
};

struct PresetDownloadSource {
  std::function<PresetSettings()> settings;
  ExportStore* store = nullptr;
  // The time whose local date names an archive and dates its entries.
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

// The value of a Content-Disposition header offering the file under `name`:
// the name in quotes when it is plain printable ASCII, else an ASCII stand-in
// and the exact name percent-encoded.
std::string AttachmentDisposition(std::string_view name);
// An archive entry name that stays in the extraction folder: "/" and "\"
// become their lookalikes, control characters are dropped.
std::string SafeEntryName(std::string_view name);

// A zip archive in memory; none when libzip fails, with the stage in `failure`.
struct ZipEntry {
  std::string name;
  std::string content;
};
std::optional<std::string> BuildZip(const std::vector<ZipEntry>& entries, std::time_t date, std::string* failure);

// Answers "/presetexport/<token>" (factory false) or
// "/presetexportfactory/<token>" (factory true); `path` is the route's tail.
void Presetexport_any(const PresetDownloadSource& source, Context& context, std::string_view path, bool factory);

}  // namespace brelvox::web::api
