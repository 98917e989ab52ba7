// The web site the library carries: the packed archive, the in-memory file
// tree made from it, the routes of its files and the answer of one file.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/server/http_types.h"

namespace brelvox::web {

// One file of the tree. No modification time is kept.
struct SiteFile {
  std::string content;
  uint32_t mode = 0777;
};

// Path as stored in the archive ("/"-separated, no leading "/") to file;
// directories exist implicitly.
using FileTree = std::map<std::string, SiteFile, std::less<>>;

struct ZipTree {
  FileTree files;     // the entries read, all of them when error is empty
  std::string error;  // empty on success
};

// The zip archive in bytes as a file tree. Entries are read in archive order;
// a failure keeps the entries read before it. Directory entries add nothing.
ZipTree Raw_Zip_to_fs(std::string_view archive);

// The bytes of the archive packed from web/site/ at build time.
std::string_view EmbeddedSiteArchive();

// The tree of the embedded archive, made on the first call in the process
// and shared by every server afterwards. A failure is a fault of the program
// (the archive is part of it) and throws std::runtime_error.
const FileTree& EmbeddedSiteTree();

// Bits of FilesOptions::flags.
using FilterFlag = uint32_t;
inline constexpr FilterFlag kFilterRemoveHTML = 1;  // leave out ".html" files

struct FilesOptions {
  FilterFlag flags = 0;
  std::vector<std::string> ignoreext;  // no option fills these, the walk ignores them
  std::vector<std::string> ignoredir;
};

using FilesOption = std::function<void(FilesOptions&)>;

// The option that leaves HTML files out (their pages are templates).
void FilterRemoveHTML(FilesOptions& options);

// The answer of one file to a GET or HEAD request.
using StaticHandler = std::function<Response(const Request&)>;
// Registers handler for GET and HEAD at path; the server's router supplies it.
using RouteGroup = std::function<void(const std::string& path, StaticHandler handler)>;

// Registers a route at "/" + path for every file of tree under root ("."
// for the whole tree), in depth-first lexical order, with root's prefix
// taken off the path. The tree must outlive the routes. Returns an error
// text (root names nothing in the tree), empty on success.
std::string SetupFiles(const RouteGroup& group, const FileTree& tree, std::string_view root,
                       std::initializer_list<FilesOption> options = {});

// SetupFiles of the embedded tree at root "." without the HTML files.
// Throws std::runtime_error when the embedded archive cannot be read.
void AddStaticWebsite(const RouteGroup& group);

// The content type of a file by its extension.
std::string_view ContentTypeOf(std::string_view path);

// The answer of file to request: 200 with the whole file, 206 with one byte
// range or several as multipart/byteranges, 416 for a range outside it; a
// HEAD gets the headers of the GET with an empty body (Content-Length
// stays that of the GET, so the writer must not recompute it). An If-Range
// header always gives the whole file: no validator is known here.
Response ServeFile(const Request& request, const SiteFile& file, std::string_view path);

}  // namespace brelvox::web
