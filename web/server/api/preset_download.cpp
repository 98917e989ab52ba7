/*
 * Turns a stored export payload into a download: one preset goes out as its own file, several as a
 * zip archive built in memory. Presetexport_any drives the rest: it fetches the payload by its
 * token, checks its shape, names the files and fills the response. Some faults are answered as 404
 * with plain text, while a malformed preset throws std::runtime_error to the caller. BuildZip
 * reports failure by an empty result and a stage name, which the route turns into a message.
 */
#include "web/server/api/preset_download.h"

#include <zip.h>

#include <cstdio>
#include <memory>
#include <set>
#include <stdexcept>

#include "web/server/json/json_writer.h"

namespace brelvox::web::api {
namespace {

// Bytes are taken as unsigned so that those of UTF-8 sequences compare above 0x7e. The quote and
// the backslash are excluded because they would end or escape the quoted header value. An empty
// name counts as plain.
bool PlainName(std::string_view name) {
  for (unsigned char c : name)
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  return true;
}

// The characters an extended header parameter may carry unescaped; "%", "'" and "*" are not among
// them because they have a meaning of their own in that syntax.
bool AttrChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The pointer leads into `object` and holds as long as that value is not changed. Null stands for
// a missing member and for a non-object alike.
const JsonValue* Member(const JsonValue& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  auto found = object.FindMember(name);
  return found == object.MemberEnd() ? nullptr : &found->value;
}

std::string Text(const JsonValue& value) { return std::string(value.GetString(), value.GetStringLength()); }

// The preset object as its file holds it; a value JSON cannot write is a
// fault of the request.
std::string PresetText(const JsonValue& preset) {
  std::optional<std::string> text = WriteJson(preset);
  if (!text) throw std::runtime_error("preset export holds a number JSON cannot write");
  return std::move(*text);
}

// With presetinfo the name comes from there: "Loud" and extension "abc" give "Loud.abc", or
// "FACTORY-Loud.abc" for a factory preset. A factory preset without presetinfo uses its top-level
// name and gives "Loud.pst".
std::string FileName(const JsonValue& preset, bool factory, const std::string& extension) {
  if (!preset.IsObject()) throw std::runtime_error("preset export: a preset is not an object");
  const JsonValue* info = Member(preset, "presetinfo");
  if (factory && info == nullptr) {
    const JsonValue* name = Member(preset, "name");
    if (name == nullptr || !name->IsString()) throw std::runtime_error("preset export: preset name is not text");
    return Text(*name) + ".pst";
  }
  if (info == nullptr || !info->IsObject())
    throw std::runtime_error("preset export: presetinfo is missing or not an object");
  const JsonValue* name = Member(*info, "name");
  if (name == nullptr || !name->IsString()) throw std::runtime_error("preset export: preset name is not text");
  return (factory ? "FACTORY-" : "") + Text(*name) + "." + extension;
}

std::string LocalDate(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

struct ZipSourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};

}  // namespace

// For "Tür.pst" the bytes C3 BC become one "_" in the ASCII form, "T_r.pst", and "%C3%BC" in the
// extended form, "T%C3%BCr.pst".
std::string AttachmentDisposition(std::string_view name) {
  if (PlainName(name)) return "attachment; filename=\"" + std::string(name) + "\"";
  std::string ascii;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if ((c & 0xc0) == 0x80) continue;  // continuation of a character already replaced
    ascii += (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
  }
  std::string encoded;
  for (unsigned char c : name) {
    if (AttrChar(c)) {
      encoded += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

// Works byte by byte; bytes from 0x80 up pass unchanged, which keeps UTF-8 intact. Different
// inputs can give the same result, and control characters alone give an empty one, so the caller
// has to keep names apart itself.
std::string SafeEntryName(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '/') {
      out += "\u2215";
    } else if (c == '\\') {
      out += "\u2216";
    } else if (c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<std::string> BuildZip(const std::vector<ZipEntry>& entries, std::time_t date, std::string* failure) {
  auto fail = [failure](const char* stage) -> std::optional<std::string> {
    if (failure) *failure = stage;
    return std::nullopt;
  };
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, ZipSourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  zip_error_fini(&error);
  if (!buffer) return fail("create");
  zip_error_init(&error);
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (archive == nullptr) return fail("create");
  // The archive took over the reference when it was opened, and zip_close drops it; without this
  // extra one the finished bytes would be freed before they can be read back.
  zip_source_keep(buffer.get());  // the archive's close releases its own reference
  for (const ZipEntry& entry : entries) {
    // The last argument 0 leaves the data with its owner: libzip reads it during zip_close, so the
    // strings in `entries` must stay unchanged until then.
    zip_source_t* data = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    // ZIP_FL_OVERWRITE lets a later entry replace an earlier one of the same name, so names must
    // differ for each entry to survive. Once added, `data` belongs to the archive; after a failed
    // add it still has to be freed here.
    const zip_int64_t index =
        data == nullptr ? -1 : zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      if (data != nullptr) zip_source_free(data);
      zip_discard(archive);
      return fail("create");
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 0) != 0 || zip_file_set_mtime(archive, i, date, 0) != 0) {
      zip_discard(archive);
      return fail("write");
    }
  }
  // Compression and writing happen in this call. A failed close leaves the archive allocated,
  // hence the discard.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return fail("close");
  }
  zip_stat_t stat;
  if (zip_source_stat(buffer.get(), &stat) != 0 || zip_source_open(buffer.get()) != 0) return fail("close");
  std::string bytes(static_cast<size_t>(stat.size), '\0');
  const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), bytes.size());
  zip_source_close(buffer.get());
  // A short read is a failure too, so no truncated archive is returned.
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) return fail("close");
  return bytes;
}

void Presetexport_any(const PresetDownloadSource& source, Context& context, std::string_view path, bool factory) {
  const PresetSettings settings = source.settings();
  if (!settings.use_presets) return context.PlainText(http::status::not_found, "Not allowed, no preset management");
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::optional<JsonValue> payload = source.store->take(std::string(path));
  if (!payload) return context.PlainText(http::status::not_found, "Internal error, preset not found");
  if (!payload->IsObject()) throw std::runtime_error("preset export payload is not an object");
  const JsonValue* presets = Member(*payload, "presets");
  if (presets == nullptr || !presets->IsObject())
    return context.PlainText(http::status::not_found, "Internal error, bad json structure (1)");
  if (presets->MemberCount() == 0)
    return context.PlainText(http::status::not_found, "Internal error, no preset in json structure");

  Response& response = context.response;
  if (presets->MemberCount() == 1) {
    const JsonValue& preset = presets->MemberBegin()->value;
    // Name and body are made before the response is touched, since either call can throw.
    const std::string name = FileName(preset, factory, settings.preset_extension);
    std::string body = PresetText(preset);
    response.result(http::status::ok);
    response.set(http::field::content_type, "application/octet-stream");
    response.set(http::field::content_disposition, AttachmentDisposition(name));
    response.body() = std::move(body);
    return;
  }

  const JsonValue* processor = Member(*payload, "processor");
  if (processor == nullptr || !processor->IsString())
    return context.PlainText(http::status::not_found, "Internal error, processor name not found)");
  // Read once, so that the archive's name and its entries carry the same time.
  const std::time_t now = source.now();
  const std::string archive_name = std::string(factory ? "presetfactory-export-" : "preset-export-") +
                                   Text(*processor) + "-" + LocalDate(now) + ".zip";
  std::vector<ZipEntry> entries;
  // Keys that come out as the same entry name each keep an entry: the later
  // ones are numbered, so none takes another preset's name.
  std::set<std::string> taken;
  for (auto member = presets->MemberBegin(); member != presets->MemberEnd(); ++member) {
    if (!member->value.IsObject()) throw std::runtime_error("preset export: a preset is not an object");
    const std::string suffix = factory ? ".pst" : "." + settings.preset_extension;
    // Inside an archive the name comes from the member's key, not from presetinfo as for a single
    // file.
    const std::string stem = SafeEntryName(Text(member->name));
    std::string name = stem + suffix;
    // Two keys that both give "Loud" with suffix ".pst" become "Loud.pst" and "Loud(1).pst"; a
    // later key "Loud(1)" finds its name taken and becomes "Loud(1)(1).pst".
    for (int counter = 1; !taken.insert(name).second; ++counter)
      name = stem + "(" + std::to_string(counter) + ")" + suffix;
    entries.push_back({std::move(name), PresetText(member->value) + "\n"});
  }
  std::string failure;
  std::optional<std::string> archive = BuildZip(entries, now, &failure);
  if (!archive) {
    const char* text = failure == "write"   ? "Internal error, failed to write preset in zip"
                       : failure == "close" ? "Internal error, failed to close zip"
                                            : "Internal error, failed to create preset in zip";
    return context.PlainText(http::status::not_found, text);
  }
  response.result(http::status::ok);
  response.set(http::field::content_type, "application/zip");
  response.set(http::field::content_disposition, AttachmentDisposition(archive_name));
  response.body() = std::move(*archive);
}

}  // namespace brelvox::web::api
