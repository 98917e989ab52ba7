// Packs the files of the web site into one zip archive that the library embeds.
//   pack_site [-x FILE]... OUTPUT.zip DIRECTORY [DIRECTORY...]
// Every regular file under the directories becomes an entry named by its path
// relative to its directory ("/"-separated), except the files given with -x
// (ones that live beside the site's content but are not part of it). The entries are written in lexical
// order, deflated, with one fixed time and fixed attributes, so the same files
// give the same bytes whatever their times, modes or order on disk. A name
// found in two directories is an error.
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 2000-01-01 00:00:00 UTC; the zip format keeps local times, so the packer
// runs in UTC.
constexpr time_t kEntryTime = 946684800;
// A regular file, rw-r--r--, in the high half of the external attributes.
constexpr zip_uint32_t kEntryAttributes = (0100644u) << 16;

int Fail(const std::string& text) {
  std::fprintf(stderr, "pack_site: %s\n", text.c_str());
  return 1;
}

bool ReadWhole(const fs::path& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> excluded;
  int first = 1;
  while (first + 1 < argc && std::string(argv[first]) == "-x") {
    excluded.insert(fs::weakly_canonical(argv[first + 1]).string());
    first += 2;
  }
  if (argc - first < 2) return Fail("usage: pack_site [-x FILE]... OUTPUT.zip DIRECTORY [DIRECTORY...]");
  setenv("TZ", "UTC0", 1);
  tzset();

  std::map<std::string, fs::path> files;  // entry name -> file, in lexical order
  for (int i = first + 1; i < argc; ++i) {
    const fs::path root(argv[i]);
    std::error_code error;
    fs::recursive_directory_iterator it(root, error), end;
    if (error) return Fail(std::string(argv[i]) + ": " + error.message());
    for (; it != end; it.increment(error)) {
      if (error) return Fail(std::string(argv[i]) + ": " + error.message());
      if (!it->is_regular_file()) continue;
      const std::string name = it->path().lexically_relative(root).generic_string();
      if (excluded.count(fs::weakly_canonical(it->path()).string())) continue;
      if (!files.emplace(name, it->path()).second) return Fail("two files named " + name);
    }
    if (error) return Fail(std::string(argv[i]) + ": " + error.message());
  }

  const std::string output = argv[first];
  const std::string temporary = output + ".tmp";
  int openError = 0;
  zip_t* archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, openError);
    const std::string text = temporary + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    return Fail(text);
  }
  // The sources point into these until the archive is closed.
  std::vector<std::string> contents;
  contents.reserve(files.size());
  auto abandon = [&](const std::string& text) {
    zip_discard(archive);
    std::remove(temporary.c_str());
    return Fail(text);
  };
  for (const auto& [name, path] : files) {
    contents.emplace_back();
    if (!ReadWhole(path, contents.back())) return abandon("cannot read " + path.string());
    zip_source_t* source = zip_source_buffer(archive, contents.back().data(), contents.back().size(), 0);
    if (!source) return abandon(name + ": " + zip_strerror(archive));
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return abandon(name + ": " + zip_strerror(archive));
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(archive, entry, kEntryTime, 0) != 0 ||
        zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, kEntryAttributes) != 0) {
      return abandon(name + ": " + zip_strerror(archive));
    }
  }
  if (zip_close(archive) != 0) {
    const std::string text = output + ": " + zip_strerror(archive);
    zip_discard(archive);
    std::remove(temporary.c_str());
    return Fail(text);
  }
  std::error_code error;
  fs::rename(temporary, output, error);
  if (error) return Fail(output + ": " + error.message());
  std::printf("pack_site: %s: %zu files, %ju bytes\n", output.c_str(), files.size(),
              static_cast<std::uintmax_t>(fs::file_size(output, error)));
  return 0;
}
