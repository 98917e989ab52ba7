#include "services/file_reader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libsmbclient.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "core/log.h"
#include "core/network_path.h"
#include "core/regular_file.h"
#include "core/start_thread.h"
#include "core/text.h"
#include "services/event_services.h"

namespace brelvox::services {
namespace {

const char kTooLarge[] = "File is larger than 2147483646 bytes";
constexpr int kShareTimeoutMs = 5000;
// The buffer and every offset of a direct read.
constexpr size_t kDirectAlignment = 4096;

std::string TooLargeText(const std::string& text) { return text.empty() ? std::string(kTooLarge) : text; }

// Reads parts into target until the block is full, read(at, size, got)
// answers 0 or fails, or goOn(got) is false: a short answer is not yet the
// end. The bytes read, or read's failure.
template <class Read, class GoOn>
ssize_t FillBlock(char* target, size_t size, Read read, GoOn goOn) {
  size_t got = 0;
  ssize_t n = 1;
  while (got < size && n > 0 && goOn(got)) {
    n = read(target + got, size - got, got);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return n < 0 ? n : static_cast<ssize_t>(got);
}

void CopyField(char* target, int size, const std::string& value) {
  if (size <= 0) return;
  const size_t n = std::min(value.size(), static_cast<size_t>(size - 1));
  std::memcpy(target, value.data(), n);
  target[n] = '\0';
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string ErrnoText(int error) { return GetWin32ErrorText(static_cast<uint32_t>(error != 0 ? error : EIO)); }

std::string FileErrorText(const OpenedFile& opened) {
  return opened.notRegular ? std::string(kNotRegularFileText) : ErrnoText(opened.error);
}

// libsmbclient and the hundred libraries it needs are loaded at the first
// share read, not at every start of a program that links the library.
#define BRELVOX_SMB_FUNCTIONS(X)                           \
  X(newContext, smbc_new_context)                          \
  X(freeContext, smbc_free_context)                        \
  X(initContext, smbc_init_context)                        \
  X(setDebug, smbc_setDebug)                               \
  X(getUserData, smbc_getOptionUserData)                   \
  X(setUserData, smbc_setOptionUserData)                   \
  X(setAuthData, smbc_setFunctionAuthDataWithContext)      \
  X(setNoAnonymous, smbc_setOptionNoAutoAnonymousLogin)    \
  X(setTimeout, smbc_setTimeout)                           \
  X(getOpen, smbc_getFunctionOpen)                         \
  X(getRead, smbc_getFunctionRead)                         \
  X(getClose, smbc_getFunctionClose)

struct SmbClient {
#define BRELVOX_SMB_MEMBER(member, function) decltype(&function) member;
  BRELVOX_SMB_FUNCTIONS(BRELVOX_SMB_MEMBER)
#undef BRELVOX_SMB_MEMBER
};

const char kSmbClientLibrary[] = "libsmbclient.so.0";

// The loaded functions, or null with the loader's text in error.
const SmbClient* LoadSmbClient(std::string& error) {
  static SmbClient client;
  static std::string failure;
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [] {
    void* module = ::dlopen(kSmbClientLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
      const char* text = ::dlerror();
      failure = text ? text : kSmbClientLibrary;
      return;
    }
    bool all = true;
    auto bind = [&](auto& function, const char* name) {
      void* symbol = ::dlsym(module, name);
      if (!symbol && all) failure = std::string(kSmbClientLibrary) + ": no " + name;
      all = all && symbol;
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
    };
#define BRELVOX_SMB_BIND(member, function) bind(client.member, #function);
    BRELVOX_SMB_FUNCTIONS(BRELVOX_SMB_BIND)
#undef BRELVOX_SMB_BIND
    loaded = all;
  });
  if (!loaded) error = failure;
  return loaded ? &client : nullptr;
}
#undef BRELVOX_SMB_FUNCTIONS

// The functions of a library already loaded (a context exists).
const SmbClient& Smb() {
  std::string unused;
  return *LoadSmbClient(unused);
}

}  // namespace

std::mutex& ShareLock() {
  static std::mutex lock;
  return lock;
}

bool ShareUrl(const std::string& path, std::string& url) {
  if (!IsSharePath(path)) return false;
  std::string rest = path.starts_with("\\\\?\\UNC\\") ? path.substr(8) : path.substr(2);
  std::string encoded = "smb://";
  int names = 0;
  bool empty = true;
  for (unsigned char c : rest) {
    if (c == '\\' || c == '/') {
      if (empty) continue;  // repeated separators
      encoded += '/';
      empty = true;
      continue;
    }
    if (empty) ++names;
    empty = false;
    if (Unreserved(c)) {
      encoded += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  if (names < 2) return false;  // a server and a share at least
  if (encoded.back() == '/') encoded.pop_back();
  url = std::move(encoded);
  return true;
}

void CShareCredentials::Authenticate(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroupSize,
                                     char* user, int userSize, char* password, int passwordSize) {
  auto* self = static_cast<CShareCredentials*>(Smb().getUserData(context));
  if (!self) return;
  if (!self->domain_.empty()) CopyField(workgroup, workgroupSize, self->domain_);
  CopyField(user, userSize, self->user_);
  CopyField(password, passwordSize, self->password_);
}

bool CShareCredentials::Logon(const std::string& user, const std::string& password) {
  Close();
  domain_.clear();
  user_ = user;
  if (const size_t slash = user.find('\\'); slash != std::string::npos) {
    domain_ = user.substr(0, slash);
    user_ = user.substr(slash + 1);
  } else if (const size_t at = user.rfind('@'); at != std::string::npos) {
    user_ = user.substr(0, at);
    domain_ = user.substr(at + 1);
  }
  const bool guest = user_.empty();
  if (guest) user_ = "guest";
  password_ = guest ? std::string() : password;
  const SmbClient* smb = LoadSmbClient(error_);
  if (!smb) return false;
  std::lock_guard<std::mutex> hold(ShareLock());
  SMBCCTX* context = smb->newContext();
  if (!context) {
    error_ = ErrnoText(errno);
    return false;
  }
  smb->setDebug(context, 0);
  smb->setUserData(context, this);
  smb->setAuthData(context, Authenticate);
  smb->setNoAnonymous(context, guest ? 0 : 1);
  smb->setTimeout(context, kShareTimeoutMs);
  if (!smb->initContext(context)) {
    error_ = ErrnoText(errno);
    smb->freeContext(context, 1);
    return false;
  }
  context_ = context;
  return true;
}

bool CShareCredentials::Impersonate(bool enter) {
  if (!context_) return true;
  if (enter) {
    ++depth_;
    return true;
  }
  if (--depth_ < 0) depth_ = 0;
  return true;
}

bool CShareCredentials::Close() {
  depth_ = 0;
  std::fill(password_.begin(), password_.end(), '\0');
  password_.clear();
  if (!context_) return true;
  std::lock_guard<std::mutex> hold(ShareLock());
  // Shutting the context down closes what is still open and always frees it.
  const bool freed = Smb().freeContext(context_, 1) == 0;
  if (!freed) error_ = ErrnoText(errno);
  context_ = nullptr;
  return freed;
}

COverlappedFileRead::COverlappedFileRead(int fd, void* alignedBuffer, FileReadCompletion callback)
    : fd_(fd), buffer_(alignedBuffer), callback_(std::move(callback)) {
  if (!buffer_) content_.resize(kFileReadBlock);  // buffered mode reads into the content
}

COverlappedFileRead::~COverlappedFileRead() {
  if (fd_ >= 0) close(fd_);
  std::free(buffer_);
  if (shareFile_) {
    std::lock_guard<std::mutex> hold(ShareLock());
    CloseShareFile();
  }
  std::fill(sharePassword_.begin(), sharePassword_.end(), '\0');
}

void COverlappedFileRead::AttachShare(std::string url, std::string user, std::string password) {
  credentials_ = std::make_unique<CShareCredentials>();
  shareUrl_ = std::move(url);
  shareUser_ = std::move(user);
  sharePassword_ = std::move(password);
}

void COverlappedFileRead::SetLimit(uint64_t maxBytes, std::string text) {
  maxBytes_ = std::min(maxBytes, kFileReadMaxBytes);
  tooLarge_ = std::move(text);
}

void COverlappedFileRead::CloseShareFile() {
  if (!shareFile_) return;
  SMBCCTX* context = credentials_->Context();
  Smb().getClose(context)(context, shareFile_);
  shareFile_ = nullptr;
}

void COverlappedFileRead::ReadShareBlock(char* target) {
  transferred_ = -1;
  if (!credentials_->Context()) {
    const bool loggedOn = credentials_->Logon(shareUser_, sharePassword_);
    std::fill(sharePassword_.begin(), sharePassword_.end(), '\0');
    sharePassword_.clear();
    if (!loggedOn) {
      errorText_ = credentials_->Error();
      return;
    }
  }
  bool end = true;
  {
    std::lock_guard<std::mutex> hold(ShareLock());
    SMBCCTX* context = credentials_->Context();
    if (!shareFile_) {
      credentials_->Impersonate(true);
      errno = 0;
      shareFile_ = Smb().getOpen(context)(context, shareUrl_.c_str(), O_RDONLY, 0);
      error_ = errno;
      credentials_->Impersonate(false);
    }
    if (shareFile_) {
      const ssize_t got = FillBlock(
          target, kFileReadBlock,
          [&](char* at, size_t size, size_t) {
            credentials_->Impersonate(true);
            errno = 0;
            const ssize_t n = Smb().getRead(context)(context, shareFile_, at, size);
            error_ = errno;
            credentials_->Impersonate(false);
            return n;
          },
          [](size_t) { return true; });
      if (got >= 0) {
        error_ = 0;
        transferred_ = got;
        end = static_cast<size_t>(got) < kFileReadBlock || bytesRead_ + static_cast<size_t>(got) > maxBytes_;
      }
    }
    if (transferred_ < 0 && error_ == 0) error_ = EIO;
    if (end) CloseShareFile();
  }
  if (end) credentials_->Close();
}

void COverlappedFileRead::ReadBlock() {
  char* target = buffer_ ? static_cast<char*>(buffer_) : content_.data() + bytesRead_;
  if (credentials_) return ReadShareBlock(target);
  // A FUSE or /proc file answers in parts; a direct read goes on only from
  // an aligned count.
  transferred_ = FillBlock(
      target, kFileReadBlock,
      [&](char* at, size_t size, size_t got) {
        ssize_t n;
        do {
          n = pread(fd_, at, size, static_cast<off_t>(bytesRead_ + got));
        } while (n < 0 && errno == EINTR);
        return n;
      },
      [&](size_t got) { return !buffer_ || got % kDirectAlignment == 0; });
  error_ = transferred_ < 0 ? errno : 0;
}

bool COverlappedFileRead::OnReadComplete() {
  if (!errorText_.empty()) {
    Finish(false, errorText_);
    return false;
  }
  if (error_ != 0) {
    Finish(false, GetWin32ErrorText(static_cast<uint32_t>(error_)));
    return false;
  }
  size_t n = static_cast<size_t>(transferred_);
  if (bytesRead_ + n > maxBytes_) {
    Finish(false, TooLargeText(tooLarge_));
    return false;
  }
  if (buffer_) content_.append(static_cast<const char*>(buffer_), n);
  bytesRead_ += n;
  content_.resize(bytesRead_);
  if (n < kFileReadBlock) {
    Finish(true, std::string());
    return false;
  }
  if (!buffer_) content_.resize(bytesRead_ + kFileReadBlock);
  return true;
}

void COverlappedFileRead::Finish(bool ok, const std::string& error) {
  if (!ok) content_.clear();
  FileReadCompletion callback = std::move(callback_);
  callback_ = nullptr;
  if (callback) Guarded("File read completion", [&] { callback(ok, content_, error); });
}

CFileReadWorker::~CFileReadWorker() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  completed_.reset();
}

void CFileReadWorker::Queue(std::unique_ptr<COverlappedFileRead> request) {
  if (!completed_) completed_ = services_.NewEvent([this] { RunCompletions(); });
  if (std::string reason; !thread_.joinable() && !StartThread(thread_, [this] { Loop(); }, reason)) {
    // The next read tries again.
    request->Fail("Cannot start the file reader: " + reason);
    return;
  }
  COverlappedFileRead* raw = request.get();
  requests_.push_back(std::move(request));
  {
    std::lock_guard<std::mutex> hold(lock_);
    pending_.push_back(raw);
  }
  wake_.notify_one();
}

void CFileReadWorker::Loop() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    COverlappedFileRead* request = pending_.front();
    pending_.pop_front();
    hold.unlock();
    request->ReadBlock();
    hold.lock();
    done_.push_back(request);
    completed_->Trigger();
  }
}

void CFileReadWorker::RunCompletions() {
  std::deque<COverlappedFileRead*> done;
  {
    std::lock_guard<std::mutex> hold(lock_);
    done.swap(done_);
  }
  for (COverlappedFileRead* request : done) {
    if (request->OnReadComplete()) {
      std::lock_guard<std::mutex> hold(lock_);
      pending_.push_back(request);
      wake_.notify_one();
      continue;
    }
    requests_.remove_if([request](const auto& owned) { return owned.get() == request; });
  }
}

void CAsyncFileReader::SetCredentials(const std::string& userName, const std::string& password) {
  if (&userName != &userName_) userName_ = userName;
  if (&password != &password_) password_ = password;
}

void CAsyncFileReader::SetSizeLimit(uint64_t maxBytes, std::string text) {
  maxBytes_ = std::min(maxBytes, kFileReadMaxBytes);
  tooLarge_ = std::move(text);
}

void CAsyncFileReader::ReadAsync(const std::string& path, FileReadCompletion callback) {
  auto fail = [&callback](const std::string& error) {
    if (callback) Guarded("File read completion", [&] { callback(false, std::string(), error); });
  };
  if (std::string url; ShareUrl(path, url)) {
    auto request = std::make_unique<COverlappedFileRead>(-1, nullptr, std::move(callback));
    request->SetLimit(maxBytes_, tooLarge_);
    request->AttachShare(std::move(url), userName_, password_);
    services_.ReadWorker().Queue(std::move(request));
    return;
  }
  if (!userName_.empty() && !warnedLocalCredentials_) {
    warnedLocalCredentials_ = true;
    BVX_LOG(kWarn) << "Share credentials are not used for " << path << ": only \\\\server\\share paths log on";
  }

  // Only a regular file is read: a FIFO or a device would hold the worker
  // (or, in open, this thread) until someone writes to it.
  void* buffer = nullptr;
  OpenedFile opened;
  if (unbuffered_ && posix_memalign(&buffer, kDirectAlignment, kFileReadBlock) == 0) {
    opened = OpenRegularFile(path.c_str(), FileLinks::kFollow, O_DIRECT);
    if (!opened.ok() && opened.error == EINVAL) {  // the file system refuses direct I/O (tmpfs)
      std::free(buffer);
      buffer = nullptr;
    } else if (!opened.ok()) {
      std::free(buffer);
      return fail(FileErrorText(opened));
    }
  } else {
    buffer = nullptr;
  }
  if (!opened.ok()) {
    opened = OpenRegularFile(path.c_str(), FileLinks::kFollow);
    if (!opened.ok()) return fail(FileErrorText(opened));
    posix_fadvise(opened.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  const int fd = opened.fd;
  if (opened.size > maxBytes_) {
    close(fd);
    std::free(buffer);
    return fail(TooLargeText(tooLarge_));
  }
  auto request = std::make_unique<COverlappedFileRead>(fd, buffer, std::move(callback));
  request->SetLimit(maxBytes_, tooLarge_);
  services_.ReadWorker().Queue(std::move(request));
}

}  // namespace brelvox::services
