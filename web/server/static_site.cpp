/*
 * Unpacks a zip archive linked into the binary into an in-memory tree and answers HTTP requests
 * from it. AddStaticWebsite takes the tree, which is built on first use, and SetupFiles sorts its
 * paths and passes one handler per file to the router's callback. Each handler keeps a pointer
 * into the tree, so requests read the file content in place without going back to the archive.
 * ServeFile picks the content type from the extension, lets ParseRanges read the Range header, and
 * builds a whole, partial or refused answer.
 */
#include "web/server/static_site.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/no_destructor.h"
#include "web/server/text_view.h"
#include "web/server/web_crypto.h"

// The archive's bytes, embedded by site_archive.S.
extern "C" const unsigned char brelvox_site_archive_begin[];
extern "C" const unsigned char brelvox_site_archive_end[];

namespace brelvox::web {
namespace {

std::string ZipErrorText(zip_error_t* error) { return zip_error_strerror(error); }

// Closes without writing anything back. It also releases the zip source, which the archive owns
// once it has been opened from it.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The extension of path: from the last "." after the last "/", or empty.
std::string_view Extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "v1.2/readme" has no extension, while
  // "v1.2/a.css" gives ".css".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot);
}

// Orders paths as a depth-first walk that visits each directory's names in
// lexical order: "/" sorts before every other byte.
bool WalkOrder(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    // Plain byte order would put "a-b" before "a/b", because "-" is a smaller byte than "/".
    // Ranking "/" lowest keeps everything below directory "a" together, ahead of "a-b" and
    // "a.css".
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    // Compared as unsigned, so that bytes above 127 sort after ASCII whether or not char is
    // signed.
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// A stretch of a file's bytes. ParseRanges only stores ranges with a length of at least 1 that end
// within the file, and ContentRange relies on that when it subtracts 1.
struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
  std::string ContentRange(uint64_t size) const {
    // The header names the last byte, not the one after it: start 800 and length 200 of 1000 bytes
    // give "bytes 800-999/1000".
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(size);
  }
};

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Accepts digits only: from_chars takes no sign or leading blank for an unsigned type, the end
// check refuses trailing text as in "12a", and a value beyond 64 bits comes back as an error.
std::optional<uint64_t> ParseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

enum class RangeOutcome { kNone, kRanges, kInvalid, kNoOverlap };

// Reads a "Range" header against a file of size bytes.
RangeOutcome ParseRanges(std::string_view header, uint64_t size, std::vector<ByteRange>& ranges) {
  constexpr std::string_view kPrefix = "bytes=";
  // An absent header reads as empty text and is no range request at all, unlike a header with
  // another unit, which is invalid.
  if (header.empty()) return RangeOutcome::kNone;
  if (!header.starts_with(kPrefix)) return RangeOutcome::kInvalid;
  header.remove_prefix(kPrefix.size());
  // Remembers that some range was well formed but had no bytes in the file. It decides the outcome
  // only when no other range could be used.
  bool noOverlap = false;
  while (true) {
    const size_t comma = header.find(',');
    const std::string_view spec = TrimBlanks(header.substr(0, comma));
    // Empty list items are skipped, so "bytes=0-9,,20-29" has two ranges and "bytes=," has none
    // and yields kNone.
    if (!spec.empty()) {
      const size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return RangeOutcome::kInvalid;
      const std::string_view first = TrimBlanks(spec.substr(0, dash));
      const std::string_view last = TrimBlanks(spec.substr(dash + 1));
      ByteRange range;
      if (first.empty()) {  // the last n bytes
        const auto n = ParseDecimal(last);
        // A lone "-" ends here too, since ParseDecimal refuses empty text.
        if (!n) return RangeOutcome::kInvalid;
        if (*n == 0 || size == 0) {  // no byte to send
          noOverlap = true;
        } else {
          // With 1000 bytes, "-200" gives start 800 and length 200. The minimum keeps "-5000" from
          // wrapping below zero and turns it into the whole file.
          range.start = size - std::min(*n, size);
          range.length = size - range.start;
          ranges.push_back(range);
        }
      } else {
        const auto start = ParseDecimal(first);
        if (!start) return RangeOutcome::kInvalid;
        // For an empty file this holds for every start, so the size - 1 below is reached only when
        // size is at least 1.
        if (*start >= size) {
          noOverlap = true;
        } else {
          range.start = *start;
          if (last.empty()) {
            range.length = size - range.start;
          } else {
            const auto end = ParseDecimal(last);
            if (!end || *end < range.start) return RangeOutcome::kInvalid;
            // The end is inclusive and is cut to the last byte: "900-1999" of 1000 bytes becomes
            // 999 - 900 + 1 = 100 bytes.
            range.length = std::min(*end, size - 1) - range.start + 1;
          }
          ranges.push_back(range);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  // One usable range is enough: for 1000 bytes, "bytes=5000-,0-9" drops the first item and returns
  // kRanges with the second.
  if (noOverlap && ranges.empty()) return RangeOutcome::kNoOverlap;
  return ranges.empty() ? RangeOutcome::kNone : RangeOutcome::kRanges;
}

std::string MultipartBoundary() {
  // Random, because the file content is not searched for the boundary; a predictable one could
  // also occur inside a part.
  return Hex(RandomBytes(30));
}

}  // namespace

ZipTree Raw_Zip_to_fs(std::string_view bytes) {
  ZipTree tree;
  zip_error_t error;
  // libzip takes no bytes for a new, empty archive; here they are no archive.
  if (bytes.empty()) {
    // Only the error text is needed, so the error is built by hand and libzip is never asked to
    // open anything.
    zip_error_init_with_code(&error, ZIP_ER_NOZIP);
    tree.error = ZipErrorText(&error);
    zip_error_fini(&error);
    return tree;
  }
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. The source reads straight from bytes, which must
  // therefore stay valid until the archive is closed.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    tree.error = ZipErrorText(&error);
    zip_error_fini(&error);
    return tree;
  }
  // ZIP_CHECKCONS adds consistency checks on the archive's structure, so a damaged archive can
  // fail here instead of at some later entry.
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    // A failed open leaves the source with the caller, whereas a successful one passes it to the
    // archive. Freeing it after success would release it twice.
    zip_source_free(source);
    tree.error = ZipErrorText(&error);
    zip_error_fini(&error);
    return tree;
  }
  zip_error_fini(&error);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    // libzip marks in valid which fields it filled in; name and size may be read only when their
    // bits are set.
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
        !(stat.valid & ZIP_STAT_SIZE)) {
      tree.error = std::string("entry ") + std::to_string(i) + ": " + zip_strerror(archive.get());
      return tree;
    }
    const std::string name = stat.name;
    if (name.empty() || name.back() == '/') continue;  // a directory
    // Declared inside the loop, so each entry is closed before the next one opens and before the
    // archive itself goes away.
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), index, 0));
    if (!file) {
      tree.error = name + ": " + zip_strerror(archive.get());
      return tree;
    }
    SiteFile entry;
    entry.content.resize(stat.size);
    const zip_int64_t read = zip_fread(file.get(), entry.content.data(), stat.size);
    // The content was already sized from the directory data, so a shorter read would leave zero
    // bytes at its end.
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
      tree.error = name + ": " + (read < 0 ? zip_file_strerror(file.get()) : "short read");
      return tree;
    }
    // The CRC is checked once the end of the entry has been read.
    char extra;
    if (zip_fread(file.get(), &extra, 1) != 0) {
      tree.error = name + ": " + zip_file_strerror(file.get());
      return tree;
    }
    // If a name occurs twice, the later entry replaces the earlier one.
    tree.files.insert_or_assign(name, std::move(entry));
  }
  return tree;
}

std::string_view EmbeddedSiteArchive() {
  return {reinterpret_cast<const char*>(brelvox_site_archive_begin),
          static_cast<size_t>(brelvox_site_archive_end - brelvox_site_archive_begin)};
}

const FileTree& EmbeddedSiteTree() {
  // Initialisation of a local static runs once even with concurrent first callers. If it throws,
  // the static stays unset and the next call tries again.
  static NoDestructor<FileTree> tree([] {
    ZipTree read = Raw_Zip_to_fs(EmbeddedSiteArchive());
    if (!read.error.empty()) throw std::runtime_error("The embedded web site cannot be read: " + read.error);
    // The move is spelled out because a member of a local object is not moved implicitly on
    // return; without it the whole tree would be copied.
    return std::move(read.files);
  }());
  return *tree;
}

void FilterRemoveHTML(FilesOptions& options) { options.flags |= kFilterRemoveHTML; }

std::string SetupFiles(const RouteGroup& group, const FileTree& tree, std::string_view root,
                       std::initializer_list<FilesOption> options) {
  FilesOptions settings;
  for (const auto& option : options) option(settings);
  // "css/" and "css" mean the same root, and "/" becomes empty, which selects the whole tree.
  if (root.ends_with('/')) root.remove_suffix(1);
  // The trailing slash keeps root "css" from also taking in "css2/a.css".
  const std::string prefix = std::string(root) + "/";
  const bool whole = root == "." || root.empty();

  std::vector<const FileTree::value_type*> walk;
  for (const auto& entry : tree) {
    if (whole || entry.first.starts_with(prefix)) walk.push_back(&entry);
  }
  // This check comes before filtering: a root holding nothing but filtered files succeeds with no
  // routes, and so does an empty tree taken whole.
  if (walk.empty() && !whole) return "root directory " + std::string(root) + " not found in the site";
  std::sort(walk.begin(), walk.end(), [](const auto* a, const auto* b) { return WalkOrder(a->first, b->first); });

  for (const auto* entry : walk) {
    std::string_view path = entry->first;
    // The comparison is exact and covers ".html" alone; a ".htm" file still gets a route.
    if ((settings.flags & kFilterRemoveHTML) && Extension(path) == ".html") continue;
    if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
    const SiteFile* file = &entry->second;
    const std::string name(path);
    // The handler owns its copy of the name but only points at the file. Map entries keep their
    // address when others are added, so the pointer holds as long as the entry stays in the tree.
    group("/" + name, [file, name](const Request& request) { return ServeFile(request, *file, name); });
  }
  return {};
}

void AddStaticWebsite(const RouteGroup& group) {
  const std::string error = SetupFiles(group, EmbeddedSiteTree(), ".", {FilterRemoveHTML});
  if (!error.empty()) throw std::runtime_error("The embedded web site cannot be routed: " + error);
}

std::string_view ContentTypeOf(std::string_view path) {
  static constexpr struct {
    std::string_view extension, type;
  } kTypes[] = {
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
      {".xsl", "application/xslt+xml"},
      {".xslt", "application/xslt+xml"},
  };
  const std::string_view extension = Extension(path);
  for (const auto& entry : kTypes) {
    // Equal lengths are required first, because std::equal below reads as many characters from the
    // table entry as the extension has.
    if (entry.extension.size() != extension.size()) continue;
    // Only the path's side is lowered, so table entries must be in lower case: ".PNG" matches
    // ".png".
    if (std::equal(extension.begin(), extension.end(), entry.extension.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; })) {
      return entry.type;
    }
  }
  return "application/octet-stream";
}

Response ServeFile(const Request& request, const SiteFile& file, std::string_view path) {
  Response response(http::status::ok, request.version());
  const std::string_view type = ContentTypeOf(path);
  const uint64_t size = file.content.size();
  const bool head = request.method() == http::verb::head;

  std::vector<ByteRange> ranges;
  RangeOutcome outcome = RangeOutcome::kNone;
  if (request.find(http::field::if_range) == request.end()) {
    // Without a Range header the lookup gives an empty view, and the outcome stays kNone.
    outcome = ParseRanges(StdView(request[http::field::range]), size, ranges);
  }
  if (outcome == RangeOutcome::kInvalid || outcome == RangeOutcome::kNoOverlap) {
    response.result(http::status::range_not_satisfiable);
    if (outcome == RangeOutcome::kNoOverlap) response.set(http::field::content_range, "bytes */" + std::to_string(size));
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = outcome == RangeOutcome::kNoOverlap ? "invalid range: failed to overlap\n" : "invalid range\n";
    // Set before the body is cleared, so that a HEAD reports the length a GET would have.
    response.content_length(response.body().size());
    if (head) response.body().clear();
    return response;
  }
  uint64_t total = 0;
  for (const auto& range : ranges) total += range.length;
  // Overlapping ranges can add up to more than the file: "0-999,0-0" of 1000 bytes makes 1001.
  // Clearing the list leads to the plain 200 answer below.
  if (total > size) ranges.clear();  // asks for more than the file: send it whole

  response.set(http::field::accept_ranges, "bytes");
  if (ranges.size() == 1) {
    response.result(http::status::partial_content);
    response.set(http::field::content_type, BeastView(type));
    response.set(http::field::content_range, ranges[0].ContentRange(size));
    if (!head) response.body() = file.content.substr(ranges[0].start, ranges[0].length);
    response.content_length(ranges[0].length);
  } else if (ranges.size() > 1) {
    const std::string boundary = MultipartBoundary();
    response.result(http::status::partial_content);
    response.set(http::field::content_type, "multipart/byteranges; boundary=" + boundary);
    // Built for a HEAD as well, since the length of the multipart body, with its boundaries and
    // part headers, is known only once it is assembled.
    std::string body;
    for (size_t i = 0; i < ranges.size(); ++i) {
      // The line break before a boundary belongs to the boundary and not to the part's content, so
      // the first one goes without.
      body += i == 0 ? "--" : "\r\n--";
      body += boundary;
      body += "\r\nContent-Range: " + ranges[i].ContentRange(size) + "\r\nContent-Type: ";
      body += type;
      body += "\r\n\r\n";
      body.append(file.content, ranges[i].start, ranges[i].length);
    }
    body += "\r\n--" + boundary + "--\r\n";
    response.content_length(body.size());
    if (!head) response.body() = std::move(body);
  } else {
    response.set(http::field::content_type, BeastView(type));
    if (!head) response.body() = file.content;
    response.content_length(size);
  }
  return response;
}

}  // namespace brelvox::web
