/*
 * Implements the storage-independent half of the provider: checked reading, parsing, retrying and
 * saving of JSON files over the virtual OpenRead, IsReadOnly and CommitFile. A load goes from
 * LoadJsonFileWithRetry to ParseJsonFile, which turns stream and parser failures into one code in
 * lastError_; the retry loop then decides from that code alone. A save checks the target,
 * serialises, checks the size and only then commits. The retry hooks are process-wide and
 * mutex-guarded, while the error state belongs to one provider and is overwritten by its next
 * operation, so read it before calling again.
 */
#include "presets/preset_provider.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <istream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/container.h"
#include "core/log.h"
#include "core/regular_file.h"

namespace brelvox {

namespace {

std::mutex& HooksLock() {
  static std::mutex lock;
  return lock;
}
StorageRetryHooks& Hooks() {
  static StorageRetryHooks hooks;
  return hooks;
}

// The hook is copied under the lock and called after its release, so a hook may itself call
// SetStorageRetryHooks without deadlocking.
bool ContainerFlag() {
  std::function<bool()> hook;
  {
    std::lock_guard<std::mutex> hold(HooksLock());
    hook = Hooks().runningInContainer;
  }
  return hook ? hook() : RunningInContainer();
}

void SleepMs(int milliseconds) {
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> hold(HooksLock());
    hook = Hooks().sleep;
  }
  if (hook)
    hook(milliseconds);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The file code of a reader error: -11 empty, -13 cut short, -12 stopped,
// -10 every other syntax error (and whatever the entry point refuses).
int FileCodeOf(const JsonParseFailure& failure) {
  if (failure.refused) return kJsonSyntaxError;
  switch (failure.code) {
    case rapidjson::kParseErrorDocumentEmpty:
      return kJsonFileEmpty;
    // These are the errors a document broken off midway produces: {"a":1 ends where a comma or
    // brace is due. A complete but malformed text such as {"a" 1} raises them too, so the code is
    // a suspicion, not proof.
    case rapidjson::kParseErrorValueInvalid:
    case rapidjson::kParseErrorObjectMissName:
    case rapidjson::kParseErrorObjectMissColon:
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
    case rapidjson::kParseErrorStringEscapeInvalid:
    case rapidjson::kParseErrorStringMissQuotationMark:
    case rapidjson::kParseErrorNumberMissFraction:
    case rapidjson::kParseErrorNumberMissExponent:
      return kJsonCutShort;
    case rapidjson::kParseErrorTermination:
    case rapidjson::kParseErrorUnspecificSyntaxError:
      return kJsonParseStopped;
    default:
      return kJsonSyntaxError;
  }
}

// Failures that may pass by themselves, such as a file caught while another writer is still
// filling it.
bool RetriedCode(int code) {
  return code == kJsonCutShort || code == kJsonFileEmpty || code == EINTR || code == EAGAIN || code == EBUSY ||
         code == EPIPE;
}

}  // namespace

void SetStorageRetryHooks(const StorageRetryHooks* hooks) {
  std::lock_guard<std::mutex> hold(HooksLock());
  Hooks() = hooks ? *hooks : StorageRetryHooks{};
}

CPreset_Provider::~CPreset_Provider() = default;

bool CPreset_Provider::IsReadOnly() { return readOnly_; }

std::string CPreset_Provider::LastErrorText() const {
  switch (lastError_) {
    case kJsonFileEmpty:
      return "File is empty";
    case kNotRegularFile:
      return kNotRegularFileText;
    case kFileTooLarge:
      return "File is larger than " + std::to_string(kMaxStoredFileBytes) + " bytes";
    case kJsonSyntaxError:
    case kJsonParseStopped:
    case kJsonCutShort:
      return lastErrorMessage_.empty() ? std::string("JSON Parsing error") : lastErrorMessage_;
    default:
      return std::strerror(lastError_);
  }
}

bool CPreset_Provider::ParseJsonFile(JsonValue& document, const std::filesystem::path& name) {
  ClearLastError();
  std::unique_ptr<std::istream> stream = OpenRead(name, std::ios_base::in);
  if (!stream) {
    // OpenRead may fail without knowing a code; a failed load must still not leave 0 behind.
    if (lastError_ == 0) lastError_ = ENOENT;
    return false;
  }
  // Catches a file of zero bytes. One holding only white space passes here and gets its code from
  // the parser's result.
  if (stream->peek() == std::char_traits<char>::eof()) {
    lastError_ = stream->bad() ? (errno != 0 ? errno : EIO) : kJsonFileEmpty;
    return false;
  }
  // Cleared so that a value found after the loop stems from these reads.
  errno = 0;
  std::string text;
  char block[16384];
  // The last, short block sets the stream's fail state but still has a positive gcount, so the
  // tail is kept; the next read yields 0 and ends the loop. Reading stops once the limit is
  // passed: exactly 4194304 bytes are accepted, and an endless source cannot fill memory.
  while (text.size() <= kMaxStoredFileBytes && stream->read(block, sizeof block).gcount() > 0)
    text.append(block, static_cast<size_t>(stream->gcount()));
  if (stream->bad()) {
    lastError_ = errno != 0 ? errno : EIO;
    return false;
  }
  if (text.size() > kMaxStoredFileBytes) {
    lastError_ = kFileTooLarge;
    return false;
  }
  // A UTF-8 byte-order mark, as some editors write one, is no part of the
  // document; error offsets still count the file's bytes.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const size_t skipped = std::string_view(text).starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  JsonParseFailure failure;
  if (ParseJson(std::string_view(text).substr(skipped), document, failure)) return true;
  // The parser counted from behind the mark, so its offset 7 becomes 10 in a file that has one.
  failure.offset += skipped;
  lastError_ = FileCodeOf(failure);
  if (lastError_ != kJsonFileEmpty) {
    lastErrorMessage_ = "JSON Parsing error " + std::to_string(static_cast<int>(failure.code)) + ":" +
                        failure.text + " @offset=" + std::to_string(failure.offset);
    if (lastError_ == kJsonCutShort) lastErrorMessage_ += " [truncated?]";
  }
  return false;
}

bool CPreset_Provider::LoadJsonFileWithRetry(JsonValue& document, const std::filesystem::path& name) {
  if (ParseJsonFile(document, name)) return true;
  // Decided once, from the first failure, and kept for the whole loop. With it there are four
  // retries after 5, 10, 20 and 40 ms; without it, a single one after 5 ms.
  const bool retryAny = ContainerFlag() || RetriedCode(LastError());
  int attemptsLeft = retryAny ? 4 : 1;
  for (int delayMs = 5;; delayMs *= 2) {
    const int code = LastError();
    // The exits are tested on every pass against the newest code, so a retry that meets a lasting
    // error ends the loop early. This one holds in a container as well.
    if (code == kJsonSyntaxError) return false;
    if (code == kNotRegularFile || code == kFileTooLarge) return false;
    // Outside a container a missing or forbidden file is a final answer, returned without delay or
    // log line. Inside one, it is retried like a transient failure.
    if (!retryAny && (code == EPERM || code == ENOENT || code == EACCES)) return false;
    BVX_LOG(kWarn) << "Loading " << name.string() << ": failed to read file (" << LastErrorText() << "), retrying in "
                   << delayMs << " ms";
    SleepMs(delayMs);
    if (ParseJsonFile(document, name)) return true;
    if (--attemptsLeft == 0) return false;
  }
}

bool CPreset_Provider::SaveJsonFileAtomic(const JsonValue& value, const std::filesystem::path& name,
                                          FileAccess access) {
  ClearLastError();
  // Tested before the name, so a read-only storage reports EROFS even for an empty name.
  if (IsReadOnly()) {
    lastError_ = EROFS;
    return false;
  }
  if (name.empty()) {
    lastError_ = EINVAL;
    return false;
  }
  // Used here only in the log lines; CommitFile receives the real name.
  const std::string temporary = name.string() + ".tmp";
  // Serialised first, so that a value without a text form touches no file.
  std::optional<std::string> text = JsonToText(value, JsonTextForm::kFile);
  if (!text) {
    BVX_LOG(kError) << "Failed to save  " << temporary;
    SetLastError(EIO, "JSON serialization failed");
    return false;
  }
  // A file that would not be read back is not written.
  if (text->size() > kMaxStoredFileBytes) {
    // Skips the commit but shares the log line below with a failed one, so the stored file keeps
    // its old content.
    lastError_ = kFileTooLarge;
  } else {
    if (CommitFile(name, *text, access)) return true;
    if (lastError_ == 0) lastError_ = EIO;
  }
  BVX_LOG(kError) << "Failed to save  " << temporary << ":" << LastErrorText();
  return false;
}

void LogIgnoredEntries(std::string_view label, const CJsonResult& result) {
  // Tests the level first, so that no detail is turned into text for a line that would be dropped.
  if (result.details.empty() || !log::LoggerIfPasses(log::kDefaultLogger, kWarn)) return;
  for (const CJsonResult& detail : result.details) BVX_LOG(kWarn) << label << ": ignored " << detail.ToString();
}

}  // namespace brelvox
