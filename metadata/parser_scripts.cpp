// Script files of the metadata parser engine: the script directory's list of
// names, choosing a script by name or path, and reading a listed script.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/log.h"
#include "core/regular_file.h"
#include "core/text.h"
#include "metadata/parser_engine.h"
#include "metadata/text_decoding.h"

namespace brelvox {

bool CMetadataParser::DiscoverScripts(const std::filesystem::path& directory) {
  if (directory.empty()) return false;
  {
    std::unique_lock<std::shared_mutex> names(scriptNamesLock_);
    scriptDirectory_ = directory;
  }
  std::error_code error;
  if (!std::filesystem::exists(directory, error)) {
    BVX_LOG(kError) << "Metadata parser: " << directory.string() << " does not exists, no scripts available !";
    return false;
  }
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.is_directory() || !(entry.is_regular_file() || entry.is_symlink())) continue;
    if (entry.path().extension().native() != ".lua") continue;
    std::string name = entry.path().stem().string();
    // The names go into the status, a JSON text.
    if (!IsWellFormedUtf8(name)) {
      BVX_LOG(kError) << "Metadata parser: script " << SanitizeUtf8(name) << ".lua left out: the file name is not UTF-8";
      continue;
    }
    found.push_back(std::move(name));
  }
  std::sort(found.begin(), found.end());
  std::unique_lock<std::shared_mutex> names(scriptNamesLock_);
  if (found == scriptNames_) return false;
  if (log::LoggerIfPasses(log::kDefaultLogger, kVerb5))
    for (const std::string& name : found) BVX_LOG(kVerb5) << "Metadata parser: found lua script " << name;
  scriptNames_ = std::move(found);
  return true;
}

std::vector<std::string> CMetadataParser::ScriptNames() const {
  std::shared_lock<std::shared_mutex> names(scriptNamesLock_);
  return scriptNames_;
}

bool CMetadataParser::SelectScript(std::string_view name) {
  std::lock_guard<std::mutex> guard(lock_);
  framing_ = InputFraming::kNone;
  scriptText_.clear();
  std::vector<std::string> known;
  std::filesystem::path directory;
  {
    std::shared_lock<std::shared_mutex> names(scriptNamesLock_);
    known = scriptNames_;
    directory = scriptDirectory_;
  }
  if (std::find(known.begin(), known.end(), name) == known.end()) {
    state_ = MetadataParserState::kNotFound;
    return false;
  }
  return UseScriptFile(directory / (std::string(name) + ".lua"));
}

bool CMetadataParser::SetScriptPath(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> guard(lock_);
  framing_ = InputFraming::kNone;
  scriptText_.clear();
  return UseScriptFile(path);
}

bool CMetadataParser::UseScriptFile(const std::filesystem::path& path) {
  scriptPath_ = path;
  state_ = MetadataParserState::kReady;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    BVX_LOG(kError) << "Can not find file " << path.string();
    state_ = MetadataParserState::kNotFound;
    return false;
  }
  return true;
}

std::string LoadMetadataScriptText(CMetadataParser& parser, std::string_view name) {
  std::shared_lock<std::shared_mutex> names(parser.scriptNamesLock_);
  for (const std::string& known : parser.scriptNames_) {
    if (known != name) continue;
    std::string bytes;
    OpenedFile opened;
    const std::filesystem::path path = parser.scriptDirectory_ / (known + ".lua");
    if (ReadRegularFile(path.c_str(), FileLinks::kFollow, UINT32_MAX, bytes, opened) != ReadFileOutcome::kRead) {
      if (opened.notRegular) return {};
      continue;
    }
    // Always UTF-8: the text goes into the settings and the state file.
    return EnsureUtf8(DecodeTextToUtf8(bytes));
  }
  return {};
}

}  // namespace brelvox
