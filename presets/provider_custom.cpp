/*
 * Carries each storage operation over to the host's callbacks, turning paths into UTF-16 names on
 * the way out and listed names back into paths on the way in. Text and lists lent by the host are
 * copied first and then released by a scope guard. The int callbacks answer 0 for success, and the
 * provider turns that into a bool. It keeps no file content itself, so callbacks and context must
 * stay usable as long as the provider and its write streams.
 */
#include "presets/provider_custom.h"

#include <cerrno>
#include <sstream>
#include <string_view>

#include "core/log.h"
#include "core/text.h"
#include "presets/hand_over_stream.h"

namespace brelvox {

namespace {

// Hands a text or list back to the host on every way out of the copy.
template <class Held, class Release>
class HostRelease {
 public:
  HostRelease(Held held, Release release, void* context) : held_(held), release_(release), context_(context) {}
  ~HostRelease() {
    // The release callback for texts is optional, so a null one leaves the text with the host.
    if (held_ && release_) release_(held_, context_);
  }
  // A copy would give the same pointer back twice.
  HostRelease(const HostRelease&) = delete;
  HostRelease& operator=(const HostRelease&) = delete;

 private:
  Held held_;
  Release release_;
  void* context_;
};

}  // namespace

bool HostPresetCallbacks::Complete() const {
  return readFile && writeFile && fileExists && listFiles && releaseFileList && removeFile && renameFile;
}

std::u16string HostFileName(const std::filesystem::path& name) {
  std::u16string text = Utf8ToWide(name.string());
  // A stored "bank/a.pst" reaches the host as "bank\a.pst"; PathOfHostName turns it back.
  for (char16_t& unit : text)
    if (unit == u'/') unit = u'\\';
  return text;
}

std::optional<std::filesystem::path> PathOfHostName(const char16_t* name) {
  if (!name || name[0] == 0) return std::filesystem::path();
  std::string text;
  if (!WideToUtf8(name, std::char_traits<char16_t>::length(name), text)) return std::nullopt;
  for (char& byte : text)
    if (byte == '\\') byte = '/';
  return std::filesystem::path(text);
}

CPreset_Provider_Custom::CPreset_Provider_Custom(const HostPresetCallbacks& callbacks, bool hostReadOnly,
                                                 void* context)
    : callbacks_(callbacks), hostReadOnly_(hostReadOnly), context_(context) {}

CPreset_Provider_Custom::~CPreset_Provider_Custom() { BVX_LOG(kWarn) << "deleting CPreset_Provider_Custom"; }

bool CPreset_Provider_Custom::Exists(const std::filesystem::path& name) {
  // Zero means the file is there; any other answer counts as absent.
  return callbacks_.fileExists(HostFileName(name).c_str(), context_) == 0;
}

bool CPreset_Provider_Custom::Remove(const std::filesystem::path& name) {
  if (callbacks_.removeFile(HostFileName(name).c_str(), context_) == 0) return true;
  SetLastError(EIO);
  return false;
}

bool CPreset_Provider_Custom::Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return callbacks_.renameFile(HostFileName(from).c_str(), HostFileName(to).c_str(), context_) == 0;
}

std::unique_ptr<std::istream> CPreset_Provider_Custom::OpenRead(const std::filesystem::path& name,
                                                                std::ios_base::openmode mode) {
  const char* text = callbacks_.readFile(HostFileName(name).c_str(), context_);
  if (!text) return nullptr;
  // The guard runs after the return value is built, so the stream has its own copy before the
  // host's text is released. The copy ends at the first NUL.
  HostRelease release(text, callbacks_.releaseFileText, context_);
  return std::make_unique<std::istringstream>(std::string(text), mode | std::ios_base::in);
}

std::unique_ptr<std::ostream> CPreset_Provider_Custom::OpenWrite(const std::filesystem::path& name,
                                                                 std::ios_base::openmode mode) {
  // The name is converted now and kept by value, but the callback is reached through this
  // provider, which must therefore outlive the stream.
  return std::make_unique<HandOverStream>(mode, [this, host = HostFileName(name)](std::string&& text) {
    (void)callbacks_.writeFile(host.c_str(), text.c_str(), context_);
  });
}

bool CPreset_Provider_Custom::CommitFile(const std::filesystem::path& name, std::string_view text,
                                         FileAccess /*access*/) {
  const std::u16string target = HostFileName(name);
  const std::u16string temporary = target + u".tmp";
  // A string_view need not end in NUL, while the callback gets only a pointer, so the text is
  // copied.
  const std::string content(text);
  if (callbacks_.writeFile(temporary.c_str(), content.c_str(), context_) != 0 ||
      callbacks_.renameFile(temporary.c_str(), target.c_str(), context_) != 0) {
    SetLastError(EIO);
    return false;
  }
  return true;
}

std::vector<std::filesystem::path> CPreset_Provider_Custom::List() {
  std::vector<std::filesystem::path> names;
  const char16_t* const* list = callbacks_.listFiles(context_);
  if (!list) return names;
  HostRelease release(list, callbacks_.releaseFileList, context_);
  // A null pointer ends the list. Each name is converted to an owned path before the guard
  // releases the list.
  for (const char16_t* const* entry = list; *entry; ++entry) {
    std::optional<std::filesystem::path> name = PathOfHostName(*entry);
    if (name && !name->empty()) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace brelvox
