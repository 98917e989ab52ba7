/*
 * These tests follow the website's files from the packer to the routes: directories are packed
 * into a zip, Raw_Zip_to_fs reads a zip into a file tree, and SetupFiles turns the tree into one
 * handler per path. The first tests use small archives written with libzip, including damaged
 * ones. The EmbeddedSite tests compare the archive built into the library with the source
 * directories and run the packer program itself. Paths and settings for those come from BRELVOX_
 * macros given at build time, so they need the source tree and the packer on the machine that runs
 * them.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "web/server/static_site.h"

namespace brelvox::web {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for the length of a scope and deletes it with all its contents at the
// end, so anything needed later must be read out before that.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "brelvox-site-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, which is why the pattern is a writable
    // string and not a literal.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // With an error code remove_all reports a failure instead of throwing it, which a destructor
    // must not let out.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode keeps the bytes unchanged. A file that can't be opened reads as an empty string,
// with no error raised.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& content) {
  // Parent directories are created as needed, so callers can write "lib/b.js" straight away. The
  // stream is a temporary, so the file is flushed and closed when the next statement ends.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string Sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    // The high half of each byte comes first, so a byte 0x5a is written "5a".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

// One file to be put into a test archive; stored keeps its bytes as they are, so that the archive
// holds them literally.
struct FixtureEntry {
  std::string name;
  std::string content;
  bool stored;  // else deflated
};

// A zip archive written by libzip, as bytes.
std::string MakeZip(const std::vector<FixtureEntry>& entries, bool withDirectory = false) {
  TempDir dir;
  const std::string path = (dir.path() / "fixture.zip").string();
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  if (withDirectory) {
    // The directory is added before the files and so takes index 0; any files then start at index
    // 1.
    EXPECT_GE(zip_dir_add(archive, "dir", 0), 0);
  }
  for (const auto& entry : entries) {
    // The final 0 leaves the buffer with the caller: libzip only keeps the pointer and reads the
    // data during zip_close, so the entries must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, 0);
    EXPECT_GE(index, 0);
    EXPECT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                       entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0),
              0);
  }
  // Nothing is written to disk before this call; the file can be read back only after it.
  EXPECT_EQ(zip_close(archive), 0);
  return ReadFile(path);
}

// Offset of the data of the index-th entry, read from its local header.
size_t EntryDataOffset(const std::string& zip, int index) {
  // Counts local header signatures from the start, stepping 4 bytes past each one found. The entry
  // must exist, as the search result isn't checked, and a signature occurring inside an entry's
  // data would be counted too.
  size_t at = 0;
  for (int i = 0;; ++i) {
    at = zip.find("PK\x03\x04", i == 0 ? 0 : at + 4);
    if (i == index) break;
  }
  // Zip numbers are little-endian: the low byte comes first. The casts to unsigned char keep bytes
  // above 127 from turning negative.
  const auto u16 = [&](size_t p) {
    return static_cast<size_t>(static_cast<unsigned char>(zip[p])) |
           static_cast<size_t>(static_cast<unsigned char>(zip[p + 1])) << 8;
  };
  // A local header has 30 fixed bytes, followed by the name and the extra field, whose lengths
  // stand at offsets 26 and 28. For "dir/app.js" with no extra field the data starts 30 + 10 = 40
  // bytes after the signature.
  return at + 30 + u16(at + 26) + u16(at + 28);
}

// 200 nearly equal lines deflate to far less than their size, which the size check on the archive
// relies on.
std::string Compressible() {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "function line" + std::to_string(i) + "() { return " + std::to_string(i) + "; }\n";
  return text;
}

// The order matters: the corruption test addresses entries by index, and others take entry 0 as
// the deflated script. The list is static, so references to it, and the buffers given to libzip,
// stay valid.
const std::vector<FixtureEntry>& Fixture() {
  static const std::vector<FixtureEntry> entries = {
      {"dir/app.js", Compressible(), false},
      {"plain.txt", "stored bytes, kept as they are", true},
      {"x.html", "<html><body>page</body></html>", false},
  };
  return entries;
}

TEST(SiteArchive, StoredAndDeflatedEntriesReadBack) {
  const std::string zip = MakeZip(Fixture(), /*withDirectory=*/true);
  const ZipTree tree = Raw_Zip_to_fs(zip);
  ASSERT_EQ(tree.error, "");
  ASSERT_EQ(tree.files.size(), 3u);  // the directory entry adds nothing
  for (const auto& entry : Fixture()) {
    ASSERT_TRUE(tree.files.contains(entry.name)) << entry.name;
    EXPECT_EQ(tree.files.at(entry.name).content, entry.content) << entry.name;
    EXPECT_EQ(tree.files.at(entry.name).mode, 0777u);
  }
  // The deflated entry really was compressed.
  EXPECT_LT(zip.size(), Fixture()[0].content.size());
}

// Reading stops at the first bad entry and keeps those before it, together with an error. Damage
// in entry 1 therefore leaves one file, damage in entry 0 none, and an archive whose end record is
// incomplete gives none at all. A caller must check the error and not just look for files.
TEST(SiteArchive, CorruptArchivesFail) {
  const std::string good = MakeZip(Fixture());
  auto flipped = [&](int entry, size_t into) {
    std::string bytes = good;
    // XOR with a nonzero value is sure to change the byte. In the stored entry the length stays
    // right and the data has no structure to break, so only the checksum can reveal the change.
    bytes[EntryDataOffset(good, entry) + into] ^= 0x55;
    return bytes;
  };
  const struct {
    const char* what;
    std::string bytes;
    size_t keptEntries;
  } cases[] = {
      {"not an archive", "just some text, no zip at all", 0},
      {"empty", "", 0},
      {"end record cut off", good.substr(0, good.size() - 10), 0},
      {"deflated data changed", flipped(0, 20), 0},
      {"stored data changed", flipped(1, 3), 1},
  };
  for (const auto& c : cases) {
    const ZipTree tree = Raw_Zip_to_fs(c.bytes);
    EXPECT_NE(tree.error, "") << c.what;
    EXPECT_EQ(tree.files.size(), c.keptEntries) << c.what;
  }
}

// Collects the paths in the order SetupFiles registers them and drops the handlers; the error text
// is passed on only when asked for.
std::vector<std::string> Routes(const FileTree& tree, std::string_view root,
                                std::initializer_list<FilesOption> options, std::string* error = nullptr) {
  std::vector<std::string> paths;
  const std::string result = SetupFiles([&](const std::string& path, StaticHandler) { paths.push_back(path); }, tree,
                                        root, options);
  if (error) *error = result;
  return paths;
}

TEST(SiteRoutes, EveryFileButTheFilteredPagesGetsARoute) {
  FileTree tree;
  // Of these seven names the filter drops two, "x.html" and "index.html". It looks at the end of
  // the name only, so "page.html.txt" and "a/e.htm" stay.
  for (const char* name : {"x.html", "a.txt", "a/b.js", "a/c/d.png", "index.html", "page.html.txt", "a/e.htm"}) {
    tree[name].content = name;
  }
  using Paths = std::vector<std::string>;
  // Depth first, names of each directory in lexical order ("a" before "a.txt").
  EXPECT_EQ(Routes(tree, ".", {FilterRemoveHTML}), (Paths{"/a/b.js", "/a/c/d.png", "/a/e.htm", "/a.txt", "/page.html.txt"}));
  EXPECT_EQ(Routes(tree, ".", {}).size(), tree.size());
  // With a root, only files below it get routes, and the root's own name is cut from them:
  // "a/c/d.png" becomes "/c/d.png". A slash at the end of the root makes no difference.
  EXPECT_EQ(Routes(tree, "a", {FilterRemoveHTML}), (Paths{"/b.js", "/c/d.png", "/e.htm"}));
  EXPECT_EQ(Routes(tree, "a/", {FilterRemoveHTML}), (Paths{"/b.js", "/c/d.png", "/e.htm"}));
  std::string error;
  // A root that isn't in the tree registers nothing and returns an error text, whereas success
  // returns an empty string.
  EXPECT_TRUE(Routes(tree, "missing", {}, &error).empty());
  EXPECT_NE(error, "");
}

// The whole way from zip bytes to an answer. The handlers are kept and called after SetupFiles has
// returned, while the tree they were made from is still alive.
TEST(SiteRoutes, ARouteServesItsFile) {
  const ZipTree tree = Raw_Zip_to_fs(MakeZip(Fixture()));
  ASSERT_EQ(tree.error, "");
  std::map<std::string, StaticHandler> routes;
  EXPECT_EQ(SetupFiles([&](const std::string& path, StaticHandler handler) { routes[path] = std::move(handler); },
                       tree.files, ".", {FilterRemoveHTML}),
            "");
  EXPECT_FALSE(routes.contains("/x.html"));
  ASSERT_TRUE(routes.contains("/dir/app.js"));
  Request request(http::verb::get, "/dir/app.js", 11);
  const Response response = routes["/dir/app.js"](request);
  EXPECT_EQ(response.result(), http::status::ok);
  EXPECT_EQ(response[http::field::content_type], "text/javascript; charset=utf-8");
  EXPECT_EQ(response.body(), Fixture()[0].content);
}

// Empty pieces are skipped. For "a::b" the pieces end at 1, 2 and 4: "a" is taken, the empty one
// is dropped, "b" is taken, and start becomes 5, past the size of 4, which ends the loop.
std::vector<std::string> SplitColons(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(':', start), text.size());
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The files the build packs: the site directory of the source tree and the
// laid-out browser libraries, by archive name.
std::map<std::string, std::string> SourceSite() {
  const auto excludes = SplitColons(BRELVOX_SITE_EXCLUDES);
  std::map<std::string, std::string> files;
  for (const auto& input : SplitColons(BRELVOX_SITE_INPUTS)) {
    const fs::path root(input);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      // An exclusion is compared with the full path as the iterator spells it, so it removes that
      // one file and not others of the same name elsewhere.
      if (std::find(excludes.begin(), excludes.end(), entry.path().string()) != excludes.end()) continue;
      // The name is relative to its input directory and uses forward slashes, as in the archive.
      // If two inputs held the same name, the later one would replace the earlier here.
      files[entry.path().lexically_relative(root).generic_string()] = ReadFile(entry.path());
    }
  }
  return files;
}

TEST(EmbeddedSite, HoldsTheSiteDirectoryWithItsCredits) {
  const FileTree& tree = EmbeddedSiteTree();
  const auto source = SourceSite();
  ASSERT_TRUE(source.contains("credits.xml"));
  ASSERT_TRUE(source.contains("credits.xsl"));
  ASSERT_TRUE(source.contains("vendor/jquery/jquery.min.js"));
  EXPECT_FALSE(source.contains("package-lock.json"));
  // Equal sizes, together with every source file being found in the tree below, mean that the two
  // sets of names are the same, with nothing extra embedded.
  ASSERT_EQ(tree.size(), source.size());
  for (const auto& [name, content] : source) {
    ASSERT_TRUE(tree.contains(name)) << name;
    EXPECT_EQ(tree.at(name).content, content) << name;
  }
  std::vector<std::string> routes;
  AddStaticWebsite([&](const std::string& path, StaticHandler) { routes.push_back(path); });
  EXPECT_NE(std::find(routes.begin(), routes.end(), "/credits.xml"), routes.end());
  EXPECT_NE(std::find(routes.begin(), routes.end(), "/credits.xsl"), routes.end());
  for (const auto& route : routes) EXPECT_FALSE(route.ends_with(".html")) << route;
}

// Every rights box of the account page, in each of its forms, carries the
// label of its right.
TEST(EmbeddedSite, AccountPageLabelsTheRights) {
  const std::string& page = EmbeddedSiteTree().at("auth.html").content;
  const std::string box = "type=\"checkbox\" name=\"";
  // A set folds repeats, so a right that appears in several forms with the same label counts once.
  // A form with a different label adds a second pair and the comparison fails.
  std::set<std::pair<std::string, std::string>> labels;
  for (size_t at = page.find(box); at != std::string::npos; at = page.find(box, at + 1)) {
    const size_t name = at + box.size();
    // The name runs to its closing quote and the label from after "> " to "</label>". From
    // name="admin"> Administrator</label> this gives the pair admin and Administrator.
    const size_t text = page.find("> ", name) + 2;
    labels.emplace(page.substr(name, page.find('"', name) - name), page.substr(text, page.find("</label>", text) - text));
  }
  EXPECT_EQ(labels, (std::set<std::pair<std::string, std::string>>{{"admin", "Administrator"},
                                                                    {"loadpreset", "Load preset"},
                                                                    {"viewpreset", "View preset"},
                                                                    {"writepreset", "Write preset"},
                                                                    {"savepreset", "Save preset"},
                                                                    {"selfpassword", "Change own password"}}));
}

// Each argument is put in single quotes for the shell, so paths with spaces work but one
// containing a single quote would not. The result is the packer's exit code, or -1 if it didn't
// end by exiting; its messages are thrown away.
int RunPackSite(const std::vector<std::string>& args) {
  std::string command = BRELVOX_PACK_SITE;
  for (const auto& arg : args) command += " '" + arg + "'";
  command += " 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EmbeddedSite, PackingIsReproducible) {
  // A copy of the site written in another order, with other times and
  // modes, packs to the very bytes the library embeds.
  TempDir dir;
  const fs::path copy = dir.path() / "site";
  const auto source = SourceSite();
  int n = 0;
  // Walking the map backwards creates the files in reverse order, and each one is dated a day
  // earlier than the one before. The time is set last because writing the content would reset it.
  for (auto it = source.rbegin(); it != source.rend(); ++it, ++n) {
    const fs::path file = copy / it->first;
    WriteFile(file, it->second);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * (n + 1)));
  }
  const fs::path first = dir.path() / "first.zip";
  const fs::path second = dir.path() / "second.zip";
  ASSERT_EQ(RunPackSite({first.string(), copy.string()}), 0);
  ASSERT_EQ(RunPackSite({second.string(), copy.string()}), 0);
  // Comparing digests keeps a failure message to two short lines instead of two whole archives.
  const std::string embedded = Sha256(EmbeddedSiteArchive());
  EXPECT_EQ(Sha256(ReadFile(first)), embedded);
  EXPECT_EQ(Sha256(ReadFile(second)), embedded);

  // Entries are deflated and in lexical order.
  const std::string bytes = ReadFile(first);
  zip_error_t error;
  zip_error_init(&error);
  // The source refers to the bytes without copying them, so they must outlive the archive. Once
  // opened, the archive owns the source, and zip_discard releases both.
  zip_source_t* zipSource = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(zipSource, ZIP_RDONLY, &error);
  ASSERT_NE(archive, nullptr);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat), 0);
    // The name belongs to the archive, so it is copied into a string before the archive is
    // discarded.
    names.push_back(stat.name);
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
  }
  zip_discard(archive);
  zip_error_fini(&error);
  // This is plain byte order of the full names, where "." comes before "/": "a.txt" would stand
  // before "a/b.js", the reverse of the order in which routes are registered.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.size(), source.size());
}

// Directories one and three both hold an "a.txt" with different content, so the content read back
// tells which file was packed. The input directory's own name isn't part of the archive name.
TEST(EmbeddedSite, PackerMergesDirectoriesAndRefusesTwoFilesOfOneName) {
  TempDir dir;
  WriteFile(dir.path() / "one" / "a.txt", "first");
  WriteFile(dir.path() / "two" / "lib" / "b.js", "second");
  WriteFile(dir.path() / "three" / "a.txt", "clash");
  const fs::path merged = dir.path() / "merged.zip";
  ASSERT_EQ(RunPackSite({merged.string(), (dir.path() / "one").string(), (dir.path() / "two").string()}), 0);
  const ZipTree tree = Raw_Zip_to_fs(ReadFile(merged));
  ASSERT_EQ(tree.error, "");
  ASSERT_EQ(tree.files.size(), 2u);
  EXPECT_EQ(tree.files.at("a.txt").content, "first");
  EXPECT_EQ(tree.files.at("lib/b.js").content, "second");

  // A file given with -x stays out; the same name in another directory does not.
  const fs::path filtered = dir.path() / "filtered.zip";
  // The exclusion is a full path and comes before the output file and the inputs. With three's
  // "a.txt" left out there is no clash any more, and the run succeeds with one's file.
  ASSERT_EQ(RunPackSite({"-x", (dir.path() / "three" / "a.txt").string(), filtered.string(),
                         (dir.path() / "one").string(), (dir.path() / "three").string()}),
            0);
  const ZipTree kept = Raw_Zip_to_fs(ReadFile(filtered));
  ASSERT_EQ(kept.error, "");
  ASSERT_EQ(kept.files.size(), 1u);
  EXPECT_EQ(kept.files.at("a.txt").content, "first");

  const fs::path clash = dir.path() / "clash.zip";
  // Two files that would get the same archive name make the packer fail with a nonzero exit code,
  // and no output file may be left that a build could take for a finished one.
  EXPECT_NE(RunPackSite({clash.string(), (dir.path() / "one").string(), (dir.path() / "three").string()}), 0);
  EXPECT_FALSE(fs::exists(clash));
}

}  // namespace
}  // namespace brelvox::web
